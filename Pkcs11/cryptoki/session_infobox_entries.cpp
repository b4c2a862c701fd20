#include "cryptoki/session_infobox_entries.h"

#include <cstring>

#include "objects/attribute_entry.h"

namespace {

// Token models (CK_TOKEN_INFO.model begins with one of them) that carry a container.
const char* const INFOBOX_MODELS[] = {"ACOS EMV-A04", "Starcos SPK 3.4+", "ATOS 5.3", "CardOS 5.3",
                                      "ACOS-ID 2.0"};

// Entry names a search label may give, with their selectors.
const struct {
    const char* label;
    uint8_t selector;
} NAMED_ENTRIES[] = {{"PERSONENBINDUNG", 1}, {"RFU1", 2}, {"RFU2", 3}};

bool startsWithHexPrefix(const CK_ATTRIBUTE& label) {
    if (label.pValue == nullptr || label.ulValueLen < 2 || label.ulValueLen == ATTRIBUTE_UNKNOWN_LENGTH)
        return false;
    const auto* bytes = static_cast<const uint8_t*>(label.pValue);
    return bytes[0] == '0' && (bytes[1] == 'x' || bytes[1] == 'X');
}

}  // namespace

bool SessionInfoboxEntries::isInfoboxCard(const CK_TOKEN_INFO& info) {
    for (const char* model : INFOBOX_MODELS) {
        const size_t length = std::strlen(model);
        if (length <= sizeof(info.model) && std::memcmp(info.model, model, length) == 0)
            return true;
    }
    return false;
}

void SessionInfoboxEntries::startSearch(bool infoboxCard) {
    m_infoboxCard = infoboxCard;
    m_selector = 0;
    m_errorCode = CKR_OK;
}

bool SessionInfoboxEntries::takeSearchLabel(const CK_ATTRIBUTE& label) {
    for (const auto& entry : NAMED_ENTRIES) {
        if (attributeEqualsText(&label, entry.label)) {
            m_selector = entry.selector;
            return m_infoboxCard;
        }
    }
    if (startsWithHexPrefix(label)) {
        // Exactly "0x" and two hexadecimal digits choose that entry; anything else after
        // the prefix chooses none but still looks for the container.
        m_selector = attributeAsByte(&label);
        return m_infoboxCard;
    }
    return false;
}

const CK_ATTRIBUTE* SessionInfoboxEntries::getTag(const CK_ATTRIBUTE* attribute, CK_ATTRIBUTE*, CK_ULONG) {
    m_errorCode = CKR_OK;
    return attribute;
}

const CK_ATTRIBUTE* SessionInfoboxEntries::setTag(const CK_ATTRIBUTE*, const CK_ATTRIBUTE*, CK_ATTRIBUTE*,
                                                  CK_ULONG) {
    m_errorCode = CKR_OK;
    return nullptr;
}
