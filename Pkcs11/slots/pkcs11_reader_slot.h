// PKCS11ReaderSlot: the slot of one card reader. It holds a PKCS11SCardToken while a card
// of a known type stays in the reader: the token is built when a call polls the slot and
// finds such a card (getToken, connect, hasEvent) and deleted when a poll finds the card
// gone or replaced. It has no thread of its own; every operation runs inside a Cryptoki
// call under the library lock.
#pragma once

#include <cstdint>
#include <string>

#include "slots/pkcs11_slot.h"

class CPKCS11Reader;

// Hardware version from a terminal description: the number after the last point is the
// minor version, the run of digits directly before that point the major version (each
// kept in 8 bits); 0.0 without a point. "Reader 2.10" gives 2.10, "R1.2.3" gives 2.3.
CK_VERSION terminalHardwareVersion(const std::string& description);

class PKCS11ReaderSlot : public PKCS11Slot {
  public:
    // `reader` is not owned (the reader factory owns it) and outlives the slot. The
    // description and manufacturer are the reader's name and manufacturer; the hardware
    // version given is replaced by the one in the terminal's description when it has
    // one. `readerTimeout` bounds the wait for a card that another application holds.
    PKCS11ReaderSlot(CPKCS11Reader* reader, const char* description, const char* manufacturer,
                     uint8_t hardwareMajor, uint8_t hardwareMinor, bool allowed, bool secure,
                     uint32_t readerTimeout);
    // Takes the reader offline and deletes the token.
    ~PKCS11ReaderSlot() override;
    size_t getSize() const override { return sizeof(*this); }

    bool hasEvent() override;
    uint32_t online(int) override;
    uint32_t offline(int) override;
    uint32_t connect(const char* cardNumber) override;
    bool isInserted() override;
    uint32_t getToken() override;
    bool isAllowed() override { return m_allowed; }
    bool isSecure() override { return m_secure; }
    bool shallUseGUI() override;
    void LogInfo() override;
    ChangeSource changeSource(std::string* pcscName) const override;
    // Marks a change of the card that the next hasEvent reports.
    void setEvent();

    CPKCS11Reader* reader() const { return m_reader; }

  private:
    // Builds the token for the card the reader holds now, when it is a card the module
    // works with; false when there is no such card, the token cannot be built, or the
    // card left the reader while the token read it (no token is kept then).
    bool buildToken(const char* method);
    // After a token was built: true when the card is still in the reader; otherwise the
    // token is dropped with the reader's card object, the slot notes an event, false.
    bool stillInReader(const char* method);
    // The token's card check against the card object the reader holds now: 0 for the
    // token's card. A reader without a card object holds no card of the token.
    uint32_t checkCard();
    // Deletes the token, then lets the reader drop its card object, which the token's
    // objects point to.
    void dropToken();

    CPKCS11Reader* m_reader;
    uint32_t m_eventPending = 0;
    uint8_t m_cardPresent = 0;
    uint8_t m_allowed;
    uint8_t m_secure;
    uint32_t m_readerTimeout;
};
