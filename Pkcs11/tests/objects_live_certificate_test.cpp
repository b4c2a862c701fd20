// Card certificates through a real pcscd with the virtual reader: the value is read from
// the card once with CacheCertificates and on every request without (READ BINARY counted
// in the testbed's APDU log), and a certificate written with the card PIN typed on the PIN
// pad is read back byte for byte by a fresh object. Names checked with OpenSSL's command line.
#include <gtest/gtest.h>

#include <string>

#include "cardtypes_live_rig.h"
#include "objects/pkcs11_scard_certificate.h"
#include "objects_cert_fixtures.h"

namespace {

using live::LiveCard;
namespace d = cardsim::dialect;

CFID fid(uint16_t id) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
    return CFID(bytes);
}

// Reads of a certificate from its start: "> 00B00000..." lines of the log.
int certificateReads(const std::string& log) {
    int n = 0;
    for (size_t at = log.find("> 00b00000"); at != std::string::npos; at = log.find("> 00b00000", at + 1)) ++n;
    return n;
}

TEST(LiveCardCertificate, CacheCertificatesDecidesHowOftenTheCardIsRead) {
    LiveCard live("cardos");
    ASSERT_NE(live.card(), nullptr);
    for (const auto& [setting, reads] : {std::make_pair("YES", 1), std::make_pair("no", 2)}) {
        SCOPED_TRACE(setting);
        live.setMachine(std::string("\"CacheCertificates\"=\"") + setting + "\"\n");
        PKCS11SCardCertificate cert("C.CH.SIG", true, false, PinDescriptor{}, fid(d::EF_SIGNATURE_CERT),
                                    cos_card::sicSig(), live.card(), 2000);
        const int before = certificateReads(live::lower(live.bed().apduLog()));
        const CertBytes first = valueOf(cert.get(CKA_VALUE));
        const CertBytes second = valueOf(cert.get(CKA_VALUE));
        EXPECT_EQ(certificateReads(live::lower(live.bed().apduLog())) - before, reads);
        ASSERT_FALSE(first.empty());
        EXPECT_EQ(first, second);
        EXPECT_EQ(valueOf(cert.get(CKA_SUBJECT)), opensslView(first).subjectDer);
    }
}

TEST(LiveCardCertificate, WrittenWithThePinPadAndReadBack) {
    LiveCard live("cardos", d::CARDOS_CARD_PIN_DIGITS + "E");
    ASSERT_NE(live.card(), nullptr);
    // The file holds the encryption certificate; the smaller CA certificate fits in it.
    const CertBytes& der = cardsim::TestPki::shared().caCertificate;
    PKCS11SCardCertificate cert("C.CH.EKEY", true, false, cosCardPin(), fid(d::EF_ENCRYPTION_CERT),
                                cos_card::gewSig(), live.card(), 2000);
    ASSERT_EQ(cert.setCertificate(der.data(), der.size(), true), 1);
    PKCS11SCardCertificate again("C.CH.EKEY", true, false, cosCardPin(), fid(d::EF_ENCRYPTION_CERT),
                                 cos_card::gewSig(), live.card(), 2000);
    EXPECT_EQ(valueOf(again.get(CKA_VALUE)), der);
    EXPECT_EQ(valueOf(again.get(CKA_ISSUER)), opensslView(der).issuerDer);
    const std::string log = live::lower(live.bed().apduLog());
    EXPECT_NE(log.find("> 00d6"), std::string::npos);  // UPDATE BINARY
}

}  // namespace
