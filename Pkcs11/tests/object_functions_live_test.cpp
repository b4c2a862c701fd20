// Object search and attribute reads through the built module against a real pcscd with
// a virtual reader and the root-store slot: searches by class and label on both
// tokens, searches continued over several calls and run by two sessions at once, and
// attribute reads with null and short buffers, missing types and bad arguments.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "object_functions_live_rig.h"
#include "objects/nss_trust.h"

using namespace objects_live;

namespace {

std::set<std::string> labelsOf(LiveObjects& p11, CK_SESSION_HANDLE session,
                               const std::vector<CK_OBJECT_HANDLE>& found) {
    std::set<std::string> labels;
    for (CK_OBJECT_HANDLE h : found)
        labels.insert(p11.text(session, h, CKA_LABEL));
    return labels;
}

// The DER certificate's public key is `key`.
bool certifies(const Bytes& der, EVP_PKEY* key) {
    const unsigned char* p = der.data();
    X509* certificate = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (certificate == nullptr)
        return false;
    const bool same = EVP_PKEY_eq(X509_get0_pubkey(certificate), key) == 1;
    X509_free(certificate);
    return same;
}

}  // namespace

TEST(LiveObjectSearch, ByClassAndLabelOnTheCardAndInTheRootStore) {
    LiveObjects p11;
    const CK_SESSION_HANDLE card = p11.open(LiveObjects::CARD_SLOT);
    CK_OBJECT_CLASS certificate = CKO_CERTIFICATE;
    const auto certificates = p11.find(card, {{CKA_CLASS, &certificate, sizeof(certificate)}});
    EXPECT_EQ(labelsOf(p11, card, certificates), (std::set<std::string>{"C.CH.SIG", "C.CH.EKEY"}));

    // Class and label: the other certificate and objects of other classes are skipped.
    const CK_OBJECT_HANDLE ekey = p11.object(card, CKO_CERTIFICATE, "C.CH.EKEY");
    ASSERT_NE(ekey, 0u);
    CK_OBJECT_CLASS privateKey = CKO_PRIVATE_KEY;
    EXPECT_EQ(labelsOf(p11, card, p11.find(card, {{CKA_CLASS, &privateKey, sizeof(privateKey)}})),
              (std::set<std::string>{"SK.CH.SIG", "SK.CH.EKEY"}));

    // The root store shows the cache folder's CA as a root, with its trust record.
    const CK_SESSION_HANDLE store = p11.open(LiveObjects::STORE_SLOT);
    const auto roots = p11.find(store, {{CKA_CLASS, &certificate, sizeof(certificate)}});
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(p11.text(store, roots[0], CKA_LABEL), "Kolmara Verschl\xC3\xBCsselungs-Root 00");
    EXPECT_EQ(p11.value(store, roots[0], CKA_VALUE), cardsim::TestPki::shared().caCertificate);
    EXPECT_EQ(p11.find(store, {}).size(), 2u) << "the root and its trust record";
    // A label no object has finds nothing; handles are per token.
    std::string none = "C.CH.EKEY";
    EXPECT_TRUE(p11.find(store, {{CKA_LABEL, none.data(), none.size()}}).empty());

    p11.finish();
    const std::string trace = p11.trace();
    EXPECT_NE(trace.find("C_FindObjectsInit: Label: C.CH.EKEY."), std::string::npos);
    EXPECT_NE(trace.find("C_FindObjects: returned: 0x0, 1 objects found."), std::string::npos);
    // The other certificate fails on the label, the keys already on the class.
    EXPECT_GE(linesWith(trace, "Reason: ValueLength's not equal."), 1u);
    EXPECT_GE(linesWith(trace, "Reason: Values not equal."), 1u);
}

TEST(LiveObjectSearch, OneHandlePerCallContinuesTheSearchAndTwoSessionsDoNotDisturbEachOther) {
    LiveObjects p11;
    const CK_SESSION_HANDLE a = p11.open(), b = p11.open();
    const auto all = p11.find(a, {});
    ASSERT_GE(all.size(), 7u) << "certificates, key pairs and the Infobox";
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));

    // Two certificates: one, one, then none.
    CK_OBJECT_CLASS certificate = CKO_CERTIFICATE;
    CK_ATTRIBUTE byClass{CKA_CLASS, &certificate, sizeof(certificate)};
    ASSERT_EQ(p11->C_FindObjectsInit(a, &byClass, 1), CKR_OK);
    CK_OBJECT_HANDLE h[3] = {};
    CK_ULONG count = 9;
    for (CK_ULONG expected : {1u, 1u, 0u}) {
        ASSERT_EQ(p11->C_FindObjects(a, h, 1, &count), CKR_OK);
        EXPECT_EQ(count, expected);
    }
    EXPECT_EQ(p11->C_FindObjectsFinal(a), CKR_OK);

    // Both sessions walk all objects, one handle per call, taking turns: each sees every
    // object once, in order.
    ASSERT_EQ(p11->C_FindObjectsInit(a, nullptr, 0), CKR_OK);
    ASSERT_EQ(p11->C_FindObjectsInit(b, nullptr, 0), CKR_OK);
    std::vector<CK_OBJECT_HANDLE> seenA, seenB;
    for (size_t i = 0; i <= all.size(); ++i) {
        for (auto [session, seen] : {std::pair{a, &seenA}, std::pair{b, &seenB}}) {
            CK_OBJECT_HANDLE one = 0;
            ASSERT_EQ(p11->C_FindObjects(session, &one, 1, &count), CKR_OK);
            if (count == 1)
                seen->push_back(one);
        }
    }
    EXPECT_EQ(seenA, all);
    EXPECT_EQ(seenB, all);
    EXPECT_EQ(p11->C_FindObjectsFinal(a), CKR_OK);
    EXPECT_EQ(p11->C_FindObjectsFinal(b), CKR_OK);
}

TEST(LiveObjectSearch, CallsOutOfOrderAndBadArgumentsAreRefused) {
    LiveObjects p11;
    const CK_SESSION_HANDLE s = p11.open();
    CK_OBJECT_HANDLE h[4];
    CK_ULONG count = 0;
    EXPECT_EQ(p11->C_FindObjects(s, h, 4, &count), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(p11->C_FindObjectsFinal(s), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(p11->C_FindObjectsInit(0x100000000ULL + s, nullptr, 0), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(p11->C_FindObjectsFinal(77), CKR_SESSION_HANDLE_INVALID);

    // A value pointer missing for a non-empty value, or the length of an unknown value.
    CK_ATTRIBUTE withoutBytes{CKA_LABEL, nullptr, 5};
    EXPECT_EQ(p11->C_FindObjectsInit(s, &withoutBytes, 1), CKR_ATTRIBUTE_VALUE_INVALID);
    char label[] = "C.CH.SIG";
    CK_ATTRIBUTE unknownLength{CKA_LABEL, label, CK_UNAVAILABLE_INFORMATION};
    EXPECT_EQ(p11->C_FindObjectsInit(s, &unknownLength, 1), CKR_ATTRIBUTE_VALUE_INVALID);
    EXPECT_EQ(p11->C_FindObjects(s, h, 4, &count), CKR_OPERATION_NOT_INITIALIZED) << "no search was started";

    // A class given in one byte matches no object (the class is a CK_ULONG).
    CK_BYTE shortClass = CKO_CERTIFICATE;
    CK_ATTRIBUTE oneByte{CKA_CLASS, &shortClass, 1};
    ASSERT_EQ(p11->C_FindObjectsInit(s, &oneByte, 1), CKR_OK);
    EXPECT_EQ(p11->C_FindObjectsInit(s, nullptr, 0), CKR_OPERATION_ACTIVE);
    EXPECT_EQ(p11->C_FindObjects(s, nullptr, 4, &count), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(p11->C_FindObjects(s, h, 4, nullptr), CKR_ARGUMENTS_BAD);
    count = 9;
    EXPECT_EQ(p11->C_FindObjects(s, h, 4, &count), CKR_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(p11->C_FindObjectsFinal(s), CKR_OK);
    p11.finish();
    EXPECT_NE(p11.trace().find("C_Find ObjectsFinal: No Session found."), std::string::npos);
}

TEST(LiveObjectAttributes, NullAndShortBuffersMissingTypesAndTheCardCertificate) {
    LiveObjects p11;
    const CK_SESSION_HANDLE s = p11.open();
    const CK_OBJECT_HANDLE ekey = p11.object(s, CKO_CERTIFICATE, "C.CH.EKEY");
    ASSERT_NE(ekey, 0u);

    // The certificate's value read from the card holds the card's encryption key.
    const Bytes der = p11.value(s, ekey, CKA_VALUE);
    ASSERT_GT(der.size(), 500u);
    EXPECT_TRUE(certifies(der, cardsim::TestPki::shared().encryptionKey.get()));

    // Null value pointers: the lengths alone, nothing written.
    CK_ATTRIBUTE lengths[] = {{CKA_LABEL, nullptr, 99}, {CKA_VALUE, nullptr, 0}, {CKA_CLASS, nullptr, 0}};
    EXPECT_EQ(p11->C_GetAttributeValue(s, ekey, lengths, 3), CKR_OK);
    EXPECT_EQ(lengths[0].ulValueLen, 9u);
    EXPECT_EQ(lengths[1].ulValueLen, der.size());
    EXPECT_EQ(lengths[2].ulValueLen, sizeof(CK_ULONG));

    // A label and a type the certificate lacks: the label is served, the other marked.
    char label[32] = {};
    CK_ULONG modulusBits = 7;
    CK_ATTRIBUTE mixed[] = {{CKA_LABEL, label, sizeof(label)},
                            {CKA_MODULUS_BITS, &modulusBits, sizeof(modulusBits)}};
    EXPECT_EQ(p11->C_GetAttributeValue(s, ekey, mixed, 2), CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_EQ(std::string(label, mixed[0].ulValueLen), "C.CH.EKEY");
    EXPECT_EQ(mixed[1].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(modulusBits, 7u);

    // Short buffers, a CK_ULONG attribute given one byte among them; the rest is served.
    CK_BYTE oneByte = 0x5A;
    Bytes shortValue(der.size() - 1, 0);
    CK_BBOOL isToken = CK_FALSE;
    CK_ATTRIBUTE small[] = {{CKA_CLASS, &oneByte, 1},
                            {CKA_VALUE, shortValue.data(), shortValue.size()},
                            {CKA_TOKEN, &isToken, sizeof(isToken)}};
    EXPECT_EQ(p11->C_GetAttributeValue(s, ekey, small, 3), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(small[0].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(oneByte, 0x5A);
    EXPECT_EQ(small[1].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(small[2].ulValueLen, sizeof(CK_BBOOL));
    EXPECT_EQ(isToken, CK_TRUE);

    // CKA_PRIVATE is the object's: its length alone, then the value (certificate false,
    // private key true); the Infobox, whose privacy is its entries', has none to give.
    CK_ATTRIBUTE privateLength{CKA_PRIVATE, nullptr, 99};
    EXPECT_EQ(p11->C_GetAttributeValue(s, ekey, &privateLength, 1), CKR_OK);
    EXPECT_EQ(privateLength.ulValueLen, sizeof(CK_BBOOL));
    const CK_OBJECT_HANDLE secretKey = p11.object(s, CKO_PRIVATE_KEY, "SK.CH.EKEY");
    const CK_OBJECT_HANDLE infobox = p11.object(s, CKO_DATA, "INFOBOX");
    ASSERT_NE(secretKey, 0u);
    ASSERT_NE(infobox, 0u);
    for (const auto& [object, expected] : {std::pair{ekey, CK_BBOOL{CK_FALSE}}, std::pair{secretKey, CK_BBOOL{CK_TRUE}}}) {
        CK_BBOOL isPrivate = 0x77;
        CK_ATTRIBUTE privateEntry{CKA_PRIVATE, &isPrivate, 1};
        EXPECT_EQ(p11->C_GetAttributeValue(s, object, &privateEntry, 1), CKR_OK);
        EXPECT_EQ(privateEntry.ulValueLen, 1u);
        EXPECT_EQ(isPrivate, expected);
    }
    CK_BBOOL infoboxPrivate = 0x77;
    char infoboxLabel[16] = {};
    CK_ATTRIBUTE infoboxEntries[] = {{CKA_PRIVATE, &infoboxPrivate, 1}, {CKA_LABEL, infoboxLabel, sizeof(infoboxLabel)}};
    EXPECT_EQ(p11->C_GetAttributeValue(s, infobox, infoboxEntries, 2), CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_EQ(infoboxEntries[0].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(infoboxPrivate, 0x77);
    EXPECT_EQ(std::string(infoboxLabel, infoboxEntries[1].ulValueLen), "INFOBOX");

    // CKA_AUTH_PIN_FLAGS is a whole CK_ULONG: no half of the caller's value stays.
    CK_ULONG pinFlags = ~CK_ULONG{0};
    CK_ATTRIBUTE pinFlagsEntry{CKA_AUTH_PIN_FLAGS, &pinFlags, sizeof(pinFlags)};
    EXPECT_EQ(p11->C_GetAttributeValue(s, secretKey, &pinFlagsEntry, 1), CKR_OK);
    EXPECT_EQ(pinFlagsEntry.ulValueLen, sizeof(CK_ULONG));
    EXPECT_EQ(pinFlags, 0u);

    // Bad arguments and handles.
    EXPECT_EQ(p11->C_GetAttributeValue(s, ekey, nullptr, 1), CKR_ARGUMENTS_BAD);
    CK_ATTRIBUTE one{CKA_LABEL, nullptr, 0};
    EXPECT_EQ(p11->C_GetAttributeValue(s, 0x100000000ULL + ekey, &one, 1), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(p11->C_GetAttributeValue(s, 0, &one, 1), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(p11->C_GetAttributeValue(0x100000000ULL + s, ekey, &one, 1), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(p11->C_GetAttributeValue(s, ekey, &one, 0), CKR_OK);
    // A read for an unknown session lists the entries without what the buffers held.
    char stale[] = "stale-buffer-content";
    CK_ATTRIBUTE staleEntry{CKA_LABEL, stale, sizeof(stale) - 1};
    EXPECT_EQ(p11->C_GetAttributeValue(s + 100, ekey, &staleEntry, 1), CKR_SESSION_HANDLE_INVALID);

    p11.finish();
    const std::string trace = p11.trace();
    EXPECT_NE(trace.find("C_GetAttributeValue: No Attribute: 0x00000121."), std::string::npos);
    EXPECT_NE(trace.find("Item: 0: Type: 0x00000003, Value 432e43482e454b4559."), std::string::npos);
    EXPECT_NE(trace.find("Item: 0: Type: 0x00000003, Value ."), std::string::npos);
    EXPECT_EQ(trace.find("7374616c65"), std::string::npos) << "the stale buffer in hex";
}

// What NSS, GnuTLS and OpenSSH match on: names, serial numbers and the EC point, read
// through the module in the standard forms (no values) and the classic ones ("No" in the
// user hive). An ACOS-ID card holds the CA that the root store holds too.
TEST(LiveObjectAttributes, NamesSerialNumbersAndEcPointInBothForms) {
    const cardsim::TestPki& pki = cardsim::TestPki::shared();
    const unsigned char* der = pki.caCertificate.data();
    X509* ca = d2i_X509(nullptr, &der, static_cast<long>(pki.caCertificate.size()));
    ASSERT_NE(ca, nullptr);
    unsigned char* name = nullptr;
    const int nameLength = i2d_X509_NAME(X509_get_subject_name(ca), &name);
    const Bytes caName(name, name + nameLength);
    OPENSSL_free(name);
    X509_free(ca);
    uint8_t xy[65];
    size_t pointLength = 0;
    ASSERT_EQ(EVP_PKEY_get_octet_string_param(pki.signatureKey.get(), OSSL_PKEY_PARAM_PUB_KEY, xy, sizeof(xy),
                                              &pointLength),
              1);
    ASSERT_EQ(pointLength, 65u);

    for (const bool standard : {true, false}) {
        SCOPED_TRACE(standard ? "standard forms" : "classic forms");
        RigOptions options;
        options.card = "acosid";
        if (!standard)
            options.userValues = "\"DerNames\"=\"No\"\n\"DerSerialNumber\"=\"No\"\n\"DerECPoint\"=\"No\"\n";
        LiveObjects p11(options);
        const CK_SESSION_HANDLE card = p11.open();
        const CK_SESSION_HANDLE store = p11.open(LiveObjects::STORE_SLOT);
        const CK_OBJECT_HANDLE holder = p11.object(card, CKO_CERTIFICATE, "C.CH.EKEY");
        const CK_OBJECT_HANDLE cardCa = p11.object(card, CKO_CERTIFICATE, "C.CA.DS");
        const CK_OBJECT_HANDLE ecKey = p11.object(card, CKO_PUBLIC_KEY, "PK.CH.SIG");
        CK_OBJECT_CLASS trustClass = CKO_NSS_TRUST;
        const auto trusts = p11.find(store, {{CKA_CLASS, &trustClass, sizeof(trustClass)}});
        ASSERT_EQ(trusts.size(), 1u);
        ASSERT_NE(holder, 0u);
        ASSERT_NE(cardCa, 0u);
        ASSERT_NE(ecKey, 0u);

        const std::string caText = "/C=DE/O=Tesmar Test/CN=Tesmar Test CA";
        const Bytes oneLine(caText.begin(), caText.end());
        EXPECT_EQ(p11.value(card, holder, CKA_ISSUER), standard ? caName : oneLine);
        EXPECT_EQ(p11.value(card, cardCa, CKA_SUBJECT), standard ? caName : oneLine);
        EXPECT_EQ(p11.value(store, trusts[0], CKA_ISSUER), standard ? caName : oneLine);
        // The CA's serial number 1: the card's copy and the trust record of the store's
        // copy agree on the DER INTEGER only in the standard form.
        EXPECT_EQ(p11.value(store, trusts[0], CKA_SERIAL_NUMBER), (Bytes{0x02, 0x01, 0x01}));
        const Bytes cardSerial = standard ? Bytes{0x02, 0x01, 0x01} : Bytes{0x01};
        EXPECT_EQ(p11.value(card, cardCa, CKA_SERIAL_NUMBER), cardSerial);
        Bytes point = standard ? Bytes{0x04, 0x41} : Bytes{};
        point.insert(point.end(), standard ? xy : xy + 1, xy + sizeof(xy));
        EXPECT_EQ(p11.value(card, ecKey, CKA_EC_POINT), point);
    }
}

TEST(LiveObjectSearch, PyKcs11FindsTheCertificatesAndKeysAndReadsTheirValues) {
    RigOptions options;
    options.load = false;
    LiveObjects bed(options);
    const std::string output = bed.folder() + "/client.out";
    const std::string preload = OBJECT_CLIENT_PRELOAD;
    const std::string command =
        "env " + (preload.empty() ? "" : "LD_PRELOAD=" + preload + " ASAN_OPTIONS=detect_leaks=0 ") +
        "/usr/bin/python3 " OBJECT_CLIENT_SCRIPT " " TESMAR_MODULE_PATH " " + bed.folder() + " >" + output +
        " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << readFile(output);
    const cardsim::TestPki& pki = cardsim::TestPki::shared();
    const std::string ekey = readFile(bed.folder() + "/C.CH.EKEY.der");
    const std::string sig = readFile(bed.folder() + "/C.CH.SIG.der");
    EXPECT_TRUE(certifies(Bytes(ekey.begin(), ekey.end()), pki.encryptionKey.get()));
    EXPECT_TRUE(certifies(Bytes(sig.begin(), sig.end()), pki.signatureKey.get()));
    const std::string root = readFile(bed.folder() + "/root.der");
    EXPECT_EQ(Bytes(root.begin(), root.end()), pki.caCertificate);
}

TEST(LiveObjectAttributes, ProtectedValueWithoutThePinEndsAsCancelled) {
    // The EPA card's PERSONENBINDUNG is read with the update PIN, which the simulated card
    // cannot verify: the object reports the failed PIN, and the read ends as cancelled
    // instead of answering a missing attribute.
    RigOptions options;
    options.card = "epa";
    LiveObjects p11(options);
    const CK_SESSION_HANDLE s = p11.open();
    const CK_OBJECT_HANDLE number = p11.object(s, CKO_DATA, "CIN_CSN");
    ASSERT_NE(number, 0u);
    EXPECT_EQ(p11.value(s, number, CKA_VALUE).size(), 8u) << "a data object without PIN";
    const CK_OBJECT_HANDLE personal = p11.object(s, CKO_DATA, "PERSONENBINDUNG");
    ASSERT_NE(personal, 0u);
    uint8_t buffer[800];
    CK_ATTRIBUTE entries[] = {{CKA_LABEL, nullptr, 0}, {CKA_VALUE, buffer, sizeof(buffer)}};
    EXPECT_EQ(p11->C_GetAttributeValue(s, personal, entries, 2), CKR_FUNCTION_CANCELED);
    EXPECT_EQ(entries[0].ulValueLen, 15u) << "the entries before were served";

    // The card's Flexbox has neither class nor label: a search by both skips it.
    CK_OBJECT_CLASS certificate = CKO_CERTIFICATE;
    std::string label = "X";
    EXPECT_TRUE(
        p11.find(s, {{CKA_CLASS, &certificate, sizeof(certificate)}, {CKA_LABEL, label.data(), 1}}).empty());
    p11.finish();
    EXPECT_GE(linesWith(p11.trace(), "Reason: Attribute not found."), 1u);
}

TEST(LiveObjectSearch, PulledCardEndsSearchesAndReads) {
    LiveObjects p11;
    const CK_SESSION_HANDLE s = p11.open();
    const CK_OBJECT_HANDLE ekey = p11.object(s, CKO_CERTIFICATE, "C.CH.EKEY");
    ASSERT_NE(ekey, 0u);
    p11.bed().remove(0);
    // The next look at the slot finds the card gone and drops the token, and with it
    // the session: every object function answers as for a closed session.
    CK_TOKEN_INFO info{};
    EXPECT_EQ(p11->C_GetTokenInfo(LiveObjects::CARD_SLOT, &info), CKR_TOKEN_NOT_PRESENT);
    EXPECT_EQ(p11->C_FindObjectsInit(s, nullptr, 0), CKR_SESSION_HANDLE_INVALID);
    CK_OBJECT_HANDLE h = 0;
    CK_ULONG count = 0;
    EXPECT_EQ(p11->C_FindObjects(s, &h, 1, &count), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(count, 0u);
    CK_ATTRIBUTE label{CKA_LABEL, nullptr, 0};
    EXPECT_EQ(p11->C_GetAttributeValue(s, ekey, &label, 1), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(p11->C_DestroyObject(s, ekey), CKR_SESSION_HANDLE_INVALID);
    CK_BBOOL no = CK_FALSE;
    CK_ATTRIBUTE change{CKA_SECONDARY_AUTH, &no, 1};
    EXPECT_EQ(p11->C_SetAttributeValue(s, ekey, &change, 1), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(p11->C_CloseSession(s), CKR_OK);
}
