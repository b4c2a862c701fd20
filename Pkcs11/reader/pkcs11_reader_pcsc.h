// CPKCS11Reader_PCSC: a reader on a PC/SC terminal: going on- and offline, the card reset
// check, and which PIN-pad features the terminal offers.
#pragma once

#include <vector>

#include "reader/pkcs11_reader.h"

class PinPadNotice;
namespace pinpad {
struct EntryLimits;
}

class CPKCS11Reader_PCSC : public CPKCS11Reader {
public:
    // `calls` null: the system's WinSCard library.
    explicit CPKCS11Reader_PCSC(const PcscReaderConfig& config, const PcscCalls* calls = nullptr);
    ~CPKCS11Reader_PCSC() override;
    size_t getSize() const override { return sizeof(*this); }

    int goOnline() override;
    int goOffline() override;
    // Keeps a working card as it is, also one that another application holds in its
    // transaction (present, busy); takes the handle back without a reset when it reports
    // an error (the card reset by another application, or exchanged); connects (up to 5
    // tries on sharing violations) when there is no handle.
    // SCARD_W_REMOVED_CARD when `cardNumber` names another card.
    CardResult resetCard(const char* cardNumber) override;
    bool isVerifySecure() override;
    bool isModifySecure() override;
    // PIN entry on the terminal's keypad (cached card PIN first for verification): the
    // feature the reader settings ask for, else the first the terminal offers of
    // MCT_READER_DIRECT, PIN direct, PIN start; SCARD_E_READER_UNSUPPORTED without any.
    // A wrong PIN in verification gives SCARD_W_WRONG_CHV after the message.
    CardResult performVerificationSecure(const PinDescriptor& pin) override;
    CardResult modifyVerificationSecure(const PinDescriptor& pin, bool usePuk) override;

    bool useBeep() const { return m_useBeep != 0; }

protected:
    // Resets the card within a transaction of our own; without a card handle (the reader
    // went offline after the last call) one is connected for it and let go again.
    CardResult resetToEndVerification() override;

public:

    static constexpr int SHARING_RETRIES = 5;

protected:
    // Pause between the connects of resetCard after a sharing violation.
    uint32_t m_sharingRetryPauseMs = 1000;
    // The START key loop: pause between two GET_KEY_PRESSED polls, and the longest one
    // entry may take (0: the structure's time-out plus KEY_ENTRY_MARGIN_MS).
    static constexpr uint32_t KEY_ENTRY_MARGIN_MS = 15000;
    uint32_t m_keyPollPauseMs = 20;
    uint32_t m_keyEntryLimitMs = 0;

private:
    enum class KeyEntry { Complete, Cancelled, TimedOut, Failed };

    CardResult pinDirect(const PinDescriptor& pin, bool modify, uint8_t numberMessage, bool usePuk);
    CardResult pinStartVerify(const PinDescriptor& pin, uint8_t numberMessage);
    CardResult pinStartModify(const PinDescriptor& pin, uint8_t numberMessage, bool usePuk);
    CardResult mctReaderDirect(const PinDescriptor& pin, bool modify, bool usePuk);
    // Follows GET_KEY_PRESSED until one entry within `limits` is complete, cancelled or
    // timed out, with the digit count in `notice` (may be null). `error` gets the result
    // of a failed poll. A terminal that reports no end within the entry's time limit
    // counts as timed out.
    KeyEntry followKeys(const pinpad::EntryLimits& limits, PinPadNotice* notice, LONG* error);
    // SCardControl on the card handle; `returned` gets the answer length.
    LONG control(uint8_t featureTag, const std::vector<uint8_t>& in, uint8_t* out, DWORD outLength,
                 DWORD* returned);
    int32_t cardType() const;
    void beep(uint32_t frequency, uint32_t durationMs) const;

    uint8_t m_useBeep;
};
