// WinSCard codes the readers compare results with, in the forms both Windows and
// pcsc-lite give them.
#pragma once

#include <winscard.h>

#include "card/pcsc_calls.h"

#include <cstdint>

namespace reader_codes {

// Windows system errors that SCardGetAttrib and SCardReconnect pass through.
constexpr LONG WIN_ERROR_INVALID_FUNCTION = 1;
constexpr LONG WIN_ERROR_INVALID_HANDLE = 6;
constexpr LONG WIN_ERROR_NOT_SUPPORTED = 50;
constexpr LONG WIN_ERROR_UNRECOGNIZED_MEDIA = 1785;

// The terminal does not know the attribute (Windows: ERROR_NOT_SUPPORTED; pcsc-lite:
// SCARD_E_UNSUPPORTED_FEATURE).
inline bool attributeUnsupported(LONG rc) {
    return rc == WIN_ERROR_NOT_SUPPORTED || rc == static_cast<LONG>(SCARD_E_UNSUPPORTED_FEATURE);
}
// The card handle is unusable or no card is there.
inline bool meansNoCard(LONG rc) {
    return rc == WIN_ERROR_INVALID_HANDLE || rc == static_cast<LONG>(SCARD_E_INVALID_HANDLE) ||
           rc == static_cast<LONG>(SCARD_E_NO_SMARTCARD) || rc == static_cast<LONG>(SCARD_W_REMOVED_CARD);
}
// The terminal's driver does not take the feature request at all (as opposed to a
// failure of the moment: no handle, the card held by another process, a reset).
// pcsc-lite: SCARD_E_UNSUPPORTED_FEATURE; Windows: its own value of that code,
// ERROR_NOT_SUPPORTED or ERROR_INVALID_FUNCTION.
constexpr LONG WIN_SCARD_E_UNSUPPORTED_FEATURE = static_cast<LONG>(0x80100022u);
inline bool featureRequestUnsupported(LONG rc) {
    return rc == static_cast<LONG>(SCARD_E_UNSUPPORTED_FEATURE) || rc == WIN_SCARD_E_UNSUPPORTED_FEATURE ||
           rc == WIN_ERROR_NOT_SUPPORTED || rc == WIN_ERROR_INVALID_FUNCTION;
}
// The resource manager behind the context is gone: a new context is needed.
inline bool serviceGone(LONG rc) { return pcscServiceGone(rc); }

// The control code that asks a terminal for its PC/SC part 10 features: Windows
// SCARD_CTL_CODE(3400), pcsc-lite 0x42000000 + 3400.
#ifdef _WIN32
constexpr DWORD GET_FEATURE_REQUEST = 0x00313520;
#else
constexpr DWORD GET_FEATURE_REQUEST = 0x42000000 + 3400;
#endif

// SCARD_ATTR_ICC_PRESENCE and SCARD_ATTR_ATR_STRING (class ICC state 9, ids 0x300, 0x303).
constexpr DWORD ATTR_ICC_PRESENCE = (9u << 16) | 0x0300u;
constexpr DWORD ATTR_ATR_STRING = (9u << 16) | 0x0303u;

}  // namespace reader_codes
