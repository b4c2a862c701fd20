// Card certificates against the simulated CardOS and ACOS-ID cards in the in-process
// reader: lazy reads with and without CacheCertificates (READ BINARY counted in the
// simulator's log), derived values against OpenSSL's command line, odd certificate files,
// the size limit before any command, and a written certificate read back from the card.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "card/card_types.h"
#include "card/scard_factory.h"
#include "card/scard_tesmar_cos.h"
#include "cardsim/card_simulator.h"
#include "cardsim/dialect_profiles.h"
#include "cardtypes_test_util.h"
#include "inproc/inproc_link.h"
#include "inproc/inproc_reader.h"
#include "objects/certificate_attributes.h"
#include "objects/pkcs11_scard_certificate.h"
#include "objects_cert_fixtures.h"
#include "objects_test_util.h"

namespace {

namespace d = cardsim::dialect;

// Tests PKCS11SCardCertificate against a CardSimulator loaded with a CardOS or ACOS-ID profile
// from the shared TestPki. The card is reached through CInprocLink and CInprocReader, and
// CPKCS11SCardFactory recognises it from its ATR. CardRig builds that chain and hands out the
// GewSig encryption certificate object with a 2000-byte size limit, while cardosWith() and
// certificateOfSize() put chosen content on the card or make certificates of exact sizes. Reads
// are checked against OpenSSL's view of the same DER and counted in the simulator's command log,
// and writes are checked by reading the simulated file back and by the PIN requests and commands
// they cause. Trace text is compared from a remembered offset, so each case sees only its own
// output.
const cardsim::TestPki& pki() { return cardsim::TestPki::shared(); }

// Each path names the dedicated file first, then the elementary file.
const std::vector<uint16_t> ENCRYPTION_CERT_PATH{d::DF_GEWSIG, d::EF_ENCRYPTION_CERT};
const std::vector<uint16_t> SIGNATURE_CERT_PATH{d::DF_SICSIG, d::EF_SIGNATURE_CERT};
// Size limit given to each certificate object; writes above it are refused before any command is
// sent.
constexpr size_t SLOT_SIZE = 2000;

CFID fid(uint16_t id) {
    // Big-endian, so 0x1234 becomes {0x12, 0x34}.
    const uint8_t bytes[2] = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
    return CFID(bytes);
}


// A simulated card recognised by the card factory, in the in-process reader.
struct CardRig {
    // sim is declared before link and reader, and members are built in declaration order, so sim
    // exists before both of them take it.
    explicit CardRig(cardsim::CardProfile profile) : sim(std::move(profile)), link(sim), reader(sim) {
        // The factory picks the card type from the simulator's ATR and may give nullptr, which the
        // tests assert against.
        card = CPKCS11SCardFactory::instance().getSCard(CBuffer(sim.atr()), &link, &reader);
        // The reader needs the card pointer, which exists only after getSCard().
        reader.card = card.get();
    }
    // The encryption certificate "C.CH.EKEY" of GewSig, with or without the card PIN as
    // write descriptor.
    std::unique_ptr<PKCS11SCardCertificate> encryptionCertificate(bool writable = true, bool visible = true) {
        // The card PIN descriptor allows writes; an empty PinDescriptor makes a write fail with
        // the invalid-descriptor trace.
        return std::make_unique<PKCS11SCardCertificate>("C.CH.EKEY", visible, false,
                                                        writable ? cosCardPin() : PinDescriptor{},
                                                        fid(d::EF_ENCRYPTION_CERT), cos_card::gewSig(), card.get(),
                                                        SLOT_SIZE);
    }
    // Reads of the certificate from its start (READ BINARY at offset 0).
    int certificateReads() const {
        int n = 0;
        for (const auto& entry : sim.log()) n += entry.command.rfind("00B00000", 0) == 0 ? 1 : 0;
        return n;
    }

    cardsim::CardSimulator sim;
    CInprocLink link;
    CInprocReader reader;
    std::unique_ptr<CPKCS11SCard> card;
};

cardsim::CardProfile cardosWith(const std::vector<uint16_t>& path, const CertBytes& content, size_t size = 0) {
    cardsim::CardProfile profile = cardsim::cardosProfile(pki());
    // A failed replacement is reported without stopping the test.
    EXPECT_TRUE(cardsim::replaceFileContent(profile, path, content, size));
    return profile;
}

// A certificate of exactly `size` DER bytes, with an e-mail address, signed with RSA (fixed
// signature length) so that the name can be padded to the size.
CertBytes certificateOfSize(size_t size, const char* mail = "holder@example.org") {
    // The subject key and the signer are the same every time, so only the padded DNS name changes
    // the size.
    auto make = [&](size_t pad) {
        CertSpec spec;
        spec.subjectAltName = std::string("email:") + mail + ",DNS:" + std::string(pad, 'h') + ".example.org";
        return makeCertificate(spec, pki().encryptionKey.get(), pki().encryptionKey.get());
    };
    // Size with a one-character pad, the smallest one the search uses.
    const size_t base = make(1).size();
    // The size grows by one per padding byte, and by more where length fields grow.
    for (size_t pad = size > base + 24 ? size - base - 24 : 1; pad < size; ++pad) {
        CertBytes der = make(pad);
        if (der.size() == size) return der;
        // A size skipped when a length field grew cannot be reached by more padding, so the search
        // stops.
        if (der.size() > size) break;
    }
    ADD_FAILURE() << "no certificate of " << size << " bytes";
    return {};
}

class CacheSetting : public ::testing::TestWithParam<std::pair<const char*, int>> {
protected:
    // Clears the machine values so that the cache setting does not reach later tests.
    void TearDown() override { setObjectsMachineValues(""); }
};

TEST_P(CacheSetting, TwoValueRequestsReadTheCardOnceOnlyWhenCached) {
    // The setting, and the expected count of READ BINARY commands at offset 0.
    const auto& [setting, reads] = GetParam();
    setObjectsMachineValues(std::string("\"CacheCertificates\"=\"") + setting + "\"\n");
    CardRig rig(cardsim::cardosProfile(pki()));
    ASSERT_NE(rig.card, nullptr);
    auto cert = rig.encryptionCertificate();
    // Cleared after the object is built, so only the reads caused by the two get() calls are
    // counted.
    rig.sim.clearLog();
    EXPECT_EQ(valueOf(cert->get(CKA_VALUE)), pki().encryptionCertificate);
    EXPECT_EQ(valueOf(cert->get(CKA_VALUE)), pki().encryptionCertificate);
    EXPECT_EQ(rig.certificateReads(), reads) << setting;
}

// YES in either case caches the certificate; an empty or other value reads the card again on each
// request.
INSTANTIATE_TEST_SUITE_P(Certificates, CacheSetting,
                         ::testing::Values(std::make_pair("YES", 1), std::make_pair("yes", 1),
                                           std::make_pair("", 2), std::make_pair("No", 2)));

TEST(CardCertificate, AttributesFromTheCardMatchOpenSsl) {
    // The same checks run on both card dialects.
    for (auto profile : {cardsim::cardosProfile, cardsim::acosidProfile}) {
        CardRig rig(profile(pki()));
        ASSERT_NE(rig.card, nullptr);
        struct Case {
            const char* label;
            uint16_t file;
            CAID application;
            const CertBytes& der;
        } cases[] = {
            {"C.CH.SIG", d::EF_SIGNATURE_CERT, cos_card::sicSig(), pki().signatureCertificate},
            {"C.CH.EKEY", d::EF_ENCRYPTION_CERT, cos_card::gewSig(), pki().encryptionCertificate},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.label);
            // Built not visible and without a write descriptor.
            PKCS11SCardCertificate cert(c.label, false, false, PinDescriptor{}, fid(c.file), c.application,
                                        rig.card.get(), SLOT_SIZE);
            std::vector<CK_ATTRIBUTE_TYPE> types;
            cert.first();
            while (CK_ATTRIBUTE* e = cert.next()) types.push_back(e->type);
            // The order in which first() and next() return the attributes.
            const std::vector<CK_ATTRIBUTE_TYPE> expected{
                CKA_CLASS, CKA_TOKEN, CKA_PRIVATE, CKA_MODIFIABLE, CKA_LABEL,  CKA_CERTIFICATE_TYPE,
                CKA_VALUE, CKA_SUBJECT, CKA_ID,  CKA_ISSUER,     CKA_SERIAL_NUMBER, CKA_NSS_EMAIL};
            EXPECT_EQ(types, expected);
            EXPECT_EQ(valueOf(cert.get(CKA_CLASS)), valueOf(cert.get(CKA_CLASS)));
            // An object made not visible reports CKO_HIDDEN_CERTIFICATE; the visible one at the
            // end reports CKO_CERTIFICATE.
            EXPECT_EQ(*static_cast<const CK_OBJECT_CLASS*>(cert.get(CKA_CLASS)->pValue), CKO_HIDDEN_CERTIFICATE);
            EXPECT_EQ(textOf(cert.get(CKA_LABEL)), c.label);
            const OpenSslView view = opensslView(c.der);
            // The DER Names and the DER INTEGER as they stand in the certificate.
            EXPECT_EQ(valueOf(cert.get(CKA_SUBJECT)), view.subjectDer);
            EXPECT_EQ(valueOf(cert.get(CKA_ISSUER)), view.issuerDer);
            EXPECT_EQ(valueOf(cert.get(CKA_SERIAL_NUMBER)), view.serialDer);
            // CKA_ID is the SHA-1 of the public key bits as OpenSSL reads them.
            EXPECT_EQ(valueOf(cert.get(CKA_ID)), sha1(view.publicKeyBits));
            EXPECT_EQ(valueOf(cert.get(CKA_VALUE)), c.der);
            // No subject alternative name: the e-mail address stays unknown.
            const CK_ATTRIBUTE* mail = cert.get(CKA_NSS_EMAIL);
            ASSERT_NE(mail, nullptr);
            EXPECT_TRUE(attributeValueUnknown(mail));
        }
    }
    CardRig rig(cardsim::cardosProfile(pki()));
    auto visible = rig.encryptionCertificate(false, true);
    EXPECT_EQ(*static_cast<const CK_OBJECT_CLASS*>(visible->get(CKA_CLASS)->pValue), CKO_CERTIFICATE);
}

// Serial numbers whose DER needs care: a leading 00 before a high bit, two's complement
// for a negative number. Card certificates answer the DER INTEGER, or with the classic
// forms its content bytes alone; the names then are one-line text.
TEST(CardCertificate, SerialNumbersInBothForms) {
    // 0x80 has its high bit set and needs a 00 byte to stay positive. -0x80 fits one byte as 80,
    // while -0x81 needs the two bytes FF 7F.
    const struct {
        const char* serialHex;
        CertBytes der;
    } cases[] = {
        {"1", {0x02, 0x01, 0x01}},
        {"80", {0x02, 0x02, 0x00, 0x80}},
        {"8001020304050607", {0x02, 0x09, 0x00, 0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}},
        {"-5", {0x02, 0x01, 0xFB}},
        {"-80", {0x02, 0x01, 0x80}},
        {"-81", {0x02, 0x02, 0xFF, 0x7F}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serialHex);
        CertSpec spec;
        spec.serialHex = c.serialHex;
        const CertBytes der = makeCertificate(spec, pki().encryptionKey.get(), pki().encryptionKey.get());
        const OpenSslView view = opensslView(der);
        // Confirms that the generated certificate carries the expected DER before the card is
        // used.
        ASSERT_EQ(view.serialDer, c.der);
        CardRig rig(cardosWith(ENCRYPTION_CERT_PATH, der));
        {
            auto cert = rig.encryptionCertificate();
            EXPECT_EQ(valueOf(cert->get(CKA_SERIAL_NUMBER)), c.der);
            EXPECT_EQ(valueOf(cert->get(CKA_SUBJECT)), view.subjectDer);
        }
        // Classic forms stay on until classic goes out of scope at the end of this iteration.
        AnswerFormsForTest classic(classicObjectForms());
        auto cert = rig.encryptionCertificate();
        // Dropping the tag and length bytes turns 02 02 00 80 into 00 80.
        EXPECT_EQ(valueOf(cert->get(CKA_SERIAL_NUMBER)), CertBytes(c.der.begin() + 2, c.der.end()));
        EXPECT_EQ(textOf(cert->get(CKA_SUBJECT)), view.subject);
        EXPECT_EQ(textOf(cert->get(CKA_ISSUER)), view.issuer);
    }
}

TEST(CardCertificate, EmailAddressFromTheSubjectAltName) {
    // 1200 bytes, with the address in the subject alternative name, which fills CKA_NSS_EMAIL.
    const CertBytes der = certificateOfSize(1200, "card.holder@example.org");
    CardRig rig(cardosWith(ENCRYPTION_CERT_PATH, der));
    auto cert = rig.encryptionCertificate();
    EXPECT_EQ(textOf(cert->get(CKA_NSS_EMAIL)), "card.holder@example.org");
    EXPECT_EQ(valueOf(cert->get(CKA_VALUE)), der);
}

TEST(CardCertificate, FilesThatHoldNoCertificateGiveNoValue) {
    const CertBytes& real = pki().encryptionCertificate;
    // 30 81 7C plus 124 zero bytes make a consistent 127-byte file in the one-byte long length
    // form, and it is refused as invalid.
    CertBytes shortForm{0x30, 0x81, 0x7C};
    shortForm.resize(0x7F, 0x00);
    // 30 83: three length bytes (64 KB and more) are refused like the short form.
    CertBytes threeBytes{0x30, 0x83, 0x00, 0x01, 0x00};
    // The real content, from after its own four header bytes, follows a five-byte header.
    threeBytes.insert(threeBytes.end(), real.begin() + 4, real.end());
    // Only the two unusual length forms trace Certificate invalid.; every case traces the
    // unsuccessful read.
    struct Case {
        const char* name;
        CertBytes content;
        bool invalidTrace;
    } cases[] = {
        {"30 81", shortForm, true},
        {"30 83", threeBytes, true},
        {"empty", {}, false},
        {"cut short", CertBytes(real.begin(), real.begin() + 600), false},
        {"garbage body", [&] {
             // Keeps the real header and sets every later byte to 0x5A, so the length is right but
             // the body is not DER.
             CertBytes g(real.begin(), real.begin() + 4);
             g.resize(real.size(), 0x5A);
             return g;
         }(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only trace written after this point belongs to this case.
        const size_t traceBefore = objectsTraceSoFar().size();
        CardRig rig(cardosWith(ENCRYPTION_CERT_PATH, c.content));
        ASSERT_NE(rig.card, nullptr);
        auto cert = rig.encryptionCertificate();
        EXPECT_EQ(cert->get(CKA_VALUE), nullptr);
        EXPECT_EQ(cert->get(CKA_SUBJECT), nullptr);
        // The failed read leaves no file open and no transaction running.
        EXPECT_EQ(rig.card->openFileCount(), 0u);
        EXPECT_FALSE(rig.card->inTransaction());
        const std::string trace = objectsTraceSoFar().substr(traceBefore);
        EXPECT_EQ(trace.find("Certificate invalid.") != std::string::npos, c.invalidTrace);
        EXPECT_NE(trace.find("reading Certificate ends unsuccessful."), std::string::npos);
    }
}

TEST(CardCertificate, TooLargeWriteFailsBeforeTouchingTheCard) {
    // One byte over the object's 2000-byte limit.
    const CertBytes der = certificateOfSize(SLOT_SIZE + 1);
    ASSERT_EQ(der.size(), SLOT_SIZE + 1);
    // The card file is given 4096 bytes, more than the certificate needs, so the refusal comes
    // from SLOT_SIZE.
    CardRig rig(cardosWith(ENCRYPTION_CERT_PATH, pki().encryptionCertificate, 4096));
    rig.reader.pin = d::CARDOS_CARD_PIN_DIGITS;
    auto cert = rig.encryptionCertificate();
    const size_t commands = rig.sim.commandCount();
    const size_t traceBefore = objectsTraceSoFar().size();
    // setCertificate() and commitValue() both return 0 and each traces the maxsize error once,
    // hence the count of two below.
    EXPECT_EQ(cert->setCertificate(der.data(), der.size(), true), 0);
    const CK_ATTRIBUTE value{CKA_VALUE, const_cast<uint8_t*>(der.data()), static_cast<CK_ULONG>(der.size())};
    EXPECT_EQ(cert->commitValue(&value), 0);
    // No command reached the simulator and no PIN was asked for.
    EXPECT_EQ(rig.sim.commandCount(), commands);
    EXPECT_EQ(rig.reader.pinRequests, 0);
    const std::string trace = objectsTraceSoFar().substr(traceBefore);
    size_t count = 0;
    for (size_t at = trace.find("error writing Certificate: maxsize exceeded."); at != std::string::npos;
         at = trace.find("error writing Certificate: maxsize exceeded.", at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 2u);
    // The card still holds the old certificate.
    const CertBytes onCard = rig.sim.fileContent(ENCRYPTION_CERT_PATH);
    EXPECT_EQ(CertBytes(onCard.begin(), onCard.begin() + static_cast<std::ptrdiff_t>(pki().encryptionCertificate.size())),
              pki().encryptionCertificate);
}

TEST(CardCertificate, WrittenCertificateIsReadBackByteForByte) {
    // Exactly 2000 bytes, the limit, which is still accepted.
    const CertBytes der = certificateOfSize(SLOT_SIZE, "new.holder@example.org");
    CardRig rig(cardosWith(ENCRYPTION_CERT_PATH, pki().encryptionCertificate, SLOT_SIZE));
    rig.reader.pin = d::CARDOS_CARD_PIN_DIGITS;
    auto cert = rig.encryptionCertificate();
    ASSERT_EQ(cert->setCertificate(der.data(), der.size(), true), 1);
    // The write asks for the card PIN through the object's write descriptor exactly once.
    EXPECT_EQ(rig.reader.pinRequests, 1);
    EXPECT_EQ(rig.sim.fileContent(ENCRYPTION_CERT_PATH), der);
    // The e-mail address of the written certificate is answered by the same object.
    EXPECT_EQ(textOf(cert->get(CKA_NSS_EMAIL)), "new.holder@example.org");
    // A fresh object reads it from the card.
    auto again = rig.encryptionCertificate();
    EXPECT_EQ(valueOf(again->get(CKA_VALUE)), der);
    const OpenSslView view = opensslView(der);
    EXPECT_EQ(valueOf(again->get(CKA_SUBJECT)), view.subjectDer);
    EXPECT_EQ(textOf(again->get(CKA_NSS_EMAIL)), "new.holder@example.org");
    EXPECT_FALSE(rig.card->inTransaction());
    EXPECT_EQ(rig.card->openFileCount(), 0u);
    // The same through commitValue after the value was stored.
    const CertBytes other = certificateOfSize(SLOT_SIZE - 10, "other@example.org");
    const CK_ATTRIBUTE value{CKA_VALUE, const_cast<uint8_t*>(other.data()), static_cast<CK_ULONG>(other.size())};
    // set() stores the value in memory, and commitValue() then writes it to the card.
    ASSERT_TRUE(again->set(value));
    EXPECT_EQ(again->commitValue(&value), 1);
    const CertBytes onCard = rig.sim.fileContent(ENCRYPTION_CERT_PATH);
    // The file is longer than the 1990-byte certificate, so only that many leading bytes are
    // compared.
    EXPECT_EQ(CertBytes(onCard.begin(), onCard.begin() + static_cast<std::ptrdiff_t>(other.size())), other);
}

TEST(CardCertificate, WritesThatFailLeaveTheCardAlone) {
    const CertBytes der = certificateOfSize(1500);
    // Each failure stops before the file is written and leaves its own trace line.
    struct Case {
        const char* name;
        bool writable;
        CardResult pinResult;
        std::string pin;
        const char* trace;
    } cases[] = {
        {"no write descriptor", false, CARD_OK, d::CARDOS_CARD_PIN_DIGITS, "pin descriptor is invalid."},
        {"PIN entry cancelled", true, CARD_E_CANCELLED, d::CARDOS_CARD_PIN_DIGITS, "writeCertificate end."},
        {"wrong PIN", true, CARD_OK, "9999", "error pin verification."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CardRig rig(cardosWith(ENCRYPTION_CERT_PATH, pki().encryptionCertificate, SLOT_SIZE));
        rig.reader.pin = c.pin;
        // pinResult lets the reader report a cancelled entry; otherwise it answers with pin.
        rig.reader.pinResult = c.pinResult;
        auto cert = rig.encryptionCertificate(c.writable);
        const size_t traceBefore = objectsTraceSoFar().size();
        EXPECT_EQ(cert->setCertificate(der.data(), der.size(), true), 0);
        const CertBytes onCard = rig.sim.fileContent(ENCRYPTION_CERT_PATH);
        // The old certificate still starts the file.
        EXPECT_EQ(CertBytes(onCard.begin(), onCard.begin() + static_cast<std::ptrdiff_t>(pki().encryptionCertificate.size())),
                  pki().encryptionCertificate);
        EXPECT_FALSE(rig.card->inTransaction());
        EXPECT_NE(objectsTraceSoFar().substr(traceBefore).find(c.trace), std::string::npos);
    }
    // Without write the value changes in memory only.
    CardRig rig(cardsim::cardosProfile(pki()));
    auto cert = rig.encryptionCertificate();
    const size_t commands = rig.sim.commandCount();
    // With write set to false, the value is taken in memory and no command goes to the card.
    EXPECT_EQ(cert->setCertificate(der.data(), der.size(), false), 1);
    EXPECT_EQ(rig.sim.commandCount(), commands);
    const uint8_t junk[] = {0x30, 0x82, 0x00, 0x02, 0x05, 0x00};
    // Six bytes that are not a certificate are refused even without a write.
    EXPECT_EQ(cert->setCertificate(junk, sizeof(junk), false), 0);
}

}  // namespace
