// PKCS11SCardInfobox: a data object over a byte range of a card file. The value is read
// from the card at the first request and written back from the kept value. Reading or
// writing may need a PIN: the object's read and update PIN descriptors (a descriptor
// with reference 0 means none). For the update PIN the object tries, in this order, the
// descriptor's fixed default PIN, the PIN kept in the encrypted PIN store, and the PIN
// the card holder enters.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "card/card_ids.h"
#include "card/card_result.h"
#include "card/pin_descriptor.h"
#include "objects/pkcs11_encrypted_pin.h"
#include "objects/pkcs11_object.h"

class CPKCS11SCard;

// Name of the user value (below the card-number key) that stops the default PIN.
extern const char* const INFOBOX_USE_DEFAULT_PIN;

class PKCS11SCardInfobox : public PKCS11Object {
public:
    // `location`: an application identifier (3 bytes or more) or a DF identifier (2 bytes).
    // `length` 0: up to the end of the file. `privateUnknown` gives CKA_PRIVATE without
    // value instead of false. `card` is not owned.
    PKCS11SCardInfobox(const char* label, const CBuffer& location, const CFID& file, int32_t offset, int32_t length,
                       const PinDescriptor& readPin, const PinDescriptor& updatePin, CPKCS11SCard* card,
                       bool privateUnknown = false);
    size_t getSize() const override { return sizeof(*this); }

    CK_ATTRIBUTE* get(CK_ATTRIBUTE_TYPE type) override;
    // Writes a CKA_VALUE that has a value to the card; 1 on success, else 0. Other
    // attributes: 0.
    virtual int commitValue(const CK_ATTRIBUTE* attribute);

    // Changes the update PIN: old and new PIN from the reader's dialog, or on its PIN pad
    // when the slot is `secure` and the PIN pad may be used (`allowed`). A successful
    // change removes the stored PIN and checks whether the default PIN still works.
    CK_RV changeUpdatePIN(bool allowed, bool secure);
    // Asks for the update PIN, verifies it and keeps it in the encrypted PIN store.
    CK_RV storeEncryptedPIN();
    // Unblocks the update PIN with the PUK, as the private keys unblock theirs.
    CK_RV unblockUpdatePIN();

    int32_t length() const { return m_length; }

protected:
    struct NoAttributes {};
    PKCS11SCardInfobox(NoAttributes, const CBuffer& location, const CFID& file, int32_t offset, int32_t length,
                       const PinDescriptor& readPin, const PinDescriptor& updatePin, CPKCS11SCard* card);

    // The whole read (value stored under `type`) and write, inside the card's transaction.
    virtual bool readRange(CK_ATTRIBUTE_TYPE type);
    virtual bool writeRange();
    virtual const char* kindName() const { return "Infobox"; }

    // Transaction, selection and PIN for an access with `pin` (reference 0: none); then
    // `access` on the opened file, positioned at the offset.
    bool withFile(const PinDescriptor& pin, const std::function<bool(int32_t handle)>& access);
    CardResult select();
    bool makeSureVerified(const PinDescriptor& pin);
    std::string cardNumber();

    static bool given(const PinDescriptor& pin) { return pin[PinDescriptor::Reference] != 0; }

    CAID m_application;
    CDFID m_dedicatedFile;
    CFID m_file;
    int32_t m_offset;
    int32_t m_length;
    PinDescriptor m_readPin;
    PinDescriptor m_updatePin;
    CPKCS11SCard* m_card;
    PKCS11EncryptedPIN m_pinStore;

private:
    void traceDescriptors();
};
