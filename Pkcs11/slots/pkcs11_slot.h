// PKCS11Slot: one place where a token can appear, with the CK_SLOT_INFO that
// C_GetSlotInfo returns and the token it currently holds. The reader slot
// (slots/pkcs11_reader_slot.*) stands for one card reader; the fixed slot
// (slots/pkcs11_fixed_slot.*) always holds the root-store token.
//
// Every Cryptoki function keeps this order around its use of a slot (see
// cryptoki/slot_use.h): acquire; online(1) (0 ends the call); getToken or connect and
// isInserted as needed; the work on the token; offline(1); release.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cryptoki/cryptoki.h"
#include "slots/pkcs11_token.h"
#include "support/logable.h"

class PKCS11Slot : public CLogable {
  public:
    // Blank-padded description (at most 64 bytes) and manufacturer (at most 32 bytes);
    // an empty or null text becomes "Unbekannt". Flags 0, firmware version 0.0.
    PKCS11Slot(const char* description, const char* manufacturer, uint8_t hardwareMajor,
               uint8_t hardwareMinor);
    // Deletes the token.
    ~PKCS11Slot() override;
    PKCS11Slot(const PKCS11Slot&) = delete;
    PKCS11Slot& operator=(const PKCS11Slot&) = delete;
    size_t getSize() const override { return sizeof(*this); }

    // True when a card was inserted or removed since the last question; asking clears it.
    virtual bool hasEvent() { return false; }
    // The reader's use count after the change; TOKEN_NOT_PRESENT for a slot without one.
    // The argument is not used.
    virtual uint32_t online(int) { return TOKEN_NOT_PRESENT; }
    virtual uint32_t offline(int) { return TOKEN_NOT_PRESENT; }
    // Brings the token in line with the card (card number may be null or empty).
    virtual uint32_t connect(const char* cardNumber) = 0;
    // Whether a card is present; keeps CKF_TOKEN_PRESENT of the slot information.
    virtual bool isInserted() = 0;
    // Brings the token in line with the card in the reader; 0, or the reader's code.
    virtual uint32_t getToken() { return TOKEN_NOT_PRESENT; }
    virtual bool isAllowed() { return true; }
    virtual bool isSecure() { return false; }
    virtual bool shallUseGUI() { return true; }
    // Hooks around every use of the slot by a Cryptoki function; 0 = the slot may be used.
    virtual uint32_t acquire() { return 0; }
    virtual uint32_t release() { return 0; }
    // Traces what the slot stands for.
    virtual void LogInfo() = 0;
    // How a waiting application learns of the slot's changes: never (a slot that does
    // not change), from the PC/SC reader named in `pcscName`, or only by asking again.
    enum class ChangeSource { None, Pcsc, Polled };
    virtual ChangeSource changeSource(std::string* pcscName) const {
        (void)pcscName;
        return ChangeSource::None;
    }

    const CK_SLOT_INFO& slotInfo() const { return m_slotInfo; }
    // The token in the slot now, or null. Not refreshed: getToken/connect do that.
    PKCS11Token* token() const { return m_token.get(); }

  protected:
    CK_SLOT_INFO& mutableSlotInfo() { return m_slotInfo; }
    void setToken(std::unique_ptr<PKCS11Token> token) { m_token = std::move(token); }
    void deleteToken() { m_token.reset(); }

  private:
    CK_SLOT_INFO m_slotInfo;
    std::unique_ptr<PKCS11Token> m_token;
};
