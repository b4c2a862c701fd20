// CPKCS11Reader_PCSC: a reader on a PC/SC terminal: going on- and offline, the card reset
// check, and which PIN-pad features the terminal offers.
#pragma once

#include "reader/pkcs11_reader.h"

class CPKCS11Reader_PCSC : public CPKCS11Reader {
public:
    // `calls` null: the system's WinSCard library.
    explicit CPKCS11Reader_PCSC(const PcscReaderConfig& config, const PcscCalls* calls = nullptr);
    ~CPKCS11Reader_PCSC() override;
    size_t getSize() const override { return sizeof(*this); }

    int goOnline() override;
    int goOffline() override;
    // Keeps a working card as it is; reconnects with a reset when the handle reports an
    // error; connects (up to 5 tries on sharing violations) when there is no handle.
    // SCARD_W_REMOVED_CARD when `cardNumber` names another card.
    CardResult resetCard(const char* cardNumber) override;
    bool isVerifySecure() override;
    bool isModifySecure() override;
    // PIN entry on the terminal comes with the PIN entry; until then the terminal is
    // treated as refusing it.
    CardResult performVerificationSecure(const PinDescriptor& pin) override;
    CardResult modifyVerificationSecure(const PinDescriptor& pin, bool usePuk) override;

    bool useBeep() const { return m_useBeep != 0; }

    static constexpr int SHARING_RETRIES = 5;

protected:
    // Pause between the connects of resetCard after a sharing violation.
    uint32_t m_sharingRetryPauseMs = 1000;

private:
    uint8_t m_useBeep;
};
