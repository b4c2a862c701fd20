// CICC: the card connection of one reader. The PC/SC form talks to a card handle with a
// retry-and-reconnect policy; the CT-API form talks to a terminal number through the
// driver library's Ctapi wrapper. Both own the exclusive-access bracket around a series
// of commands (BeginTransaction / EndTransaction).
#pragma once

#include <winscard.h>

#include <cstdint>
#include <memory>
#include <string>

#include "card/cicc_base.h"

class Ctapi;
class CConnectionOwner;
struct PcscCalls;
namespace platform {
class Semaphore;
}

class CICC : public CICC_base {
public:
    // PC/SC connection; the card handle and context come later through update. `calls`
    // defaults to the system's WinSCard library.
    explicit CICC(const std::string& readerName, CConnectionOwner* owner = nullptr,
                  const PcscCalls* calls = nullptr);
    // CT-API connection to terminal `ctn`, addressed from `sad` to `dad` (1: the terminal,
    // 0: the card in slot 1).
    CICC(Ctapi* ctapi, const std::string& readerName, uint16_t ctn, uint8_t sad, uint8_t dad);
    ~CICC() override;
    CICC(const CICC&) = delete;
    CICC& operator=(const CICC&) = delete;

    size_t getSize() const override { return sizeof(*this); }

    // Returns 0 or the PC/SC error, or the CT-API result sign-extended from 8 bits.
    uint32_t doIO(const std::vector<uint8_t>& command, std::vector<uint8_t>& response) override;

    // Called by the PC/SC reader after every connect, and with (0, 0) after disconnect.
    void update(SCARDHANDLE card, SCARDCONTEXT context);
    void setOwner(CConnectionOwner* owner) { m_owner = owner; }

    // The exclusive bracket around a series of commands. PC/SC: the outermost level waits
    // at most the wait limit for a card that another application holds in its own
    // transaction, then begins the PC/SC transaction; a card that another application
    // reset, or a handle the restarted service lost, is connected again without a reset
    // and the transaction tried once more. Returns 0 or the PC/SC error
    // (SCARD_E_SHARING_VIOLATION when the wait ran out); after a failure no level is
    // open and EndTransaction has nothing to end.
    uint32_t BeginTransaction(bool skipLock);
    void EndTransaction(bool skipLock);
    // Ends the card's security state that this process set up: within a transaction of
    // our own (waited for as above), the transaction ends with a card reset. Every other
    // application notices the reset and connects again. 0 or the PC/SC error.
    uint32_t resetInTransaction();
    // Waits until no other application holds the card in a transaction, at most the wait
    // limit: 0 when free, else the last PC/SC answer (SCARD_E_SHARING_VIOLATION when the
    // limit passed).
    uint32_t waitForCard() { return m_isPcsc ? static_cast<uint32_t>(waitWhileHeld("waitForCard")) : 0; }
    // How long a card held by another application is waited for (ReaderTime).
    void setWaitLimit(uint32_t ms) { m_waitLimitMs = ms; }
    uint32_t waitLimit() const { return m_waitLimitMs; }
    // Number of the open outermost transaction (each one gets a new number), 0 outside
    // transactions: what the card object saw within one transaction is still so.
    uint64_t transactionSerial() const { return m_transactionDepth > 0 ? m_transactionSerial : 0; }
    // Whether other applications are kept off the card by PC/SC transactions (PC/SC with
    // SCardTransactions 0 or 1): then what a card object saw of the card (its DF) holds
    // only within the transaction in which it saw it.
    bool transactionsGuardCard() const;

    Ctapi* getCtapi() const { return m_ctapi; }
    SCARDHANDLE getCardHandle() const { return m_card; }
    SCARDCONTEXT getContext() const { return m_context; }
    bool isPCSC() const { return m_isPcsc; }
    uint16_t getCtn() const { return m_ctn; }
    uint8_t getDad() const { return m_dad; }
    uint8_t getSad() const { return m_sad; }
    uint32_t getTransactionDepth() const { return m_transactionDepth; }
    // Counts the events after which the card's security state and current DF are no
    // longer what the card object last saw: a new card handle (update) and every reset
    // or reconnect the transfer made to retry. Card objects compare it with the count
    // they last saw.
    uint32_t resetCount() const { return m_resetCount; }
    const std::string& getReaderName() const { return m_readerName; }

    // The CT-API exclusive lock waits this long before going on without it.
    static constexpr uint32_t CTAPI_LOCK_WAIT_MS = 180000;
    // The wait for a card held by another application unless the reader sets another.
    static constexpr uint32_t DEFAULT_WAIT_LIMIT_MS = 15000;

private:
    uint32_t transmitPcsc(const std::vector<uint8_t>& command, std::vector<uint8_t>& response);
    uint32_t renewConnection();
    // The outermost PC/SC transaction: waitWhileHeld, SCardBeginTransaction, one more
    // try after reconnectAfter.
    LONG beginPcscTransaction();
    // Polls the card until no other application holds it in a transaction or the wait
    // limit has passed; returns the last answer of the poll (SCARD_E_SHARING_VIOLATION
    // when the limit passed). pcsc-lite's SCardBeginTransaction would wait without limit.
    LONG waitWhileHeld(const char* method);
    // After `rc` (the card was reset by another application, or the service restarted):
    // connects the handle again without a reset; the card object forgets what it knew.
    // 0, or the error; other results of `rc` are returned unchanged and nothing is done.
    LONG reconnectAfter(LONG rc, const char* method);
    uint32_t transmitCtapi(const std::vector<uint8_t>& command, std::vector<uint8_t>& response);
    void beginCtapiLock();
    void endCtapiLock();

    Ctapi* m_ctapi = nullptr;  // not owned
    uint16_t m_ctn = 0;
    std::string m_readerName;
    bool m_isPcsc = true;
    uint32_t m_transactionDepth = 0;
    SCARDHANDLE m_card = 0;
    SCARDCONTEXT m_context = 0;
    CConnectionOwner* m_owner = nullptr;  // not owned
    uint8_t m_dad = 0;
    uint8_t m_sad = 0;
    std::unique_ptr<platform::Semaphore> m_semaphore;  // CT-API lock, created at first use
    const PcscCalls* m_calls = nullptr;
    uint32_t m_resetCount = 0;
    uint32_t m_waitLimitMs = DEFAULT_WAIT_LIMIT_MS;
    uint64_t m_transactionSerial = 0;
};
