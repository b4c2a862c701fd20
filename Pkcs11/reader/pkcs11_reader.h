// CPKCS11Reader: the reader as the slots use it: connect that re-checks a card already
// connected, the use count around each call, the in-memory PIN cache and the routing of
// PIN operations. The PC/SC and CT-API leaves fill in the terminal-specific operations.
#pragma once

#include <memory>
#include <string>

#include "card/card_reader_link.h"
#include "reader/reader.h"

struct PinDescriptor;
namespace platform {
class NamedMutex;
}

class CPKCS11Reader : public CReader, public CCardReaderLink {
public:
    // Held while this module uses a terminal, so that other processes can tell.
    static constexpr const char* READER_ACTIVE_MUTEX = "Global\\Tesmar client reader active";

    ~CPKCS11Reader() override;

    // With a card object: re-checks the card (resetCard without card number, result
    // ignored) and answers 0. Otherwise connects.
    CardResult connect(const char* cardNumber) override;

    // Use count of the slot's online/offline brackets; returns the new count.
    int32_t online();
    int32_t offline();
    virtual int goOnline() = 0;
    virtual int goOffline() = 0;

    // Appends to the cached PIN (the token's login puts the PIN it verified here). The
    // memory of a previous value is wiped when the cache grows or is cleared. The cache
    // belongs to the card in the reader now (its serial): it is never handed to another.
    void setPINCache(const uint8_t* pin, size_t length) override;
    void clearPINCache() override;
    // CCardReaderLink: a PIN was verified on the card through this module.
    void noteCardVerified() override { m_cardVerified = true; }
    // CCardReaderLink: ends the card's verified state that this module set up (logout,
    // the token's last session closed, library end): the PIN cache is cleared and, when
    // a PIN was verified since the card was connected, the card is reset within a
    // transaction of our own. 0 or the PC/SC error of the reset.
    CardResult endCardVerification() override;

    // PIN verification: a given PIN goes to the card (dialog path) unless the reader
    // settings force the terminal; an empty one is typed on the terminal's keypad. A
    // terminal that refuses loses its is-secure flag. Failures are shown to the user.
    // A cached PIN the card refuses is dropped from the cache.
    CardResult performVerification(const PinDescriptor& pin, const std::string& value) override;
    // PIN change, routed like performVerification by the new PIN. A successful change of
    // the card PIN empties the PIN cache, which holds the old value.
    CardResult modifyVerification(const PinDescriptor& pin, const std::string& oldPin, const std::string& newPin,
                                  bool usePuk) override;
    virtual bool isModifySecure() = 0;
    virtual CardResult performVerificationSecure(const PinDescriptor& pin) = 0;
    virtual CardResult modifyVerificationSecure(const PinDescriptor& pin, bool usePuk) = 0;

    // CCardReaderLink: the cached PIN for a card PIN (kind 2); otherwise the modal PIN
    // dialog (cancel: SCARD_W_CANCELLED_BY_USER after the message). A silent call never
    // asks and gets 0x80000006.
    CardResult getSoftwarePin(const PinDescriptor& pin, std::string& value) override;
    // The modal PIN-change dialog with the descriptor's limits: old and new PIN, or
    // 0x80000006 (cancel, silent call).
    CardResult getSoftwareModifyPin(const PinDescriptor& pin, std::string& oldPin, std::string& newPin) override;

    bool wasOffline() const { return m_wasOffline != 0; }
    int32_t useCount() const { return m_useCount; }
    bool holdsReaderActiveMutex() const { return m_readerActive != nullptr; }
    bool hasCachedPin() const { return !m_cachedPin.empty(); }
    bool cardVerified() const { return m_cardVerified; }
    int32_t userMessage() const { return m_userMessage; }
    bool cachePinAllowed() const { return m_cachePin; }

protected:
    CPKCS11Reader(const PcscReaderConfig& config, const PcscCalls* calls);
    CPKCS11Reader(const std::string& name, const std::string& vendor, const std::string& library, uint16_t ctn,
                  uint16_t port, bool useGui, bool closeOnExit, bool cachePin, bool isSecure, void* parentWindow,
                  int32_t userMessage);

    CCardReaderLink* cardReaderLink() override { return this; }
    // The dialog path: the card verifies or changes the PIN it is given.
    CardResult performVerificationClass1(const PinDescriptor& pin, const std::string& value);
    CardResult modifyVerificationClass1(const PinDescriptor& pin, const std::string& oldPin,
                                        const std::string& newPin, bool usePuk);
    // Empties the cache when the card refused the cached PIN (wrong or blocked): used
    // again without asking anyone, it would only burn the remaining tries.
    void forgetRefusedCachedPin(CardResult result);
    // Empties the cache after a successful change of the card PIN (the cache holds the
    // old value).
    void forgetChangedCachedPin(const PinDescriptor& pin, CardResult result);
    // The owner of the modal PIN dialogs: the parent window while it is still a window.
    void* dialogOwner() const;
    // The serial of the card object in the reader (empty without one).
    std::vector<uint8_t> cardSerial() const;
    // Whether the cached PIN was cached for the card in the reader now; a cache of
    // another card is cleared on the way.
    bool cacheFitsCard();
    // Resets the card to end its verification; the terminal-specific part.
    virtual CardResult resetToEndVerification() { return CARD_E_BAD_ARGUMENT; }
    void setMutex();
    void clearMutex();

    uint8_t m_wasOffline = 1;
    bool m_closeOnExit = true;
    int32_t m_useCount = 0;
    int32_t m_userMessage = 0;
    uint16_t m_port = 0;
    std::string m_cachedPin;
    std::vector<uint8_t> m_cachedPinSerial;  // the serial of the card the PIN was cached for
    bool m_cardVerified = false;
    std::unique_ptr<platform::NamedMutex> m_readerActive;
    void* m_parentWindow = nullptr;
    bool m_cachePin = false;
};
