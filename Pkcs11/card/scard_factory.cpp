/*
 * Keeps one process-wide factory, created lazily behind a one-count semaphore that is itself
 * created under a mutex. getSCard tries recognition rules in a fixed order and constructs the card
 * class of the first rule that matches. The first four rules look only at the ATR. The EPA and QRT
 * rules also send a SELECT by AID over the connection, so they cost card traffic and come last.
 * recogniseTesmarCard is the outer entry: it turns the factory's own exceptions into a logged null
 * result. destroy takes no lock, so it must not race with instance().
 */
#include "card/scard_factory.h"

#include <exception>
#include <mutex>

#include "card/atr_rules.h"
#include "card/capdu.h"
#include "card/cicc.h"
#include "card/scard_tesmar_acosid.h"
#include "card/scard_tesmar_cos.h"
#include "card/scard_tesmar_eca.h"
#include "card/scard_tesmar_epa_qrt.h"
#include "platform/sync.h"
#include "support/trace.h"
#include "support/trace_pointer.h"
#include "support/vex_exception.h"

namespace {
// Application identifiers for the probing SELECT. Their byte counts reach the command through
// sizeof, so the arrays must hold exactly the AID bytes.
const uint8_t EPA_AID[] = {0xA0, 0x00, 0x00, 0x01, 0x18, 0x45, 0x43};
const uint8_t QRT_AID[] = {0xA0, 0x00, 0x00, 0x01, 0x18, 0x04, 0x00, 0x00};

// Plain pointers: created at first use, freed explicitly at module unload.
std::mutex g_lockCreation;
platform::Semaphore* g_lock = nullptr;
CPKCS11SCardFactory* g_factory = nullptr;

// The mutex covers only the creation of the semaphore, so two first callers cannot both allocate
// it. The semaphore, created with count 1 and maximum 1, then serialises the factory section. Any
// wait result other than Signaled throws, and nothing is left held.
void lockFactory() {
    {
        std::lock_guard<std::mutex> guard(g_lockCreation);
        if (g_lock == nullptr) g_lock = new platform::Semaphore(1, 1);
    }
    if (g_lock->wait() != platform::WaitResult::Signaled) {
        throw Vex::CAssertException("CPKCS11SCardFactory", "Semaphore hat falschen Wert.\n");
    }
}

void unlockFactory() {
    // Throws when unlock is called before any lock was created, or when the semaphore refuses the
    // release.
    if (g_lock == nullptr) throw Vex::CNoSuchObjectException("CPKCS11SCardFactory::Unlock", "kein Semaphore.\n");
    if (!g_lock->release()) throw Vex::CAssertException("CPKCS11SCardFactory", "Kann Semaphore nicht zurücksetzen.\n");
}

// Logs the boolean as 1 or 0 at level 4 and returns it unchanged, so a rule check can be wrapped
// in a single call.
bool traced(const CLogable* factory, const char* method, bool result) {
    logTracef(factory, method, 4, TRACE_LEAVE, "returned: 0x%x.\n", result ? 1u : 0u);
    return result;
}
}  // namespace

CPKCS11SCardFactory& CPKCS11SCardFactory::instance() {
    // The lock spans only the check and the creation. The reference handed back is used afterwards
    // without the lock.
    lockFactory();
    if (g_factory == nullptr) g_factory = new CPKCS11SCardFactory();
    CPKCS11SCardFactory* factory = g_factory;
    unlockFactory();
    return *factory;
}

void CPKCS11SCardFactory::destroy() {
    // Deleting null pointers is harmless, so a repeated destroy does nothing. After destroy, the
    // next instance() call recreates both the factory and its lock.
    delete g_factory;
    g_factory = nullptr;
    delete g_lock;
    g_lock = nullptr;
}

bool CPKCS11SCardFactory::isTesmarAcosId(const CBuffer& atr) {
    logTrace(this, "isTesmarAcosId", "started.\n", 4, TRACE_ENTER);
    return traced(this, "isTesmarAcosId", atrIsAcosId(atr));
}

bool CPKCS11SCardFactory::isTesmarCOS(const CBuffer& atr) {
    logTrace(this, "isTesmarCOS", "started.\n", 4, TRACE_ENTER);
    return traced(this, "isTesmarCOS", atrIsCOS(atr));
}

int32_t CPKCS11SCardFactory::isTesmarECA(const CBuffer& atr) {
    logTrace(this, "isTesmarECA", "started.\n", 4, TRACE_ENTER);
    const int32_t subType = atrEcaSubtype(atr);
    // The subtype is logged as unsigned hex. A non-match therefore shows as 0x0.
    logTracef(this, "isTesmarECA", 4, TRACE_LEAVE, "returned: 0x%x.\n", static_cast<unsigned>(subType));
    return subType;
}

bool CPKCS11SCardFactory::isTesmarECardG4(const CBuffer& atr) {
    logTrace(this, "isTesmarECardG4", "started.\n", 4, TRACE_ENTER);
    return traced(this, "isTesmarECardG4", atrIsECardG4(atr));
}

bool CPKCS11SCardFactory::probe(CICC& connection, const uint8_t* aid, size_t length) {
    // SELECT by AID with P1 04 and P2 0C asks for no file control data. Only a transport success
    // together with SW 9000 counts as present. Exceptions of either family become false, so a
    // failing probe simply means no match.
    CApdu select(0x00, 0xA4, 0x04, 0x0C);
    select.withData(aid, length);
    try {
        return connection.perform(select) == CARD_OK && select.SW == 0x9000;
    } catch (const std::exception&) {
        return false;
    } catch (const Vex::CException&) {
        return false;
    }
}

bool CPKCS11SCardFactory::isTesmarEPA(const CBuffer& atr, CICC& connection) {
    logTrace(this, "isTesmarEPA", "started.\n", 4, TRACE_ENTER);
    return traced(this, "isTesmarEPA", atrIsEpaCandidate(atr) && probe(connection, EPA_AID, sizeof(EPA_AID)));
}

bool CPKCS11SCardFactory::isTesmarQRT(const CBuffer& atr, CICC& connection) {
    logTrace(this, "isTesmarQRT", "started.\n", 4, TRACE_ENTER);
    return traced(this, "isTesmarQRT", atrIsQrtCandidate(atr) && probe(connection, QRT_AID, sizeof(QRT_AID)));
}

std::unique_ptr<CPKCS11SCard> CPKCS11SCardFactory::getSCard(const CBuffer& atr, CICC* connection,
                                                            CCardReaderLink* reader) {
    // Without a connection or a reader, no rule runs and nothing touches the card. The entry is
    // logged without the enter flag.
    if (connection == nullptr || reader == nullptr) {
        logTrace(this, "getSCard", "started.\n", 4, 0);
        return nullptr;
    }
    logTracef(this, "getSCard", 4, TRACE_ENTER, "ICC: 0x%x, Reader: 0x%x, started.\n",
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(connection)),
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(reader)));
    std::unique_ptr<CPKCS11SCard> card;
    // The first match wins, so the order decides the card type for any ATR that several rules
    // accept. An ACOS-ID match, for example, is never tested against the ECA rules.
    if (isTesmarAcosId(atr)) {
        card = std::make_unique<CPKCS11SCard_TesmarAcosId>(connection, reader, atr);
    } else if (isTesmarCOS(atr)) {
        card = std::make_unique<CPKCS11SCard_TesmarCOS>(connection, reader, atr);
    } else if (const int32_t ecaSubType = isTesmarECA(atr); ecaSubType != 0) {
        card = std::make_unique<CPKCS11SCard_TesmarECA>(connection, reader, atr, ecaSubType);
    } else if (isTesmarECardG4(atr)) {
        card = std::make_unique<CPKCS11SCard_TesmarECardG4>(connection, reader, atr);
    } else if (isTesmarEPA(atr, *connection)) {
        card = std::make_unique<CPKCS11SCard_TesmarEPA>(connection, reader, atr);
    } else if (isTesmarQRT(atr, *connection)) {
        card = std::make_unique<CPKCS11SCard_TesmarQRT>(connection, reader, atr);
    } else if (objectTraceWanted(4)) {
        logTracef(this, "getSCard", 4, 0, "unknown atr: %s\n", atr.toHex().c_str());
    }
    // setATR is applied to every card built here, whatever its constructor already did.
    if (card) card->setATR(atr);
    logTracef(this, "getSCard", 4, TRACE_LEAVE, "returned: 0x" TRACE_PTR ".\n", tracePointer(card.get()));
    return card;
}

std::unique_ptr<CSCard> recogniseTesmarCard(const std::vector<uint8_t>& atr, CICC* connection,
                                            CCardReaderLink* reader) {
    try {
        // The vector is copied into a CBuffer for the call. Exceptions from the factory lock or
        // from a card constructor end in a log line and a null result, while other exception types
        // propagate.
        return CPKCS11SCardFactory::instance().getSCard(CBuffer(atr), connection, reader);
    } catch (const Vex::CException& e) {
        logTextf(0, 0, "getSCard: %s: %s", e.location().c_str(), e.reason().c_str());
    } catch (const std::exception& e) {
        logTextf(0, 0, "getSCard: %s\n", e.what());
    }
    return nullptr;
}
