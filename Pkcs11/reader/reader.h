// CReader: the connection logic of a reader. PC/SC terminals are reached through WinSCard
// (connect with one retry, presence polling, reconnect with reset after the card was
// reset or removed behind our back, PIN-pad feature discovery, keep-alive thread);
// CT-API terminals through the driver library (filled in with the CT-API readers).
#pragma once

#include <winscard.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "card/connection_owner.h"
#include "reader/reader_base.h"

class CICC;
class CCardReaderLink;
struct PcscCalls;

// What the reader factory hands a PC/SC reader.
struct PcscReaderConfig {
    std::string name;          // reader name given to SCardConnect and shown for the slot
    SCARDCONTEXT context = 0;  // owned by the reader factory
    DWORD shareMode = SCARD_SHARE_SHARED;
    bool useGui = true;
    bool useBeep = false;
    bool cachePin = false;
    bool isSecure = false;
    void* parentWindow = nullptr;
    int32_t userMessage = 0;
    int32_t errorRetries = 5;
    bool pollingThread = false;
};

// PC/SC part 10 feature tags the module uses.
enum ReaderFeature : uint8_t {
    FEATURE_VERIFY_PIN_START = 1,
    FEATURE_VERIFY_PIN_FINISH = 2,
    FEATURE_MODIFY_PIN_START = 3,
    FEATURE_MODIFY_PIN_FINISH = 4,
    FEATURE_GET_KEY_PRESSED = 5,
    FEATURE_VERIFY_PIN_DIRECT = 6,
    FEATURE_MODIFY_PIN_DIRECT = 7,
    FEATURE_MCT_READER_DIRECT = 8,
};

class CReader : public CReader_base, public CConnectionOwner {
  public:
    static constexpr size_t FEATURE_COUNT = 32;
    // The presence attribute is queried by the keep-alive thread after this much idling.
    static constexpr uint64_t KEEP_ALIVE_MS = 3000;

    ~CReader() override;

    CardResult connect(const char* cardNumber) override;
    CardResult disconnect() override;
    int32_t getStatus(int32_t unit) override;
    CardResult getCT(std::string& out) override;
    CardResult resetCT() override;

    // The PIN cache; filled in by CPKCS11Reader.
    virtual void setPINCache(const uint8_t* pin, size_t length) = 0;
    virtual void clearPINCache() = 0;

    // CConnectionOwner: the transport found the context gone; connect again on a new
    // context. The keep-alive thread ends and the old handle is let go first.
    uint32_t reconnectConnection() override;

    // Control code of feature `tag` (0: absent).
    uint32_t feature(uint8_t tag) const { return tag < FEATURE_COUNT ? m_features[tag] : 0; }
    bool isSecure() const { return m_isSecure; }
    bool pollingRunning() const { return m_pollingRunning.load(); }
    CICC* connection() const { return m_connection.get(); }
    DWORD shareMode() const override { return m_shareMode; }
    // How long a card held by another application's transaction is waited for before
    // the call that needs it fails (the reader time-out, ReaderTime).
    void setCardWaitLimit(uint32_t ms);
    const std::string& pcscReaderName() const { return m_pcscReaderName; }

  protected:
    // PC/SC reader; `calls` null: the system's WinSCard library.
    CReader(const PcscReaderConfig& config, const PcscCalls* calls);
    // CT-API reader on terminal `ctn`.
    CReader(const std::string& name, const std::string& manufacturer, const std::string& library,
            uint16_t ctn, bool useGui, bool isSecure);

    // SCardConnect on the reader's context; a sharing violation or protocol mismatch is
    // tried once more after waiting up to 1 s for a reader change.
    LONG LocalSCardConnect(const char* reader, DWORD shareMode, DWORD protocols, SCARDHANDLE* card,
                           DWORD* protocol);
    // Hands a new card handle to the connection and discovers the PIN-pad features.
    void adoptHandle(SCARDHANDLE card);
    // Reads the terminal's PC/SC part 10 features; true when a usable PIN pad pair exists.
    // The is-secure flag is cleared when the terminal answers without such a pair or
    // does not take the request; without a card handle, or when the request fails for
    // the moment, the features found before stay.
    bool GetPCSCReaderFeatures();
    // Whether the feature table holds VERIFY and MODIFY PIN, both direct or both start.
    bool pinPadPairKnown() const;

    CardResult connect_pcsc(const char* cardNumber);
    CardResult disconnect_pcsc();
    int32_t getStatus_pcsc();
    bool IsTokenPresent_PCSC();

    // Filled in with the CT-API readers; until then they answer "unsupported".
    virtual CardResult connect_ctapi(const char* cardNumber);
    virtual CardResult disconnect_ctapi();
    virtual int32_t getStatus_ctapi(int32_t unit);

    void startPollingThread();
    void stopPollingThread();

    // The reader side that card objects built on connect talk to.
    virtual CCardReaderLink* cardReaderLink() { return nullptr; }
    // Whether `cardNumber` asks for a particular card (neither null, empty nor all zeros).
    static bool wantsCard(const char* cardNumber);
    // SCARD_ATTR_ICC_PRESENCE; `value` gets the byte read.
    LONG readPresence(uint8_t* value);
    // SCardReconnect of the card handle with SCARD_LEAVE_CARD (the card is shared: the
    // module resets it only to end its own verification); the card object forgets its
    // login and DF, which another application's reset or a card change has taken.
    LONG reconnectLeaving();
    // `rc` of a read through the card handle; while it says the card was reset or
    // exchanged, the handle is taken back (reconnectLeaving) and `read` runs again. Other
    // applications reset the card each time they end their verification, so the next
    // reset can come between our reconnect and our read: a few are taken in. Returns the
    // last read's result, or the failed reconnect's.
    LONG readTakingInResets(LONG rc, const char* method, const std::function<LONG()>& read);
    // `rc` of a request through the card handle; while it says that another application
    // holds the card in its transaction, waits for the card and runs `read` again, as long
    // as the reader time-out lasts. The card can be taken again between the wait and the
    // request when several applications use it, so one more try is not enough.
    LONG readWhileHeld(LONG rc, const std::function<LONG()>& read);
    // After a result that says the resource manager is gone: connects again on a new
    // context and returns that result; any other result is returned unchanged.
    LONG recoverService(LONG rc, const char* method);

    const PcscCalls& m_calls;
    std::unique_ptr<CICC> m_connection;
    uint32_t m_features[FEATURE_COUNT] = {};
    uint16_t m_ctn = 0;
    std::string m_pcscReaderName;
    SCARDCONTEXT m_context = 0;
    DWORD m_shareMode = SCARD_SHARE_SHARED;
    DWORD m_activeProtocol = 0;
    // Every other application's security state on the card stays when we let go of it.
    DWORD m_disconnectDisposition = SCARD_LEAVE_CARD;
    bool m_isSecure = false;
    bool m_pollingEnabled = false;

  private:
    // Establishes a context of the reader's own in place of a dead one.
    LONG renewContext();

    SCARDCONTEXT m_ownContext = 0;  // a context this reader established, released with it
    std::atomic<bool> m_pollingRunning{false};
    std::thread m_pollingThread;
};
