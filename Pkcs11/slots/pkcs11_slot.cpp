/*
 * Builds a slot's CK_SLOT_INFO from the caller's texts and hardware version, and owns the slot's
 * token, which the destructor deletes.
 */
#include "slots/pkcs11_slot.h"

#include <cstring>

namespace {

void padSlotText(CK_UTF8CHAR* field, size_t size, const char* text) {
    padTokenText(field, size, text != nullptr && *text != '\0' ? text : "Unbekannt");
}

}  // namespace

PKCS11Slot::PKCS11Slot(const char* description, const char* manufacturer, uint8_t hardwareMajor,
                       uint8_t hardwareMinor) {
    // Zeroing first leaves the flags and the firmware version at 0 for a subclass to change later.
    std::memset(&m_slotInfo, 0, sizeof(m_slotInfo));
    padSlotText(m_slotInfo.slotDescription, sizeof(m_slotInfo.slotDescription), description);
    padSlotText(m_slotInfo.manufacturerID, sizeof(m_slotInfo.manufacturerID), manufacturer);
    m_slotInfo.hardwareVersion = {hardwareMajor, hardwareMinor};
}

PKCS11Slot::~PKCS11Slot() { m_token.reset(); }
