// CReader::GetPCSCReaderFeatures: the PC/SC part 10 feature table of the terminal.
#include <algorithm>

#include "card/cicc.h"
#include "card/pcsc_calls.h"
#include "reader/reader.h"
#include "reader/reader_pcsc_codes.h"
#include "reader/reader_settings.h"
#include "support/trace.h"

namespace {
constexpr size_t FEATURE_ANSWER_SIZE = 1024;
constexpr size_t FEATURE_RECORD_SIZE = 6;  // tag, length, 4-byte control code (big-endian)
}  // namespace

bool CReader::pinPadPairKnown() const {
    return (m_features[FEATURE_VERIFY_PIN_DIRECT] != 0 && m_features[FEATURE_MODIFY_PIN_DIRECT] != 0) ||
           (m_features[FEATURE_VERIFY_PIN_START] != 0 && m_features[FEATURE_MODIFY_PIN_START] != 0);
}

bool CReader::GetPCSCReaderFeatures() {
    static const char* const M = "GetPCSCReaderFeatures";
    if (!m_isSecure) {
        std::fill(std::begin(m_features), std::end(m_features), 0u);
        logTrace(this, M, "not secure, skipping.\n", 4, 0);
        return false;
    }
    if (ReaderSettings::instance().disableReaderFeatures(m_name)) {
        std::fill(std::begin(m_features), std::end(m_features), 0u);
        logTrace(this, M, "DisableReaderFeatures, skipping.\n", 4, 0);
        return false;
    }
    // Without a card handle the terminal cannot be asked: what it told us before stays.
    const SCARDHANDLE card = m_connection->getCardHandle();
    if (card == 0) {
        logTrace(this, M, "no card handle, keeping the known features.\n", 4, 0);
        return pinPadPairKnown();
    }

    uint8_t answer[FEATURE_ANSWER_SIZE] = {};
    DWORD returned = 0;
    auto ask = [&] {
        return m_calls.control(card, reader_codes::GET_FEATURE_REQUEST, nullptr, 0, answer, sizeof(answer),
                               &returned);
    };
    LONG rc = ask();
    if (rc == static_cast<LONG>(SCARD_E_SHARING_VIOLATION) && !pinPadPairKnown()) {
        // Another application's transaction holds the card and nothing is known of the
        // terminal yet: without the answer a PIN pad would pass for a plain reader. Wait
        // for the card (within the reader time-out) and ask again.
        logTrace(this, M, "card in use by another application, waiting to ask again.\n", 4, 0);
        rc = readWhileHeld(rc, ask);
    }
    logTracef(this, M, 4, 0,
              "SCardControl(CM_IOCTL_GET_FEATURE_REQUEST) returns 0x%x, result is 0x%02x%02x.\n",
              static_cast<unsigned>(rc), answer[0], answer[1]);
    if (rc != SCARD_S_SUCCESS && !reader_codes::featureRequestUnsupported(rc)) {
        // The card is held by another process, was reset, the handle went away: the
        // terminal is no different for that. Keep what it told us before.
        logTrace(this, M, "SCardControl failed for the moment, keeping the known features.\n", 3, 0);
        return pinPadPairKnown();
    }
    std::fill(std::begin(m_features), std::end(m_features), 0u);
    if (rc != SCARD_S_SUCCESS) {
        logTrace(this, M, "SCardControl failed -> IsSecure=No.\n", 3, 0);
        m_isSecure = false;
        return false;
    }
    // A driver that reports more than the buffer holds must not make us read past it.
    // Records of features we do not use (PACE and later tags) are skipped: a terminal
    // may list them before its PIN features.
    const size_t length = std::min<size_t>(returned, sizeof(answer));
    for (size_t i = 0; i + FEATURE_RECORD_SIZE <= length; i += FEATURE_RECORD_SIZE) {
        const uint8_t tag = answer[i];
        if (tag >= FEATURE_COUNT)
            continue;
        m_features[tag] = (uint32_t{answer[i + 2]} << 24) | (uint32_t{answer[i + 3]} << 16) |
                          (uint32_t{answer[i + 4]} << 8) | uint32_t{answer[i + 5]};
    }

    const bool result = pinPadPairKnown();
    if (m_features[FEATURE_VERIFY_PIN_DIRECT] != 0 && m_features[FEATURE_MODIFY_PIN_DIRECT] != 0) {
        logTrace(this, M, "PIN_DIRECT capability detected.\n", 4, 0);
    } else if (result) {
        logTrace(this, M, "PIN_START capability detected.\n", 4, 0);
    } else {
        m_isSecure = false;
    }
    logTrace(this, M, m_isSecure ? "bIsSecure=true.\n" : "bIsSecure=false.\n", 4, 0);
    logTrace(this, M, result ? "returns true.\n" : "returns false.\n", 4, 0);
    return result;
}
