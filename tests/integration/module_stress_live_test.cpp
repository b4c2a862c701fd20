// Many threads in the module at once: the built module (loaded with dlopen) against a
// real pcscd with two virtual readers, a CardOS card in the first and an ACOS-ID card in
// the second. Eight threads share four sessions (two per token, two threads per
// session) and loop signatures (ECDSA with a scripted PIN dialog on the CardOS token, RSA
// after C_Login on the ACOS-ID token), searches, attribute reads and short-lived
// sessions, beside the readers' keep-alive threads; once with the API lock (`Synchron`)
// off and once with it on. `make tsan` runs this program built with ThreadSanitizer; the
// ordinary test build runs it with fewer rounds.
//
// What two threads sharing a session may see: the module runs one call at a time per
// library, but an operation that takes several calls (C_SignInit then C_Sign; a search)
// belongs to the session, and PKCS#11 leaves it to the application to let one thread at
// a time drive it. Here the threads do not coordinate: a C_SignInit or C_FindObjectsInit
// that meets the other thread's operation answers CKR_OPERATION_ACTIVE and the thread
// moves on. A thread continues an operation only after its own init succeeded, and then
// every step must succeed with the right result: a signature OpenSSL verifies with the
// certificate's key over this thread's data, exactly the objects a single-threaded
// search finds, the attribute values read before the threads started.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cardsim/dialect_profiles.h"
#include "cryptoki/cryptoki.h"
#include "live_testbed.h"
#include "loaded_module.h"
#include "signature_checks.h"
#include "temp_hives.h"

namespace {

namespace d = cardsim::dialect;
using signature_checks::Bytes;
using signature_checks::ecdsaValid;
using signature_checks::PkeyPtr;
using signature_checks::publicKeyOf;
using signature_checks::rsaPayload;

constexpr int THREADS = 8;
constexpr int SESSIONS = 4;  // sessions 0 and 1 on the CardOS token, 2 and 3 on the ACOS-ID token

// Rounds per thread: TESMAR_STRESS_ROUNDS, else a few.
int rounds() {
    const char* value = getenv("TESMAR_STRESS_ROUNDS");
    const int n = value != nullptr ? atoi(value) : 0;
    return n > 0 ? n : 6;
}

const Bytes SHA256_PREFIX = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                             0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

// The SHA-256 hash of a message that names the thread and round.
Bytes messageHash(int thread, int round) {
    const std::string message = "thread " + std::to_string(thread) + " round " + std::to_string(round);
    Bytes out(32);
    unsigned int length = 0;
    EVP_Digest(message.data(), message.size(), out.data(), &length, EVP_sha256(), nullptr);
    return out;
}

// Its DigestInfo, what the RSA signatures sign.
Bytes digestInfo(int thread, int round) {
    Bytes out = SHA256_PREFIX;
    const Bytes hash = messageHash(thread, round);
    out.insert(out.end(), hash.begin(), hash.end());
    return out;
}

// The CardOS token (sessions 0 and 1) signs with its signature key (ECDSA), every
// signature asking for the signature PIN in a dialog of its own; the ACOS-ID token
// (sessions 2 and 3) signs with its encryption key (RSA) under the login with the card
// PIN. The two are not mixed on one token: a PIN dialog empties the reader's card PIN
// cache, so the card PIN would be asked for in dialogs too, in an order the threads decide.
bool signsWithDialog(int session) { return session < 2; }

// The signature PIN dialogs of a run: four threads on the CardOS token, then the final
// signature on each of its two sessions.
int signaturePinDialogs() { return 4 * rounds() + 2; }

std::string hex(CK_RV rv) {
    char text[24];
    std::snprintf(text, sizeof(text), "0x%lx", static_cast<unsigned long>(rv));
    return text;
}

// The searches the threads run, each with the objects it finds on a token.
struct Search {
    const char* what;
    std::vector<CK_ATTRIBUTE> templ;
};
CK_OBJECT_CLASS g_certificateClass = CKO_CERTIFICATE;
CK_OBJECT_CLASS g_privateKeyClass = CKO_PRIVATE_KEY;
char g_encKeyLabel[] = "SK.CH.EKEY";
const Search SEARCHES[] = {
    {"certificates", {{CKA_CLASS, &g_certificateClass, sizeof(g_certificateClass)}}},
    {"private keys", {{CKA_CLASS, &g_privateKeyClass, sizeof(g_privateKeyClass)}}},
    {"encryption key by label", {{CKA_LABEL, g_encKeyLabel, sizeof(g_encKeyLabel) - 1}}},
    {"everything", {}},
};
constexpr size_t SEARCH_COUNT = sizeof(SEARCHES) / sizeof(SEARCHES[0]);

// What a token holds, read by one thread before the others start.
struct TokenFacts {
    CK_SLOT_ID slot = 0;
    CK_TOKEN_INFO info{};
    CK_OBJECT_HANDLE encPrivate = 0, encCertificate = 0, sigPrivate = 0;
    Bytes certificate;  // CKA_VALUE of the encryption certificate
    PkeyPtr key{nullptr, EVP_PKEY_free};     // its public key
    PkeyPtr sigKey{nullptr, EVP_PKEY_free};  // the signature certificate's public key
    std::vector<CK_OBJECT_HANDLE> found[SEARCH_COUNT];
};

// What one worker did; the first fault ends its loop.
struct WorkerLog {
    int signatures = 0, searches = 0, reads = 0, sessions = 0;
    int pinSignatures = 0;  // with the signature key, its PIN typed into the dialog
    int signBusy = 0, searchBusy = 0;  // CKR_OPERATION_ACTIVE from the other thread
    std::string fault;
};

// pcscd with the two cards, the module loaded with the trace on, `Synchron` as given,
// the readers' keep-alive threads on, the signature keys usable (`SigCert`). The dialog
// script answers the CardOS signature PIN dialogs; each loses the foreground for a moment
// before the PIN is typed, so that its foreground keeper thread works beside the dialog.
class StressBed {
  public:
    explicit StressBed(const char* synchron) : m_bed(2) {
        m_hives.writeMachine(std::string(MACHINE_CLIENT) + "\"Synchron\"=\"" + synchron + "\"\n" + MACHINE_TRACE + "\"LogLevel\"=dword:00000080\n\"Filename\"=\"" +
                             m_hives.folder() + "/stress.log\"\n" +
                             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kolmara GmbH\\Tesmar Client\\Reader0]\n"
                             "\"Reader\"=\"PCSC Reader\"\n\"ReaderName\"=\"Tesmar Virtual Reader*\"\n"
                             "\"pollingThread\"=\"Yes\"\n");
        m_hives.writeUser(std::string(USER_CLIENT) + "\"Store\"=\"No\"\n\"SigCert\"=\"Yes\"\n");
        m_bed.insert(0, "cardos");
        m_bed.insert(1, "acosid");
        const std::string script = m_hives.folder() + "/dialog.script";
        std::ofstream out(script);
        for (int i = 0; i < signaturePinDialogs(); ++i)
            out << "dialog 106\nlose-foreground\nsleep 120\ngain-foreground\ntype 1010 " << d::CARDOS_SIGNATURE_PIN_DIGITS
                << "\npress 1\n";
        out.close();
        setenv("TESMAR_DIALOG_SCRIPT", script.c_str(), 1);
        setenv("APPDATA", m_hives.folder().c_str(), 1);
        m_module = std::make_unique<LoadedModule>();
    }
    ~StressBed() {
        end();
        unsetenv("TESMAR_DIALOG_SCRIPT");
    }
    // Finalises and unloads the module; returns C_Finalize's code.
    CK_RV end() {
        if (!m_module)
            return CKR_OK;
        const CK_RV rv = (*m_module)->C_Finalize(nullptr);
        m_module.reset();
        return rv;
    }
    // The whole trace, once the module has ended.
    std::string trace() const { return readFile(findSingleFile(m_hives.folder(), "stress")); }
    CK_FUNCTION_LIST_PTR operator->() const { return m_module->list(); }
    CK_FUNCTION_LIST_PTR list() const { return m_module->list(); }

  private:
    LiveTestbed m_bed;
    TempHives m_hives;
    std::unique_ptr<LoadedModule> m_module;
};

// A deadlock shows as threads that never finish: after `seconds` the watchdog stops the
// testbed (so no pcscd is left behind) and ends the program with a message.
class Watchdog {
  public:
    explicit Watchdog(int seconds)
        : m_thread([this, seconds] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (m_done.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_finished; }))
                  return;
              std::fprintf(stderr, "module_stress: threads still busy after %d s: deadlock\n", seconds);
              LiveTestbed::run({"stop"});
              std::_Exit(3);
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_one();
        m_thread.join();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
};

// All the objects a search with `templ` finds, fetched one handle per C_FindObjects.
CK_RV findAll(CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE session, std::vector<CK_OBJECT_HANDLE>* found) {
    for (;;) {
        CK_OBJECT_HANDLE handle = 0;
        CK_ULONG count = 0;
        const CK_RV rv = p11->C_FindObjects(session, &handle, 1, &count);
        if (rv != CKR_OK)
            return rv;
        if (count == 0)
            return CKR_OK;
        found->push_back(handle);
    }
}

// CKA_VALUE of `object`: length, then value.
CK_RV readValue(CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, Bytes* value) {
    CK_ATTRIBUTE attribute{CKA_VALUE, nullptr, 0};
    CK_RV rv = p11->C_GetAttributeValue(session, object, &attribute, 1);
    if (rv != CKR_OK)
        return rv;
    value->assign(attribute.ulValueLen, 0);
    attribute.pValue = value->data();
    return p11->C_GetAttributeValue(session, object, &attribute, 1);
}

// C_SignInit with `type` and `key`, then C_Sign over `data`; `busy` tells that
// C_SignInit met another thread's operation. The signature or empty, the code in `rv`.
Bytes signOnce(CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE session, CK_MECHANISM_TYPE type, CK_OBJECT_HANDLE key,
               Bytes data, CK_RV* rv, bool* busy) {
    CK_MECHANISM mechanism{type, nullptr, 0};
    *busy = false;
    *rv = p11->C_SignInit(session, &mechanism, key);
    if (*rv == CKR_OPERATION_ACTIVE) {
        *busy = true;
        return {};
    }
    if (*rv != CKR_OK)
        return {};
    Bytes signature(256);
    CK_ULONG length = signature.size();
    *rv = p11->C_Sign(session, data.data(), data.size(), signature.data(), &length);
    signature.resize(*rv == CKR_OK ? length : 0);
    return signature;
}

// One signature of session `session` over data named by `thread` and `round`, checked
// with OpenSSL: "" when it verifies, else what went wrong; `busy` tells that C_SignInit
// met another thread's operation (nothing signed then).
std::string signAndCheck(CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE session, int sessionIndex,
                         const TokenFacts& facts, int thread, int round, bool* busy) {
    const bool dialog = signsWithDialog(sessionIndex);
    const Bytes data = dialog ? messageHash(thread, round) : digestInfo(thread, round);
    CK_RV rv = CKR_GENERAL_ERROR;
    const Bytes signature = signOnce(p11, session, dialog ? CKM_ECDSA : CKM_RSA_PKCS,
                                     dialog ? facts.sigPrivate : facts.encPrivate, data, &rv, busy);
    const std::string what = std::string(dialog ? "ECDSA" : "RSA") + " signature in round " + std::to_string(round);
    if (*busy)
        return "";
    if (rv != CKR_OK)
        return what + ": " + hex(rv);
    const bool valid = dialog ? ecdsaValid(facts.sigKey.get(), data, signature)
                              : rsaPayload(facts.key.get(), signature) == data;
    return valid ? "" : what + " does not verify";
}

class StressRun {
  public:
    explicit StressRun(StressBed& p11) : m_p11(p11) {}

    // Opens the sessions, logs in with the card PIN and reads what the threads will
    // compare against, all from this thread.
    void prepare() {
        CK_SLOT_ID slots[4] = {};
        CK_ULONG slotCount = 4;
        ASSERT_EQ(m_p11->C_GetSlotList(CK_TRUE, slots, &slotCount), CKR_OK);
        ASSERT_EQ(slotCount, 2u) << "a token in each reader, no root store";
        const std::string pins[2] = {d::CARDOS_CARD_PIN_DIGITS, d::ACOSID_CARD_PIN_DIGITS};
        for (int s = 0; s < SESSIONS; ++s) {
            ASSERT_EQ(m_p11->C_OpenSession(slots[s / 2], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                                           &m_sessions[s]),
                      CKR_OK);
        }
        for (int t = 0; t < 2; ++t) {
            TokenFacts& facts = m_tokens[t];
            const CK_SESSION_HANDLE session = m_sessions[2 * t];
            facts.slot = slots[t];
            ASSERT_EQ(m_p11->C_GetTokenInfo(facts.slot, &facts.info), CKR_OK);
            std::string pin = pins[t];
            ASSERT_EQ(m_p11->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size()),
                      CKR_OK);
            for (size_t k = 0; k < SEARCH_COUNT; ++k) {
                std::vector<CK_ATTRIBUTE> templ = SEARCHES[k].templ;
                ASSERT_EQ(m_p11->C_FindObjectsInit(session, templ.data(), templ.size()), CKR_OK);
                ASSERT_EQ(findAll(m_p11.list(), session, &facts.found[k]), CKR_OK);
                ASSERT_EQ(m_p11->C_FindObjectsFinal(session), CKR_OK);
                ASSERT_FALSE(facts.found[k].empty()) << SEARCHES[k].what;
            }
            ASSERT_EQ(facts.found[2].size(), 1u);
            facts.encPrivate = facts.found[2][0];
            facts.encCertificate = object(session, "C.CH.EKEY");
            ASSERT_NE(facts.encCertificate, 0u);
            ASSERT_EQ(readValue(m_p11.list(), session, facts.encCertificate, &facts.certificate), CKR_OK);
            facts.key = publicKeyOf(facts.certificate);
            ASSERT_TRUE(facts.key);
            facts.sigPrivate = object(session, "SK.CH.SIG");
            const CK_OBJECT_HANDLE sigCertificateObject = object(session, "C.CH.SIG");
            ASSERT_NE(facts.sigPrivate, 0u);
            Bytes sigCertificate;
            ASSERT_EQ(readValue(m_p11.list(), session, sigCertificateObject, &sigCertificate), CKR_OK);
            facts.sigKey = publicKeyOf(sigCertificate);
            ASSERT_TRUE(facts.sigKey);
        }
        // The login is the token's: both sessions of a token are user sessions; the run
        // must change neither.
        for (int s = 0; s < SESSIONS; ++s) {
            ASSERT_EQ(m_p11->C_GetSessionInfo(m_sessions[s], &m_infoBefore[s]), CKR_OK);
            ASSERT_EQ(m_infoBefore[s].state, static_cast<CK_STATE>(CKS_RW_USER_FUNCTIONS)) << s;
        }
    }

    // The one object labelled `label`; 0 (and a failure) when there is not exactly one.
    CK_OBJECT_HANDLE object(CK_SESSION_HANDLE session, std::string label) {
        CK_ATTRIBUTE byLabel{CKA_LABEL, label.data(), label.size()};
        std::vector<CK_OBJECT_HANDLE> found;
        EXPECT_EQ(m_p11->C_FindObjectsInit(session, &byLabel, 1), CKR_OK);
        EXPECT_EQ(findAll(m_p11.list(), session, &found), CKR_OK);
        EXPECT_EQ(m_p11->C_FindObjectsFinal(session), CKR_OK);
        EXPECT_EQ(found.size(), 1u) << label;
        return found.size() == 1 ? found[0] : 0;
    }

    // Runs the threads and reports what each did.
    void run() {
        const int n = rounds();
        std::vector<WorkerLog> logs(THREADS);
        {
            Watchdog watchdog(600);
            std::atomic<int> ready{0};
            std::vector<std::thread> threads;
            for (int i = 0; i < THREADS; ++i) {
                threads.emplace_back([&, i] {
                    ++ready;
                    while (ready.load() < THREADS)
                        std::this_thread::yield();
                    work(i, n, logs[static_cast<size_t>(i)]);
                });
            }
            for (auto& t : threads)
                t.join();
        }
        int signatures[SESSIONS] = {}, searches[SESSIONS] = {}, pinSignatures = 0;
        for (int i = 0; i < THREADS; ++i) {
            const WorkerLog& log = logs[static_cast<size_t>(i)];
            EXPECT_EQ(log.fault, "") << "thread " << i;
            EXPECT_EQ(log.reads, 3 * n) << "thread " << i << ": every read succeeds";
            EXPECT_EQ(log.sessions, n) << "thread " << i << ": every session opens and closes";
            signatures[i % SESSIONS] += log.signatures;
            pinSignatures += log.pinSignatures;
            searches[i % SESSIONS] += log.searches;
            std::printf("thread %d: %d signatures (%d with a PIN dialog, %d busy), %d searches (%d busy), %d reads\n",
                        i, log.signatures, log.pinSignatures, log.signBusy, log.searches, log.searchBusy, log.reads);
        }
        EXPECT_GT(pinSignatures, 0);
        for (int s = 0; s < SESSIONS; ++s) {
            EXPECT_GT(signatures[s], 0) << "session " << s;
            EXPECT_GT(searches[s], 0) << "session " << s;
        }
    }

    // One thread after the others: every session still signs, and its state is intact.
    void finalCheck() {
        for (int s = 0; s < SESSIONS; ++s) {
            SCOPED_TRACE("session " + std::to_string(s));
            const TokenFacts& facts = m_tokens[s / 2];
            CK_SESSION_INFO info{};
            ASSERT_EQ(m_p11->C_GetSessionInfo(m_sessions[s], &info), CKR_OK);
            EXPECT_EQ(info.state, m_infoBefore[s].state);
            EXPECT_EQ(info.flags, m_infoBefore[s].flags);
            EXPECT_EQ(info.slotID, facts.slot);
            bool busy = false;
            EXPECT_EQ(signAndCheck(m_p11.list(), m_sessions[s], s, facts, 100 + s, 0, &busy), "");
            EXPECT_FALSE(busy);
        }
        EXPECT_EQ(m_p11->C_CloseAllSessions(m_tokens[0].slot), CKR_OK);
        EXPECT_EQ(m_p11->C_CloseAllSessions(m_tokens[1].slot), CKR_OK);
    }

  private:
    // Thread `i`: `n` rounds of a signature, a search and two attribute reads on session
    // i % 4, the token information and a session opened and closed again.
    void work(int i, int n, WorkerLog& log) {
        CK_FUNCTION_LIST_PTR p11 = m_p11.list();
        const int s = i % SESSIONS;
        const CK_SESSION_HANDLE session = m_sessions[s];
        const TokenFacts& facts = m_tokens[s / 2];
        auto fault = [&](const std::string& what) { log.fault = what; };
        for (int round = 0; round < n && log.fault.empty(); ++round) {
            // A signature over this thread's data that verifies with the certificate.
            bool busy = false;
            const std::string signFault = signAndCheck(p11, session, s, facts, i, round, &busy);
            if (!signFault.empty())
                return fault(signFault);
            if (busy) {
                ++log.signBusy;
            } else {
                ++log.signatures;
                log.pinSignatures += signsWithDialog(s) ? 1 : 0;
            }

            // A search: exactly the objects the single-threaded search found.
            const size_t k = static_cast<size_t>(i + round) % SEARCH_COUNT;
            std::vector<CK_ATTRIBUTE> templ = SEARCHES[k].templ;
            CK_RV rv = p11->C_FindObjectsInit(session, templ.empty() ? nullptr : templ.data(), templ.size());
            if (rv == CKR_OPERATION_ACTIVE) {
                ++log.searchBusy;
            } else if (rv != CKR_OK) {
                return fault(std::string("C_FindObjectsInit ") + SEARCHES[k].what + ": " + hex(rv));
            } else {
                std::vector<CK_OBJECT_HANDLE> found;
                rv = findAll(p11, session, &found);
                const CK_RV finalRv = p11->C_FindObjectsFinal(session);
                if (rv != CKR_OK || finalRv != CKR_OK)
                    return fault(std::string("search ") + SEARCHES[k].what + ": " + hex(rv) + "/" + hex(finalRv));
                if (found != facts.found[k])
                    return fault(std::string("search ") + SEARCHES[k].what + ": other objects");
                ++log.searches;
            }

            // The certificate's value, and the key's class and type.
            Bytes value;
            rv = readValue(p11, session, facts.encCertificate, &value);
            if (rv != CKR_OK || value != facts.certificate)
                return fault("certificate value: " + hex(rv));
            ++log.reads;
            CK_OBJECT_CLASS keyClass = 0;
            CK_KEY_TYPE keyType = ~0UL;
            CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &keyClass, sizeof(keyClass)},
                                         {CKA_KEY_TYPE, &keyType, sizeof(keyType)}};
            rv = p11->C_GetAttributeValue(session, facts.encPrivate, attributes, 2);
            if (rv != CKR_OK || keyClass != CKO_PRIVATE_KEY || keyType != CKK_RSA)
                return fault("key attributes: " + hex(rv));
            ++log.reads;

            // The token's information, and a session of this thread's own for a moment.
            CK_TOKEN_INFO info{};
            rv = p11->C_GetTokenInfo(facts.slot, &info);
            if (rv != CKR_OK || memcmp(info.label, facts.info.label, sizeof(info.label)) != 0 ||
                memcmp(info.serialNumber, facts.info.serialNumber, sizeof(info.serialNumber)) != 0)
                return fault("token information: " + hex(rv));
            ++log.reads;
            CK_SESSION_HANDLE own = 0;
            rv = p11->C_OpenSession(facts.slot, CKF_SERIAL_SESSION, nullptr, nullptr, &own);
            if (rv != CKR_OK)
                return fault("C_OpenSession: " + hex(rv));
            CK_SESSION_INFO ownInfo{};
            rv = p11->C_GetSessionInfo(own, &ownInfo);
            const CK_RV closeRv = p11->C_CloseSession(own);
            // A read-only session opened while the user is logged in on the token.
            if (rv != CKR_OK || ownInfo.slotID != facts.slot || ownInfo.state != CKS_RO_USER_FUNCTIONS ||
                closeRv != CKR_OK)
                return fault("own session: " + hex(rv) + "/" + hex(closeRv));
            ++log.sessions;
        }
    }

    StressBed& m_p11;
    CK_SESSION_HANDLE m_sessions[SESSIONS] = {};
    CK_SESSION_INFO m_infoBefore[SESSIONS] = {};
    TokenFacts m_tokens[2];
};

class ModuleStress : public ::testing::TestWithParam<const char*> {};

// C_Initialize as a multi-threaded application calls it: the operating system's locks.
CK_RV initialize(StressBed& p11) {
    CK_C_INITIALIZE_ARGS args{nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr};
    return p11->C_Initialize(&args);
}

// What one caller of the finalisation test saw.
struct CallerLog {
    int ok = 0, notInitialized = 0;
    std::string fault;
};

// Thread `i` of the finalisation test: library, slot and token information, the slot
// list and a session with a search and an attribute read, again and again until `stop`. Between C_Finalize and
// C_Initialize every call answers CKR_CRYPTOKI_NOT_INITIALIZED; a session of an earlier
// library is gone (CKR_SESSION_HANDLE_INVALID), or its handle names another thread's
// session of the new library (whose search may be active or ended meanwhile).
void callAround(CK_FUNCTION_LIST_PTR p11, int i, const CK_TOKEN_INFO* tokens, const std::atomic<bool>& stop,
                CallerLog& log) {
    auto allowed = [&](CK_RV rv, const std::string& what, std::initializer_list<CK_RV> also = {}) {
        if (rv == CKR_OK) {
            ++log.ok;
            return true;
        }
        if (rv == CKR_CRYPTOKI_NOT_INITIALIZED) {
            ++log.notInitialized;
            return false;
        }
        for (CK_RV a : also) {
            if (rv == a)
                return false;
        }
        if (log.fault.empty())
            log.fault = what + ": " + hex(rv);
        return false;
    };
    const CK_SLOT_ID slot = static_cast<CK_SLOT_ID>(i % 2);
    int refusedBefore = 0;
    while (!stop.load() && log.fault.empty()) {
        // The last round found no library: a short pause instead of spinning.
        if (log.notInitialized != refusedBefore) {
            refusedBefore = log.notInitialized;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        CK_ULONG count = 0;
        if (allowed(p11->C_GetSlotList(CK_TRUE, nullptr, &count), "C_GetSlotList") && count != 2)
            log.fault = "C_GetSlotList: " + std::to_string(count) + " slots";
        CK_INFO library{};
        if (allowed(p11->C_GetInfo(&library), "C_GetInfo") && library.cryptokiVersion.major != 2)
            log.fault = "C_GetInfo: Cryptoki version " + std::to_string(library.cryptokiVersion.major);
        CK_SLOT_INFO slotInfo{};
        if (allowed(p11->C_GetSlotInfo(slot, &slotInfo), "C_GetSlotInfo") && !(slotInfo.flags & CKF_TOKEN_PRESENT))
            log.fault = "C_GetSlotInfo: no token";
        CK_TOKEN_INFO info{};
        if (allowed(p11->C_GetTokenInfo(slot, &info), "C_GetTokenInfo") &&
            memcmp(info.serialNumber, tokens[slot].serialNumber, sizeof(info.serialNumber)) != 0)
            log.fault = "C_GetTokenInfo: another token";
        CK_SESSION_HANDLE session = 0;
        if (!allowed(p11->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session), "C_OpenSession"))
            continue;
        const std::initializer_list<CK_RV> gone = {CKR_SESSION_HANDLE_INVALID, CKR_OPERATION_ACTIVE,
                                                   CKR_OPERATION_NOT_INITIALIZED, CKR_OBJECT_HANDLE_INVALID};
        CK_OBJECT_CLASS certificates = CKO_CERTIFICATE;
        CK_ATTRIBUTE templ{CKA_CLASS, &certificates, sizeof(certificates)};
        if (allowed(p11->C_FindObjectsInit(session, &templ, 1), "C_FindObjectsInit", gone)) {
            CK_OBJECT_HANDLE found[8] = {};
            CK_ULONG n = 0;
            const bool searched = allowed(p11->C_FindObjects(session, found, 8, &n), "C_FindObjects", gone);
            allowed(p11->C_FindObjectsFinal(session), "C_FindObjectsFinal", gone);
            if (searched && n > 0) {
                CK_OBJECT_CLASS objectClass = 0;
                CK_ATTRIBUTE read{CKA_CLASS, &objectClass, sizeof(objectClass)};
                if (allowed(p11->C_GetAttributeValue(session, found[0], &read, 1), "C_GetAttributeValue", gone) &&
                    objectClass != CKO_CERTIFICATE)
                    log.fault = "C_GetAttributeValue: class " + hex(objectClass);
            }
        }
        allowed(p11->C_CloseSession(session), "C_CloseSession", {CKR_SESSION_HANDLE_INVALID});
    }
}

TEST_P(ModuleStress, EightThreadsSignSearchAndReadOnFourSessions) {
    StressBed p11(GetParam());
    ASSERT_EQ(initialize(p11), CKR_OK);
    StressRun run(p11);
    ASSERT_NO_FATAL_FAILURE(run.prepare());
    run.run();
    run.finalCheck();
    EXPECT_EQ(p11.end(), CKR_OK);
    // The keep-alive threads ran beside the calls.
    const std::string trace = p11.trace();
    EXPECT_NE(trace.find("started polling thread for pcsc reader"), std::string::npos);
    EXPECT_NE(trace.find("stop polling thread for pcsc reader"), std::string::npos);
}

// C_Finalize and C_Initialize again and again while six threads call the module: no call
// sees a library that is being built or deleted, none crashes or hangs, and the library
// of the last C_Initialize works as a new one (login, signatures).
TEST_P(ModuleStress, FinalizeAndInitializeWhileThreadsCall) {
    StressBed p11(GetParam());
    ASSERT_EQ(initialize(p11), CKR_OK);
    CK_TOKEN_INFO tokens[2] = {};
    ASSERT_EQ(p11->C_GetTokenInfo(0, &tokens[0]), CKR_OK);
    ASSERT_EQ(p11->C_GetTokenInfo(1, &tokens[1]), CKR_OK);
    constexpr int CALLERS = 6;
    std::vector<CallerLog> logs(CALLERS);
    std::atomic<bool> stop{false};
    {
        Watchdog watchdog(600);
        std::vector<std::thread> threads;
        for (int i = 0; i < CALLERS; ++i)
            threads.emplace_back([&, i] { callAround(p11.list(), i, tokens, stop, logs[static_cast<size_t>(i)]); });
        const int cycles = std::max(3, rounds() / 2);
        for (int c = 0; c < cycles; ++c) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            EXPECT_EQ(p11->C_Finalize(nullptr), CKR_OK) << "cycle " << c;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_EQ(initialize(p11), CKR_OK) << "cycle " << c;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        stop.store(true);
        for (auto& t : threads)
            t.join();
    }
    int ok = 0, notInitialized = 0;
    for (int i = 0; i < CALLERS; ++i) {
        const CallerLog& log = logs[static_cast<size_t>(i)];
        EXPECT_EQ(log.fault, "") << "thread " << i;
        ok += log.ok;
        notInitialized += log.notInitialized;
    }
    std::printf("%d calls answered, %d while not initialised\n", ok, notInitialized);
    EXPECT_GT(ok, 0);
    EXPECT_GT(notInitialized, 0);

    // The last library from scratch: sessions, login and a signature on each.
    StressRun run(p11);
    ASSERT_NO_FATAL_FAILURE(run.prepare());
    run.finalCheck();
    EXPECT_EQ(p11.end(), CKR_OK);
}

// `Synchron` "No" (the calls of different threads meet inside the module) and "Yes"
// (the API lock serialises every call).
INSTANTIATE_TEST_SUITE_P(Synchron, ModuleStress, ::testing::Values("No", "Yes"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
