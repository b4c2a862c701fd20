// tesmar-card-client: one application on the shared card, for the tests that run several
// processes against one card at once. Each run loads the built module (dlopen) like any
// application, or talks plain PC/SC, and reports on standard output; the exit code is 0
// only when everything it did succeeded.
//
//   sign ROUNDS PIN      C_Login with PIN, then ROUNDS signatures with the card PIN key
//                        (SK.CH.EKEY, RSA), each checked with OpenSSL against C.CH.EKEY
//   sign-pinpad ROUNDS PIN
//                        C_Login with PIN, then ROUNDS signatures with the signature key
//                        (SK.CH.SIG, ECDSA), its PIN typed on the reader's PIN pad
//   churn STOPFILE       C_Initialize, C_GetTokenInfo, C_Finalize until STOPFILE exists
//   hold READER MS       holds READER's card in a PC/SC transaction for MS milliseconds;
//                        prints "held" once it has it
#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <unistd.h>
#include <winscard.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cryptoki/cryptoki.h"
#include "signature_checks.h"

namespace {

using signature_checks::Bytes;

const Bytes SHA256_PREFIX = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                             0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

Bytes sha256(const std::string& text) {
    Bytes out(SHA256_DIGEST_LENGTH);
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out.data());
    return out;
}

int fail(const char* what, CK_RV rv) {
    std::printf("FAIL %s: 0x%lx\n", what, static_cast<unsigned long>(rv));
    return 1;
}

class Module {
public:
    Module() {
        m_handle = dlopen(TESMAR_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        if (m_handle == nullptr) return;
        auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(m_handle, "C_GetFunctionList"));
        if (getList != nullptr) getList(&m_list);
    }
    ~Module() {
        if (m_handle != nullptr) dlclose(m_handle);
    }
    CK_FUNCTION_LIST_PTR operator->() const { return m_list; }
    bool loaded() const { return m_list != nullptr; }

private:
    void* m_handle = nullptr;
    CK_FUNCTION_LIST_PTR m_list = nullptr;
};

// The first slot with a token.
CK_RV firstTokenSlot(const Module& p11, CK_SLOT_ID* slot) {
    CK_SLOT_ID slots[8];
    CK_ULONG count = 8;
    const CK_RV rv = p11->C_GetSlotList(CK_TRUE, slots, &count);
    if (rv != CKR_OK) return rv;
    if (count == 0) return CKR_TOKEN_NOT_PRESENT;
    *slot = slots[0];
    return CKR_OK;
}

CK_RV findByLabel(const Module& p11, CK_SESSION_HANDLE session, const char* label, CK_OBJECT_HANDLE* object) {
    CK_ATTRIBUTE templ{CKA_LABEL, const_cast<char*>(label), static_cast<CK_ULONG>(std::strlen(label))};
    CK_RV rv = p11->C_FindObjectsInit(session, &templ, 1);
    if (rv != CKR_OK) return rv;
    CK_ULONG count = 0;
    rv = p11->C_FindObjects(session, object, 1, &count);
    p11->C_FindObjectsFinal(session);
    if (rv == CKR_OK && count != 1) rv = CKR_OBJECT_HANDLE_INVALID;
    return rv;
}

CK_RV readValue(const Module& p11, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, Bytes* value) {
    CK_ATTRIBUTE attribute{CKA_VALUE, nullptr, 0};
    CK_RV rv = p11->C_GetAttributeValue(session, object, &attribute, 1);
    if (rv != CKR_OK) return rv;
    value->assign(attribute.ulValueLen, 0);
    attribute.pValue = value->data();
    return p11->C_GetAttributeValue(session, object, &attribute, 1);
}

// Signs ROUNDS messages after C_Login; `pinpad`: with the signature key (ECDSA, PIN on
// the PIN pad), else with the card PIN key (RSA over a SHA-256 DigestInfo).
int sign(int rounds, const std::string& pin, bool pinpad) {
    Module p11;
    if (!p11.loaded()) return fail("load", CKR_GENERAL_ERROR);
    CK_RV rv = p11->C_Initialize(nullptr);
    if (rv != CKR_OK) return fail("C_Initialize", rv);
    CK_SLOT_ID slot = 0;
    CK_SESSION_HANDLE session = 0;
    if ((rv = firstTokenSlot(p11, &slot)) != CKR_OK) return fail("C_GetSlotList", rv);
    if ((rv = p11->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session)) != CKR_OK)
        return fail("C_OpenSession", rv);
    rv = p11->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin.data())),
                      pin.size());
    if (rv != CKR_OK) return fail("C_Login", rv);
    CK_OBJECT_HANDLE key = 0, certificate = 0;
    if ((rv = findByLabel(p11, session, pinpad ? "SK.CH.SIG" : "SK.CH.EKEY", &key)) != CKR_OK)
        return fail("find key", rv);
    if ((rv = findByLabel(p11, session, pinpad ? "C.CH.SIG" : "C.CH.EKEY", &certificate)) != CKR_OK)
        return fail("find certificate", rv);
    Bytes der;
    if ((rv = readValue(p11, session, certificate, &der)) != CKR_OK) return fail("certificate value", rv);
    const signature_checks::PkeyPtr publicKey = signature_checks::publicKeyOf(der);
    if (!publicKey) return fail("certificate parse", CKR_GENERAL_ERROR);

    int good = 0;
    for (int round = 0; round < rounds; ++round) {
        const Bytes hash = sha256("process " + std::to_string(getpid()) + " round " + std::to_string(round));
        Bytes data = hash;
        if (!pinpad) data.insert(data.begin(), SHA256_PREFIX.begin(), SHA256_PREFIX.end());
        CK_MECHANISM mechanism{pinpad ? CKM_ECDSA : CKM_RSA_PKCS, nullptr, 0};
        Bytes signature(512);
        CK_ULONG length = signature.size();
        rv = p11->C_SignInit(session, &mechanism, key);
        if (rv == CKR_OK) rv = p11->C_Sign(session, data.data(), data.size(), signature.data(), &length);
        if (rv != CKR_OK) {
            std::printf("FAIL round %d: 0x%lx\n", round, static_cast<unsigned long>(rv));
            continue;
        }
        signature.resize(length);
        const bool valid = pinpad ? signature_checks::ecdsaValid(publicKey.get(), hash, signature)
                                  : signature_checks::rsaPayload(publicKey.get(), signature) == data;
        if (!valid) {
            std::printf("FAIL round %d: signature does not verify\n", round);
            continue;
        }
        ++good;
    }
    rv = p11->C_Logout(session);
    if (rv != CKR_OK) std::printf("FAIL C_Logout: 0x%lx\n", static_cast<unsigned long>(rv));
    const CK_RV finalized = p11->C_Finalize(nullptr);
    std::printf("signed %d of %d\n", good, rounds);
    return good == rounds && rv == CKR_OK && finalized == CKR_OK ? 0 : 1;
}

// Starts and ends the library over and over, asking for the token each time, like an
// application that probes the card now and then.
int churn(const std::string& stopFile) {
    int loops = 0, failures = 0;
    while (access(stopFile.c_str(), F_OK) != 0) {
        Module p11;
        if (!p11.loaded()) return fail("load", CKR_GENERAL_ERROR);
        CK_RV rv = p11->C_Initialize(nullptr);
        CK_SLOT_ID slot = 0;
        if (rv == CKR_OK) rv = firstTokenSlot(p11, &slot);
        CK_TOKEN_INFO info{};
        if (rv == CKR_OK) rv = p11->C_GetTokenInfo(slot, &info);
        if (rv != CKR_OK) {
            std::printf("FAIL loop %d: 0x%lx\n", loops, static_cast<unsigned long>(rv));
            ++failures;
        }
        p11->C_Finalize(nullptr);
        ++loops;
    }
    std::printf("loops %d failures %d\n", loops, failures);
    return failures == 0 && loops > 0 ? 0 : 1;
}

int hold(const std::string& reader, int ms) {
    SCARDCONTEXT context = 0;
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    LONG rc = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
    if (rc == SCARD_S_SUCCESS)
        rc = SCardConnect(context, reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &card, &protocol);
    if (rc == SCARD_S_SUCCESS) rc = SCardBeginTransaction(card);
    if (rc != SCARD_S_SUCCESS) {
        std::printf("FAIL PC/SC: 0x%lx\n", static_cast<unsigned long>(rc));
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    SCardEndTransaction(card, SCARD_LEAVE_CARD);
    SCardDisconnect(card, SCARD_LEAVE_CARD);
    SCardReleaseContext(context);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() == 3 && a[0] == "sign") return sign(std::atoi(a[1].c_str()), a[2], false);
    if (a.size() == 3 && a[0] == "sign-pinpad") return sign(std::atoi(a[1].c_str()), a[2], true);
    if (a.size() == 2 && a[0] == "churn") return churn(a[1]);
    if (a.size() == 3 && a[0] == "hold") return hold(a[1], std::atoi(a[2].c_str()));
    std::fprintf(stderr, "usage: tesmar-card-client sign|sign-pinpad ROUNDS PIN | churn STOPFILE | hold READER MS\n");
    return 2;
}
