// Helpers of the live card-type tests: a pcscd with one virtual reader, the module's reader
// factory reading a machine hive that names "Tesmar Virtual Reader*", the reader connected
// to the inserted card and the card object its connect built; OpenSSL checks of the
// signatures against certificates read through that card object.
#pragma once

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <stdlib.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "card/card_types.h"
#include "card/scard_tesmar_cos.h"
#include "cardsim/dialect_profiles.h"
#include "cardtypes_test_util.h"
#include "live_testbed.h"
#include "platform/window_script.h"
#include "reader/pkcs11_reader.h"
#include "reader/reader_factory.h"
#include "reader/reader_settings.h"
#include "support/konfigurator.h"
#include "support/report.h"
#include "support/trace.h"

namespace live {

namespace d = cardsim::dialect;

// What a test needs to know of one of the two full card types.
struct Dialect {
    const char* name;  // live-testbed card type
    int32_t type;
    int32_t subType;
    PinDescriptor signaturePin;
    PinDescriptor cardPin;
    std::string signatureDigits;
    std::string cardDigits;
    std::string pukDigits;
    Bytes cardNumber;
};

inline const Dialect DIALECTS[] = {
    {"cardos", TESMAR_COS, 0, cosSignaturePin(), cosCardPin(), d::CARDOS_SIGNATURE_PIN_DIGITS,
     d::CARDOS_CARD_PIN_DIGITS, d::CARDOS_PUK_DIGITS, d::CARDOS_CARD_NUMBER},
    {"acosid", TESMAR_ACOSID, 1, acosSignaturePin(), acosCardPin(), d::ACOSID_SIGNATURE_PIN_DIGITS,
     d::ACOSID_CARD_PIN_DIGITS, d::ACOSID_PUK_DIGITS, d::ACOSID_CARD_NUMBER},
};

inline void PrintTo(const Dialect& dialect, std::ostream* os) { *os << dialect.name; }

// Machine hive: Reader0 names every virtual reader; `extra` adds client values (e.g.
// the automatic PIN), `secure` marks the reader as one with a PIN pad and
// `readerValues` adds values to the reader entry (e.g. its share mode). The trace goes
// at full level to "live*" in `traceFolder`.
inline std::string machineHive(const std::string& extra, const std::string& traceFolder, bool secure = false,
                               const std::string& readerValues = "") {
    return MACHINE_CLIENT + extra + MACHINE_TRACE + "\"LogLevel\"=dword:00000080\n\"Filename\"=\"" + traceFolder +
           "/live.log\"\n" +
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kolmara GmbH\\Tesmar Client\\Reader0]\n"
           "\"Reader\"=\"PCSC Reader\"\n\"ReaderName\"=\"Tesmar Virtual Reader*\"\n" +
           (secure ? "\"isSecure\"=\"Yes\"\n" : "") + readerValues;
}

inline std::string autoPinValues(const std::string& digits) {
    return "\"AutoPinEntry\"=\"YES\"\n\"AutoPinValue\"=\"" + digits + "\"\n";
}

// A card of `type` in the first virtual reader, reached through the module's reader
// factory; `card` is the object the reader's connect created. With `pinpadKeys` the
// reader is configured as secure and gets a PIN pad with all features before the card
// goes in, on which those keys will be typed. `beforeConnect` runs after the insertion,
// before the reader connects (to arm faults). `readerValues` go into the reader entry.
class LiveCard {
public:
    explicit LiveCard(const std::string& type, const std::string& pinpadKeys = "",
                      const std::function<void(LiveTestbed&)>& beforeConnect = {},
                      const std::string& readerValues = "")
        : m_bed(1), m_secure(!pinpadKeys.empty()), m_readerValues(readerValues) {
        setMachine("");
        if (m_secure) m_bed.pinpad(0, pinpadKeys);
        m_bed.insert(0, type);
        if (beforeConnect) beforeConnect(m_bed);
        m_factory = std::make_unique<CPKCS11ReaderFactory>(nullptr);
        if (m_factory->NumberOfReaders() != 1) return;
        m_reader = m_factory->get(0);
        if (m_reader->connect(nullptr) != CARD_OK) return;
        m_card = dynamic_cast<CPKCS11SCard*>(m_reader->getCard());
    }
    ~LiveCard() {
        if (m_reader != nullptr) m_reader->disconnect();
        m_factory.reset();
        ReaderSettings::destroy();
        destroyKonfigurator();
    }
    LiveCard(const LiveCard&) = delete;
    LiveCard& operator=(const LiveCard&) = delete;

    LiveTestbed& bed() { return m_bed; }
    const std::string& folder() const { return m_hives.folder(); }
    CPKCS11Reader* reader() const { return m_reader; }
    CPKCS11SCard* card() const { return m_card; }

    // Rewrites the client values of the machine hive (the Reader0 entry stays).
    void setMachine(const std::string& extra) {
        m_hives.writeMachine(machineHive(extra, m_hives.folder(), m_secure, m_readerValues));
        destroyKonfigurator();
    }

    // The process's trace so far.
    std::string trace() const {
        constructReport()->flush();
        return readFile(findSingleFile(m_hives.folder(), "live"));
    }

    // A certificate file read through the card object.
    CBuffer readCertificate(const CAID& application, uint16_t fid) {
        const uint8_t id[2] = {static_cast<uint8_t>(fid >> 8), static_cast<uint8_t>(fid)};
        CBuffer der;
        EXPECT_GT(m_card->readFile(application, CFID(id), der), 0);
        return der;
    }

private:
    LiveTestbed m_bed;
    bool m_secure;
    std::string m_readerValues;
    TempHives m_hives;
    std::unique_ptr<CPKCS11ReaderFactory> m_factory;
    CPKCS11Reader* m_reader = nullptr;
    CPKCS11SCard* m_card = nullptr;
};

// Points the scripted presenter at `text` (a dialog script in the card's folder) until
// clearDialogScript().
inline void useDialogScript(const LiveCard& live, const std::string& text) {
    const std::string path = live.folder() + "/dialog.script";
    std::ofstream(path) << text;
    setenv("TESMAR_DIALOG_SCRIPT", path.c_str(), 1);
    platform::resetDialogScript();
}
inline void clearDialogScript() {
    unsetenv("TESMAR_DIALOG_SCRIPT");
    platform::resetDialogScript();
}

// Lower-case copy, for searching hexadecimal text written in either case.
inline std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

inline PkeyPtr publicKeyOf(const CBuffer& der) {
    const unsigned char* p = der.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    EVP_PKEY* key = cert != nullptr ? X509_get_pubkey(cert) : nullptr;
    X509_free(cert);
    return PkeyPtr(key, EVP_PKEY_free);
}

inline Bytes digest(const EVP_MD* md, const Bytes& message) {
    Bytes out(static_cast<size_t>(EVP_MD_get_size(md)));
    unsigned int length = 0;
    EVP_Digest(message.data(), message.size(), out.data(), &length, md, nullptr);
    return out;
}

inline Bytes randomBytes(size_t n) {
    Bytes b(n);
    RAND_bytes(b.data(), static_cast<int>(n));
    return b;
}

// ECDSA over `hash` with the card's plain r || s.
inline bool ecdsaValid(EVP_PKEY* key, const Bytes& hash, const CBuffer& signature) {
    if (signature.size() != 64) return false;
    ECDSA_SIG* sig = ECDSA_SIG_new();
    ECDSA_SIG_set0(sig, BN_bin2bn(signature.data(), 32, nullptr), BN_bin2bn(signature.data() + 32, 32, nullptr));
    unsigned char* der = nullptr;
    const int derLength = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    const bool ok = derLength > 0 && ctx != nullptr && EVP_PKEY_verify_init(ctx) == 1 &&
                    EVP_PKEY_verify(ctx, der, static_cast<size_t>(derLength), hash.data(), hash.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    OPENSSL_free(der);
    return ok;
}

// RSA PKCS #1 v1.5: with `md` a signature over the DigestInfo of `hash`; without, the
// padded block must recover to exactly `hash` (raw input).
inline bool rsaValid(EVP_PKEY* key, const EVP_MD* md, const Bytes& hash, const CBuffer& signature) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    bool ok = false;
    if (ctx != nullptr && md != nullptr) {
        ok = EVP_PKEY_verify_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
             EVP_PKEY_CTX_set_signature_md(ctx, md) == 1 &&
             EVP_PKEY_verify(ctx, signature.data(), signature.size(), hash.data(), hash.size()) == 1;
    } else if (ctx != nullptr) {
        Bytes recovered(512);
        size_t length = recovered.size();
        ok = EVP_PKEY_verify_recover_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
             EVP_PKEY_verify_recover(ctx, recovered.data(), &length, signature.data(), signature.size()) == 1 &&
             Bytes(recovered.begin(), recovered.begin() + static_cast<std::ptrdiff_t>(length)) == hash;
    }
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

}  // namespace live
