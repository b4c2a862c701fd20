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

    void BeginTransaction(bool skipLock);
    void EndTransaction(bool skipLock);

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

private:
    uint32_t transmitPcsc(const std::vector<uint8_t>& command, std::vector<uint8_t>& response);
    uint32_t renewConnection();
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
};
