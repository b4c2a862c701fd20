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

bool CReader::GetPCSCReaderFeatures() {
    static const char* const M = "GetPCSCReaderFeatures";
    std::fill(std::begin(m_features), std::end(m_features), 0u);
    if (!m_isSecure) {
        logTrace(this, M, "not secure, skipping.\n", 4, 0);
        return false;
    }
    if (ReaderSettings::instance().disableReaderFeatures(m_name)) {
        logTrace(this, M, "DisableReaderFeatures, skipping.\n", 4, 0);
        return false;
    }

    uint8_t answer[FEATURE_ANSWER_SIZE] = {};
    DWORD returned = 0;
    const LONG rc = m_calls.control(m_connection->getCardHandle(), reader_codes::GET_FEATURE_REQUEST, nullptr, 0,
                                    answer, sizeof(answer), &returned);
    logTracef(this, M, 4, 0, "SCardControl(CM_IOCTL_GET_FEATURE_REQUEST) returns 0x%x, result is 0x%02x%02x.\n",
              static_cast<unsigned>(rc), answer[0], answer[1]);
    if (rc != SCARD_S_SUCCESS) {
        logTrace(this, M, "SCardControl failed -> IsSecure=No.\n", 3, 0);
        m_isSecure = false;
        return false;
    }
    // A driver that reports more than the buffer holds must not make us read past it.
    const size_t length = std::min<size_t>(returned, sizeof(answer));
    for (size_t i = 0; i + FEATURE_RECORD_SIZE <= length; i += FEATURE_RECORD_SIZE) {
        const uint8_t tag = answer[i];
        if (tag >= FEATURE_COUNT) break;
        m_features[tag] = (uint32_t{answer[i + 2]} << 24) | (uint32_t{answer[i + 3]} << 16) |
                          (uint32_t{answer[i + 4]} << 8) | uint32_t{answer[i + 5]};
    }

    bool result = false;
    if (m_features[FEATURE_VERIFY_PIN_DIRECT] != 0 && m_features[FEATURE_MODIFY_PIN_DIRECT] != 0) {
        logTrace(this, M, "PIN_DIRECT capability detected.\n", 4, 0);
        result = true;
    } else if (m_features[FEATURE_VERIFY_PIN_START] != 0 && m_features[FEATURE_MODIFY_PIN_START] != 0) {
        logTrace(this, M, "PIN_START capability detected.\n", 4, 0);
        result = true;
    } else {
        m_isSecure = false;
    }
    logTrace(this, M, m_isSecure ? "bIsSecure=true.\n" : "bIsSecure=false.\n", 4, 0);
    logTrace(this, M, result ? "returns true.\n" : "returns false.\n", 4, 0);
    return result;
}
