// The session's signing state in-process, against a simulated card in the in-process
// reader, where the live path cannot show it: which algorithm reference of the key a
// signature uses when both references lead to the same card answer.
#include <gtest/gtest.h>

#include <memory>

#include "cryptoki/pkcs11_session.h"
#include "objects_key_rig.h"
#include "slots/pkcs11_token.h"

namespace {

using namespace keytest;

TEST(SessionSigning, EcdsaTakesTheSha256ReferenceForA32ByteHash) {
    for (const Dialect& dialect : DIALECTS) {
        SCOPED_TRACE(dialect.name);
        KeyRig rig(dialect);
        ASSERT_NE(rig.card, nullptr);
        rig.reader.pin = dialect.name == std::string("CardOS") ? d::CARDOS_SIGNATURE_PIN_DIGITS
                                                               : d::ACOSID_SIGNATURE_PIN_DIGITS;
        // Distinct references after SHA-1 and after SHA-256.
        AlgorithmReferences references;
        references.ar[AlgorithmReferences::Sha1] = 0x14;
        references.ar[AlgorithmReferences::Sha256] = 0x44;
        auto owned = std::make_unique<PKCS11PrivateKey>(
            "SK.CH.SIG", EC_KID, fid(d::EF_PUBLIC_KEY), cos_card::sicSig(), rig.card.get(), CKK_EC,
            PrivateKeyUsage{false, true, false, false}, dialect.signaturePin, references);
        PKCS11PrivateKey* key = owned.get();
        PKCS11Token token;
        const uint32_t handle = token.addObject(std::move(owned));
        ASSERT_NE(handle, 0u);
        PKCS11Session session(0);

        const struct {
            CK_MECHANISM_TYPE mechanism;
            size_t length;
            uint32_t reference;
        } cases[] = {
            {CKM_ECDSA, 32, 0x44},
            {CKM_ECDSA, 20, 0x14},
            {CKM_ECDSA, 24, 0x14},
            {CKM_ECDSA_SHA1, 32, 0x14},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.length);
            session.signing().beginSign(session, key, handle, c.mechanism);
            EXPECT_EQ(session.keyInUse(), key);
            const std::vector<uint8_t> data(c.length, 0x5A);
            ASSERT_EQ(session.signing().sign(session, token, data.data(), data.size(), CKM_SHA_1), CARD_OK);
            EXPECT_EQ(rig.card->algorithmReference(), c.reference);
            // The signature waits for its caller; the card's part is over.
            ASSERT_NE(session.signing().madeSignature(), nullptr);
            EXPECT_EQ(session.signing().madeSignature()->size(), 64u);
            EXPECT_TRUE(session.signing().signActive());
            EXPECT_EQ(session.keyInUse(), nullptr) << "the operation on the card has ended";
            session.signing().endSign(session);
            EXPECT_FALSE(session.signing().signActive());
        }
    }
}

}  // namespace
