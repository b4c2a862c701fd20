/*
 * Implements the token base. Object handles come from one module-wide atomic counter. Objects live
 * in a map ordered by handle, so a cursor walks them in ascending order. The session counts are
 * kept inside the token information itself. Random bytes come from the module's own OpenSSL
 * library context. Each destructor run raises a global count that callers can compare to notice
 * that a token went away.
 */
#include "slots/pkcs11_token.h"

#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>

#include "objects/pkcs11_object.h"
#include "support/buffer.h"
#include "support/crypto_context.h"
#include "support/trace.h"

namespace {

// Trace level that dump checks before it writes its object listing.
constexpr int LEVEL = 4;

// The next object handle for all tokens of the module. It only grows, so a handle
// names one object at most while the module is loaded; 0 is never handed out.
std::atomic<uint32_t> g_nextObjectHandle{1};
// Instance numbers start at 1 and only grow; relaxed ordering is enough because fetch_add alone
// makes each number unique.
std::atomic<uint64_t> g_nextTokenInstance{1};
std::atomic<uint64_t> g_deletedTokens{0};

// Takes the next handle, or 0 once the last one has been handed out.
uint32_t takeObjectHandle() {
    uint32_t handle = g_nextObjectHandle.load(std::memory_order_relaxed);
    // Retries when another thread took the handle first. The last handle is 0xFFFFFFFF: its
    // increment wraps the counter to 0, and from then on every call returns 0.
    do {
        if (handle == 0) return 0;
    } while (!g_nextObjectHandle.compare_exchange_weak(handle, handle + 1, std::memory_order_relaxed));
    return handle;
}

}  // namespace

void padTokenText(CK_UTF8CHAR* field, size_t size, const char* text) {
    std::memset(field, ' ', size);
    // The copy length is bounded by size, so a longer text is cut and a shorter one keeps the
    // blanks after it; no terminating zero is written.
    if (text != nullptr) std::memcpy(field, text, std::min(size, std::strlen(text)));
}

PKCS11Token::PKCS11Token() : m_instanceNumber(g_nextTokenInstance.fetch_add(1, std::memory_order_relaxed)) {
    // Zeroing starts both session counts at 0; setTokenInfo leaves them as they are.
    std::memset(&m_tokenInfo, 0, sizeof(m_tokenInfo));
}

void PKCS11Token::setTokenInfo(const char* label, const char* model, const char* serialNumber, CK_FLAGS flags,
                               CK_ULONG maxPinLength, CK_ULONG minPinLength) {
    CK_TOKEN_INFO& info = m_tokenInfo;
    padTokenText(info.label, sizeof(info.label), label);
    padTokenText(info.manufacturerID, sizeof(info.manufacturerID), "Kolmara");
    padTokenText(info.model, sizeof(info.model), model);
    padTokenText(info.serialNumber, sizeof(info.serialNumber), serialNumber);
    info.flags = flags;
    info.ulMaxPinLen = maxPinLength;
    info.ulMinPinLen = minPinLength;
    info.ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
    info.ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
    info.ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
    info.ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
    info.hardwareVersion = {1, 0};
    info.firmwareVersion = {1, 0};
    padTokenText(info.utcTime, sizeof(info.utcTime), "");
}

PKCS11Token::~PKCS11Token() {
    g_deletedTokens.fetch_add(1, std::memory_order_relaxed);
    m_mechanisms.clear();
    m_objects.clear();
}

uint64_t PKCS11Token::deletedCount() {
    return g_deletedTokens.load(std::memory_order_relaxed);
}

uint32_t PKCS11Token::isCard(CPKCS11SCard*) { return TOKEN_NOT_PRESENT; }

void PKCS11Token::dump() {
    if (!objectTraceWanted(LEVEL)) return;
    for (const auto& [handle, object] : m_objects) {
        logTracef(this, "dump", LEVEL, 0, "Object Handle: 0x%x.\n", static_cast<unsigned>(handle));
        if (object) object->dump();
    }
}

uint32_t PKCS11Token::generateRandom(CBuffer& buffer) {
    static const char* const M = "generateRandom";
    // The buffer's current size decides how many bytes are made; a size of 0 skips the generator
    // and returns 0.
    const size_t wanted = buffer.size();
    std::vector<uint8_t> bytes;
    try {
        // The bytes are made in a separate vector first, so that on failure the caller's buffer
        // keeps its content.
        bytes.resize(wanted);
    } catch (const std::bad_alloc&) {
        logTrace(this, M, "out of memory.\n", 0, 0);
        return TOKEN_RANDOM_FAILED;
    }
    if (wanted > 0) {
        // The module's context has a generator of its own, seeded from the system's
        // entropy source when first used; the application's generator is left alone.
        OSSL_LIB_CTX* context = moduleCryptoContext();
        if (context == nullptr || RAND_bytes_ex(context, bytes.data(), wanted, 0) != 1) {
            logTrace(this, M, "random generator failed.\n", 0, 0);
            return TOKEN_RANDOM_FAILED;
        }
    }
    buffer.assign(bytes.data(), bytes.size());
    // The local copy is wiped after it went to the buffer, so the random bytes do not stay behind
    // in freed memory.
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return 0;
}

CK_RV PKCS11Token::login(const CK_UTF8CHAR*, CK_ULONG) { return CKR_FUNCTION_NOT_SUPPORTED; }

CK_RV PKCS11Token::logout() { return CKR_OK; }

uint32_t PKCS11Token::addObject(std::unique_ptr<PKCS11Object> object) {
    const uint32_t handle = takeObjectHandle();
    // When the handles are used up, the parameter still owns the object and deletes it as this
    // method returns.
    if (handle == 0) {
        logTrace(this, "addObject", "no object handle left.\n", 0, 0);
        return 0;
    }
    // Each handle is taken only once, so emplace always inserts here.
    m_objects.emplace(handle, std::move(object));
    return handle;
}

PKCS11Object* PKCS11Token::findObject(uint32_t handle) const {
    auto it = m_objects.find(handle);
    return it == m_objects.end() ? nullptr : it->second.get();
}

int PKCS11Token::destroyObject(uint32_t handle) {
    auto it = m_objects.find(handle);
    if (it == m_objects.end()) return 1;
    // Out of the table before the object goes, so that nothing reaches it meanwhile.
    std::unique_ptr<PKCS11Object> object = std::move(it->second);
    m_objects.erase(it);
    return 0;
}

TokenObjectEntry PKCS11Token::next(TokenObjectCursor& cursor) const {
    // A position above the largest uint32_t means the walk already passed handle 0xFFFFFFFF; the
    // 64-bit cursor keeps position + 1 from wrapping to 0.
    if (cursor.position > std::numeric_limits<uint32_t>::max()) return {0, nullptr};
    // lower_bound finds the first handle at or after the cursor, so objects added below it are not
    // seen and destroyed ones are absent; e.g. handles {3, 5} with position 4 give 5 and move the
    // position to 6.
    for (auto it = m_objects.lower_bound(static_cast<uint32_t>(cursor.position)); it != m_objects.end(); ++it) {
        cursor.position = uint64_t{it->first} + 1;
        // A null object's handle is passed over, with the cursor already moved past it.
        if (it->second) return {it->first, it->second.get()};
    }
    return {0, nullptr};
}

void PKCS11Token::addMechanism(CK_MECHANISM_TYPE type, const CK_MECHANISM_INFO& info) {
    m_mechanisms.push_back({type, info});
}

bool PKCS11Token::mechanism(size_t index, TokenMechanism* entry) const {
    if (entry == nullptr || index >= m_mechanisms.size()) return false;
    *entry = m_mechanisms[index];
    return true;
}

void PKCS11Token::addSession(bool readWrite) {
    ++m_tokenInfo.ulSessionCount;
    if (readWrite) ++m_tokenInfo.ulRwSessionCount;
}

void PKCS11Token::removeSession(bool readWrite) {
    // Neither count drops below 0, so an unmatched removal leaves it at 0.
    if (m_tokenInfo.ulSessionCount > 0) --m_tokenInfo.ulSessionCount;
    if (readWrite && m_tokenInfo.ulRwSessionCount > 0) --m_tokenInfo.ulRwSessionCount;
}
