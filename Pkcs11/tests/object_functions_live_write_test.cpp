// Attribute writes, object creation and destruction through the built module against a
// real pcscd with a virtual reader: PIN change and unblock through C_SetAttributeValue
// (in the dialog, on the PIN pad, and in the dialog although the reader has a PIN pad),
// a session certificate with its public key, created keys, the card's objects that
// refuse destruction, and a data object with no free place on the card.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "cardsim/dialect_profiles.h"
#include "object_functions_live_rig.h"

using namespace objects_live;

namespace {

namespace d = cardsim::dialect;

// Both secrets come from the simulator's CardOS profile, so the dialog scripts and the logins
// below type exactly the digits the virtual card holds.
const std::string CARD_PIN = d::CARDOS_CARD_PIN_DIGITS;
const std::string PUK = d::CARDOS_PUK_DIGITS;

// The PIN is taken by value so that data() yields a writable buffer for the non-const
// CK_UTF8CHAR_PTR; its length is passed without a terminating zero.
CK_RV login(LiveObjects& p11, CK_SESSION_HANDLE s, std::string pin) {
    return p11->C_Login(s, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size());
}

// Sets one attribute with a value of any type.
template <typename T>
CK_RV setOne(LiveObjects& p11, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
             T value) {
    // The entry points at the by-value parameter and its length is sizeof(T), so T must be the
    // type the attribute expects: CK_BBOOL gives a length of 1 and CK_ULONG gives
    // sizeof(CK_ULONG).
    CK_ATTRIBUTE entry{type, &value, sizeof(value)};
    return p11->C_SetAttributeValue(s, object, &entry, 1);
}

// Neither the digits as a number of their own (process ids and times that merely contain
// them do not count) nor their ASCII codes in hexadecimal, as a command would carry them.
void expectNoSecret(const std::string& text, const std::string& digits, const char* where) {
    // Each hit of the digits fails unless a digit stands directly before or after it, so "8642"
    // inside "186420" passes while " 8642 " fails; on failure up to 60 characters either side are
    // shown.
    for (size_t at = text.find(digits); at != std::string::npos; at = text.find(digits, at + 1)) {
        const bool digitBefore = at > 0 && std::isdigit(static_cast<unsigned char>(text[at - 1]));
        const size_t end = at + digits.size();
        const bool digitAfter = end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]));
        EXPECT_TRUE(digitBefore || digitAfter) << where << ": " << text.substr(at > 60 ? at - 60 : 0, 120);
    }
    // Each ASCII digit is written as '3' followed by the digit itself, so "8642" becomes
    // "38363432", the way the digits would appear in an APDU's hex dump.
    std::string hex;
    for (char c : digits)
        hex += "3" + std::string(1, c);
    std::string lower = text;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(lower.find(hex), std::string::npos) << where;
}

}  // namespace

TEST(LiveObjectPins, ChangeInTheDialogThenUnblockWithThePuk) {
    // The script has two dialog blocks used in call order: the first types the card PIN and then
    // 8642 twice for the change; the second types 9753 twice and then the PUK for the unblock.
    LiveObjects p11({"cardos", "",
                     "dialog 107\ntype 1011 " + CARD_PIN +
                         "\ntype 1003 8642\ntype 1004 8642\npress 1\n"
                         "dialog 109\ntype 1003 9753\ntype 1004 9753\ntype 1002 " +
                         PUK + "\npress 1\n"});
    const CK_SESSION_HANDLE s = p11.open();
    const CK_OBJECT_HANDLE key = p11.object(s, CKO_PRIVATE_KEY, "SK.CH.EKEY");
    ASSERT_NE(key, 0u);

    // Writing CKA_SECONDARY_AUTH as false on the private key runs the PIN change through the first
    // dialog block; afterwards the old PIN must fail and 8642 must work.
    ASSERT_EQ(setOne(p11, s, key, CKA_SECONDARY_AUTH, CK_BBOOL{CK_FALSE}), CKR_OK);
    EXPECT_EQ(login(p11, s, CARD_PIN), CKR_PIN_INCORRECT);
    ASSERT_EQ(login(p11, s, "8642"), CKR_OK);
    ASSERT_EQ(p11->C_Logout(s), CKR_OK);

    // Blocked by wrong PINs, unblocked with the PUK and a new PIN.
    CK_RV rv = CKR_OK;
    // The loop stops at the first CKR_PIN_LOCKED, so the card must lock within five wrong PINs,
    // and no further tries are spent once it has.
    for (int i = 0; i < 5 && rv != CKR_PIN_LOCKED; ++i)
        rv = login(p11, s, "0000");
    ASSERT_EQ(rv, CKR_PIN_LOCKED);
    // Writing CKA_AUTH_PIN_FLAGS as 0 while the PIN is locked runs the unblock through the second
    // dialog block; a successful login with 9753 shows the PUK was accepted and the new PIN set.
    ASSERT_EQ(setOne(p11, s, key, CKA_AUTH_PIN_FLAGS, CK_ULONG{0}), CKR_OK);
    EXPECT_EQ(login(p11, s, "9753"), CKR_OK);

    p11.finish();
    // Every secret typed in either block, old or new, must be absent from the module's trace and
    // from the APDU log, as a decimal number and as hex ASCII.
    for (const std::string& secret : {CARD_PIN, std::string("8642"), std::string("9753"), PUK}) {
        expectNoSecret(p11.trace(), secret, "trace");
        expectNoSecret(p11.bed().apduLog(), secret, "APDU log");
    }
}

TEST(LiveObjectPins, ChangeOnThePinPad) {
    // Only the PIN pad input sets a new PIN here; the dialog lines carry no typed values.
    LiveObjects p11({"cardos", CARD_PIN + "E8642E8642E", "dialog *\ndialog *\ndialog *\ndialog *\n"});
    const CK_SESSION_HANDLE s = p11.open();
    const CK_OBJECT_HANDLE key = p11.object(s, CKO_PRIVATE_KEY, "SK.CH.EKEY");
    ASSERT_NE(key, 0u);
    // A software-PIN entry that is false belongs to the change as well: the pad is used
    // and the call answers the change's result.
    CK_BBOOL no = CK_FALSE;
    CK_ATTRIBUTE change[] = {{CKA_SECONDARY_AUTH, &no, 1}, {CKA_USE_SOFTWARE_PIN, &no, 1}};
    // Both entries are handled as one change, so the call returns CKR_OK only if the pad change
    // succeeded, and login with 8642 proves the new PIN is on the card.
    ASSERT_EQ(p11->C_SetAttributeValue(s, key, change, 2), CKR_OK);
    EXPECT_EQ(login(p11, s, "8642"), CKR_OK);
}

TEST(LiveObjectPins, SoftwarePinEntryAskedForOnAPinPadReader) {
    // The pad would set 1111; the dialog sets 5555.
    LiveObjects p11({"cardos", CARD_PIN + "E1111E1111E",
                     "dialog 107\ntype 1011 " + CARD_PIN + "\ntype 1003 5555\ntype 1004 5555\npress 1\n"});
    const CK_SESSION_HANDLE s = p11.open();
    const CK_OBJECT_HANDLE key = p11.object(s, CKO_PRIVATE_KEY, "SK.CH.EKEY");
    ASSERT_NE(key, 0u);
    CK_BBOOL no = CK_FALSE, yes = CK_TRUE;
    // With CKA_USE_SOFTWARE_PIN true the dialog is chosen although the reader has a pad; logging
    // in with 5555 rather than 1111 shows which path set the PIN.
    CK_ATTRIBUTE change[] = {{CKA_SECONDARY_AUTH, &no, 1}, {CKA_USE_SOFTWARE_PIN, &yes, 1}};
    ASSERT_EQ(p11->C_SetAttributeValue(s, key, change, 2), CKR_OK);
    EXPECT_EQ(login(p11, s, "5555"), CKR_OK);
    p11.finish();
    EXPECT_NE(p11.trace().find("CKA_SECONDARY_AUTH use Software PIN"), std::string::npos);
}

TEST(LiveObjectPins, WritesTheObjectDoesNotTakeAreRefused) {
    LiveObjects p11;
    const CK_SESSION_HANDLE s = p11.open();
    const CK_OBJECT_HANDLE certificate = p11.object(s, CKO_CERTIFICATE, "C.CH.EKEY");
    const CK_OBJECT_HANDLE key = p11.object(s, CKO_PRIVATE_KEY, "SK.CH.EKEY");
    ASSERT_NE(certificate, 0u);
    ASSERT_NE(key, 0u);
    // Only APDUs sent after this point are checked below, so the lookups above do not count.
    const size_t before = p11.bed().apduLog().size();
    EXPECT_EQ(setOne(p11, s, certificate, CKA_SECONDARY_AUTH, CK_BBOOL{CK_FALSE}), CKR_TEMPLATE_INCONSISTENT);
    EXPECT_EQ(setOne(p11, s, certificate, CKA_AUTH_PIN_FLAGS, CK_ULONG{0}), CKR_TEMPLATE_INCONSISTENT);
    EXPECT_EQ(setOne(p11, s, key, CKA_INFOBOX_PIN_ACTION, CK_BBOOL{CK_TRUE}), CKR_TEMPLATE_INCONSISTENT);
    // CKA_VALUE is given a single CK_BBOOL byte here; the write is refused as inconsistent before
    // its content matters.
    EXPECT_EQ(setOne(p11, s, key, CKA_VALUE, CK_BBOOL{CK_TRUE}), CKR_TEMPLATE_INCONSISTENT);
    char label[] = "renamed";
    CK_ATTRIBUTE rename{CKA_LABEL, label, 7};
    EXPECT_EQ(p11->C_SetAttributeValue(s, certificate, &rename, 1), CKR_TEMPLATE_INCONSISTENT);
    // A flag without its byte, a value pointer missing for its length.
    CK_ATTRIBUTE noByte{CKA_SECONDARY_AUTH, nullptr, 0};
    EXPECT_EQ(p11->C_SetAttributeValue(s, key, &noByte, 1), CKR_ATTRIBUTE_VALUE_INVALID);
    CK_ATTRIBUTE noPointer{CKA_SECONDARY_AUTH, nullptr, 1};
    EXPECT_EQ(p11->C_SetAttributeValue(s, key, &noPointer, 1), CKR_ATTRIBUTE_VALUE_INVALID);
    EXPECT_EQ(p11->C_SetAttributeValue(s, key, nullptr, 1), CKR_ARGUMENTS_BAD);
    // This handle differs from the key's only above the low 32 bits, so a module that dropped
    // those bits would reach the key and answer CKR_TEMPLATE_INCONSISTENT instead.
    EXPECT_EQ(p11->C_SetAttributeValue(s, 0x100000000ULL + key, &rename, 1), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(p11->C_SetAttributeValue(99, key, &rename, 1), CKR_SESSION_HANDLE_INVALID);
    // None of it asked for a PIN or changed the card: no VERIFY or CHANGE REFERENCE DATA.
    const std::string commands = p11.bed().apduLog().substr(before);
    EXPECT_EQ(commands.find("> 0020"), std::string::npos) << commands;
    EXPECT_EQ(commands.find("> 0024"), std::string::npos) << commands;
    // A successful login with the original PIN shows that no refused write changed or blocked it.
    EXPECT_EQ(login(p11, s, CARD_PIN), CKR_OK);
}

TEST(LiveObjectCreation, SessionCertificateWithItsPublicKeyThenDestroyed) {
    LiveObjects p11;
    const CK_SESSION_HANDLE s = p11.open();
    const CK_OBJECT_HANDLE cardCertificate = p11.object(s, CKO_CERTIFICATE, "C.CH.EKEY");
    const CK_OBJECT_HANDLE cardKey = p11.object(s, CKO_PUBLIC_KEY, "PK.CH.EKEY");
    ASSERT_NE(cardCertificate, 0u);
    ASSERT_NE(cardKey, 0u);
    // The card's own certificate supplies a well-formed DER value, so the import below needs no
    // certificate of its own.
    Bytes der = p11.value(s, cardCertificate, CKA_VALUE);
    ASSERT_FALSE(der.empty());

    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE x509 = CKC_X_509;
    char label[] = "imported";
    CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &certificateClass, sizeof(certificateClass)},
                           {CKA_CERTIFICATE_TYPE, &x509, sizeof(x509)},
                           {CKA_LABEL, label, 8},
                           {CKA_VALUE, der.data(), der.size()}};
    CK_OBJECT_HANDLE created = 0;
    ASSERT_EQ(p11->C_CreateObject(s, tmpl, 4, &created), CKR_OK);
    // A search by the new label finds exactly the created handle, and its value reads back byte
    // for byte.
    EXPECT_EQ(p11.object(s, CKO_CERTIFICATE, "imported"), created);
    EXPECT_EQ(p11.value(s, created, CKA_VALUE), der);

    // Its public key follows it, with the certificate's modulus, as a session object.
    const CK_OBJECT_HANDLE key = created + 1;
    CK_OBJECT_CLASS keyClass = CKO_PUBLIC_KEY;
    const auto publicKeys = p11.find(s, {{CKA_CLASS, &keyClass, sizeof(keyClass)}});
    EXPECT_NE(std::find(publicKeys.begin(), publicKeys.end(), key), publicKeys.end());
    const Bytes modulus = p11.value(s, key, CKA_MODULUS);
    // 256 bytes is a 2048-bit modulus, the same as the card's public key, because both come from
    // the same certificate.
    EXPECT_EQ(modulus.size(), 256u);
    EXPECT_EQ(modulus, p11.value(s, cardKey, CKA_MODULUS));
    EXPECT_EQ(p11.value(s, key, CKA_TOKEN), Bytes{CK_FALSE});
    EXPECT_EQ(p11.value(s, created, CKA_TOKEN), Bytes{CK_FALSE});

    // Both are destroyed; the card's certificate refuses and stays.
    EXPECT_EQ(p11->C_DestroyObject(s, key), CKR_OK);
    EXPECT_EQ(p11->C_DestroyObject(s, created), CKR_OK);
    EXPECT_EQ(p11->C_DestroyObject(s, created), CKR_OBJECT_HANDLE_INVALID);
    CK_RV rv = CKR_OK;
    p11.value(s, created, CKA_LABEL, &rv);
    EXPECT_EQ(rv, CKR_OBJECT_HANDLE_INVALID);
    // Objects on the card answer CKR_FUNCTION_FAILED rather than an invalid-handle code, and the
    // certificate's label still reads afterwards, so it was not removed.
    EXPECT_EQ(p11->C_DestroyObject(s, cardCertificate), CKR_FUNCTION_FAILED);
    EXPECT_EQ(p11->C_DestroyObject(s, cardKey), CKR_FUNCTION_FAILED);
    EXPECT_EQ(p11.text(s, cardCertificate, CKA_LABEL), "C.CH.EKEY");
    EXPECT_EQ(p11->C_DestroyObject(s, 0x100000000ULL + cardCertificate), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(p11->C_DestroyObject(0x100000000ULL + s, cardCertificate), CKR_SESSION_HANDLE_INVALID);
}

TEST(LiveObjectCreation, KeysDataObjectsAndTemplatesTheModuleRefuses) {
    LiveObjects p11;
    const CK_SESSION_HANDLE s = p11.open();
    const CK_OBJECT_HANDLE cardKey = p11.object(s, CKO_PUBLIC_KEY, "PK.CH.EKEY");
    Bytes modulus = p11.value(s, cardKey, CKA_MODULUS);
    Bytes exponent = p11.value(s, cardKey, CKA_PUBLIC_EXPONENT);
    ASSERT_FALSE(modulus.empty());

    CK_OBJECT_CLASS publicKey = CKO_PUBLIC_KEY, secretKey = CKO_SECRET_KEY, data = CKO_DATA,
                    privateKey = CKO_PRIVATE_KEY, certificate = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE wtls = 2;
    CK_KEY_TYPE rsa = CKK_RSA, ec = CKK_EC, des3 = CKK_DES3;
    CK_OBJECT_HANDLE h = 0;
    CK_ATTRIBUTE rsaKey[] = {{CKA_CLASS, &publicKey, sizeof(publicKey)},
                             {CKA_KEY_TYPE, &rsa, sizeof(rsa)},
                             {CKA_MODULUS, modulus.data(), modulus.size()},
                             {CKA_PUBLIC_EXPONENT, exponent.data(), exponent.size()}};
    ASSERT_EQ(p11->C_CreateObject(s, rsaKey, 4, &h), CKR_OK);
    EXPECT_EQ(p11.value(s, h, CKA_MODULUS), modulus);
    // The created key reports the same CKA_ID as the card's key whose modulus it carries.
    EXPECT_EQ(p11.value(s, h, CKA_ID), p11.value(s, cardKey, CKA_ID));
    EXPECT_EQ(p11->C_DestroyObject(s, h), CKR_OK);

    uint8_t keyBytes[24];
    // The bytes run 1, 8, 15, up to 162 for i = 23: all distinct, non-zero and within a byte.
    for (size_t i = 0; i < sizeof(keyBytes); ++i)
        keyBytes[i] = static_cast<uint8_t>(i * 7 + 1);
    CK_ATTRIBUTE secret[] = {{CKA_CLASS, &secretKey, sizeof(secretKey)},
                             {CKA_KEY_TYPE, &des3, sizeof(des3)},
                             {CKA_VALUE, keyBytes, sizeof(keyBytes)}};
    h = 0;
    ASSERT_EQ(p11->C_CreateObject(s, secret, 3, &h), CKR_OK);
    EXPECT_EQ(p11.value(s, h, CKA_CLASS).size(), sizeof(CK_ULONG));
    // CKA_VALUE_LEN is a whole CK_ULONG: no half of the caller's value stays.
    CK_ULONG valueLength = ~CK_ULONG{0};
    CK_ATTRIBUTE lengthEntry{CKA_VALUE_LEN, &valueLength, sizeof(valueLength)};
    EXPECT_EQ(p11->C_GetAttributeValue(s, h, &lengthEntry, 1), CKR_OK);
    EXPECT_EQ(lengthEntry.ulValueLen, sizeof(CK_ULONG));
    EXPECT_EQ(valueLength, sizeof(keyBytes));
    // Imported and extractable: the value can be read, and it was never "never extractable".
    EXPECT_EQ(p11.value(s, h, CKA_VALUE), Bytes(keyBytes, keyBytes + sizeof(keyBytes)));
    EXPECT_EQ(p11.value(s, h, CKA_NEVER_EXTRACTABLE), Bytes{CK_FALSE});
    EXPECT_EQ(p11->C_DestroyObject(s, h), CKR_OK);

    // A sensitive or unextractable secret key keeps its value; its other attributes are served.
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    for (const CK_ATTRIBUTE& guard : {CK_ATTRIBUTE{CKA_SENSITIVE, &yes, sizeof(yes)},
                                      CK_ATTRIBUTE{CKA_EXTRACTABLE, &no, sizeof(no)}}) {
        SCOPED_TRACE(guard.type);
        // The guard is added to copies of the three entries of the extractable key, so it is the
        // only difference from the key read above.
        CK_ATTRIBUTE guarded[] = {secret[0], secret[1], secret[2], guard};
        h = 0;
        ASSERT_EQ(p11->C_CreateObject(s, guarded, 4, &h), CKR_OK);
        uint8_t out[sizeof(keyBytes)] = {};
        CK_KEY_TYPE type = 0;
        CK_ATTRIBUTE read[] = {{CKA_VALUE, out, sizeof(out)}, {CKA_KEY_TYPE, &type, sizeof(type)}};
        // The value is withheld with CK_UNAVAILABLE_INFORMATION and the buffer stays zero, while
        // CKA_KEY_TYPE in the same call is still filled; the call as a whole returns
        // CKR_ATTRIBUTE_SENSITIVE.
        EXPECT_EQ(p11->C_GetAttributeValue(s, h, read, 2), CKR_ATTRIBUTE_SENSITIVE);
        EXPECT_EQ(read[0].ulValueLen, CK_UNAVAILABLE_INFORMATION);
        EXPECT_EQ(Bytes(out, out + sizeof(out)), Bytes(sizeof(out), 0));
        EXPECT_EQ(type, CKK_DES3);
        // A length-only query is refused in the same way, so not even the key's size is given out.
        CK_ATTRIBUTE lengthOnly{CKA_VALUE, nullptr, 0};
        EXPECT_EQ(p11->C_GetAttributeValue(s, h, &lengthOnly, 1), CKR_ATTRIBUTE_SENSITIVE);
        EXPECT_EQ(lengthOnly.ulValueLen, CK_UNAVAILABLE_INFORMATION);
        EXPECT_EQ(p11->C_DestroyObject(s, h), CKR_OK);
    }

    // The CardOS card has no free place for a data object.
    char label[] = "note";
    uint8_t content[] = {1, 2, 3};
    CK_ATTRIBUTE dataObject[] = {
        {CKA_CLASS, &data, sizeof(data)}, {CKA_LABEL, label, 4}, {CKA_VALUE, content, 3}};
    EXPECT_EQ(p11->C_CreateObject(s, dataObject, 3, &h), CKR_DEVICE_MEMORY);

    CK_CERTIFICATE_TYPE x509 = CKC_X_509;
    Bytes cardDer = p11.value(s, p11.object(s, CKO_CERTIFICATE, "C.CH.EKEY"), CKA_VALUE);
    // The cut and extended values below are built from this full certificate; the extended one
    // reads size + 1 bytes out of the doubled buffer, which holds twice as many.
    ASSERT_GT(cardDer.size(), 100u);
    Bytes twoCertificates = cardDer;
    twoCertificates.insert(twoCertificates.end(), cardDer.begin(), cardDer.end());
    const struct {
        const char* what;
        std::vector<CK_ATTRIBUTE> entries;
        CK_RV rv;
    } refused[] = {
        {"no class", {{CKA_LABEL, label, 4}}, CKR_TEMPLATE_INCOMPLETE},
        {"class in one byte", {{CKA_CLASS, &data, 1}, {CKA_LABEL, label, 4}}, CKR_ATTRIBUTE_VALUE_INVALID},
        {"private key", {{CKA_CLASS, &privateKey, sizeof(privateKey)}}, CKR_TEMPLATE_INCONSISTENT},
        {"EC public key",
         {{CKA_CLASS, &publicKey, sizeof(publicKey)}, {CKA_KEY_TYPE, &ec, sizeof(ec)}},
         CKR_TEMPLATE_INCONSISTENT},
        {"public key without type", {{CKA_CLASS, &publicKey, sizeof(publicKey)}}, CKR_TEMPLATE_INCONSISTENT},
        {"secret key without value",
         {{CKA_CLASS, &secretKey, sizeof(secretKey)}, {CKA_KEY_TYPE, &des3, sizeof(des3)}},
         CKR_TEMPLATE_INCONSISTENT},
        {"certificate without type",
         {{CKA_CLASS, &certificate, sizeof(certificate)}},
         CKR_TEMPLATE_INCONSISTENT},
        {"certificate not X.509",
         {{CKA_CLASS, &certificate, sizeof(certificate)}, {CKA_CERTIFICATE_TYPE, &wtls, sizeof(wtls)}},
         CKR_TEMPLATE_INCONSISTENT},
        {"certificate without value",
         {{CKA_CLASS, &certificate, sizeof(certificate)}, {CKA_CERTIFICATE_TYPE, &x509, sizeof(x509)}},
         CKR_TEMPLATE_INCONSISTENT},
        {"certificate with an empty value",
         {{CKA_CLASS, &certificate, sizeof(certificate)},
          {CKA_CERTIFICATE_TYPE, &x509, sizeof(x509)},
          {CKA_VALUE, content, 0}},
         CKR_TEMPLATE_INCONSISTENT},
        {"certificate value no certificate",
         {{CKA_CLASS, &certificate, sizeof(certificate)},
          {CKA_CERTIFICATE_TYPE, &x509, sizeof(x509)},
          {CKA_VALUE, content, 3}},
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"certificate cut short",
         {{CKA_CLASS, &certificate, sizeof(certificate)},
          {CKA_CERTIFICATE_TYPE, &x509, sizeof(x509)},
          {CKA_VALUE, cardDer.data(), cardDer.size() - 1}},
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"certificate with bytes behind it",
         {{CKA_CLASS, &certificate, sizeof(certificate)},
          {CKA_CERTIFICATE_TYPE, &x509, sizeof(x509)},
          {CKA_VALUE, twoCertificates.data(), cardDer.size() + 1}},
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"two certificates",
         {{CKA_CLASS, &certificate, sizeof(certificate)},
          {CKA_CERTIFICATE_TYPE, &x509, sizeof(x509)},
          {CKA_VALUE, twoCertificates.data(), twoCertificates.size()}},
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"data object without label",
         {{CKA_CLASS, &data, sizeof(data)}, {CKA_VALUE, content, 3}},
         CKR_TEMPLATE_INCONSISTENT},
        {"value pointer missing",
         {{CKA_CLASS, &data, sizeof(data)}, {CKA_VALUE, nullptr, 3}},
         CKR_ATTRIBUTE_VALUE_INVALID},
    };
    for (const auto& c : refused) {
        // The entries are copied because C_CreateObject takes a non-const template pointer.
        std::vector<CK_ATTRIBUTE> entries = c.entries;
        // 77 is a marker: any refused creation must leave the output handle untouched.
        h = 77;
        EXPECT_EQ(p11->C_CreateObject(s, entries.data(), entries.size(), &h), c.rv) << c.what;
        EXPECT_EQ(h, 77u) << c.what;
    }
    EXPECT_EQ(p11->C_CreateObject(s, nullptr, 0, &h), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(p11->C_CreateObject(s, dataObject, 3, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(p11->C_CreateObject(0x100000000ULL + s, dataObject, 3, &h), CKR_SESSION_HANDLE_INVALID);
}

TEST(LiveObjectData, InfoboxValueWrittenWithTheUpdatePinAndFoundByAnEntryLabel) {
    LiveObjects p11({"cardos", "", "dialog 106\ntype 1010 " + CARD_PIN + "\npress 1\n"});
    const CK_SESSION_HANDLE s = p11.open();
    const CK_OBJECT_HANDLE infobox = p11.object(s, CKO_DATA, "INFOBOX");
    ASSERT_NE(infobox, 0u);
    // On this card model a search for an entry's name finds the container.
    for (const char* entry : {"PERSONENBINDUNG", "RFU1", "0x05", "0xZZ"})
        EXPECT_EQ(p11.object(s, CKO_DATA, entry), infobox) << entry;

    // The current value's length is the limit: one byte more is refused with CKR_ARGUMENTS_BAD.
    Bytes value = p11.value(s, infobox, CKA_VALUE);
    ASSERT_FALSE(value.empty());
    Bytes longer(value.size() + 1, 0x41);
    CK_ATTRIBUTE tooLong{CKA_VALUE, longer.data(), longer.size()};
    EXPECT_EQ(p11->C_SetAttributeValue(s, infobox, &tooLong, 1), CKR_ARGUMENTS_BAD);

    Bytes written(value.size(), 0);
    // Bytes that cannot spell the PIN's digits in the traced commands.
    for (size_t i = 0; i < written.size(); ++i)
        written[i] = static_cast<uint8_t>(0xA0 | (i & 0x0F));
    const size_t before = p11.bed().apduLog().size();
    // Every entry is handled, and the refused one is not hidden by the write after it.
    CK_UTF8CHAR label[] = {'X'};
    CK_ATTRIBUTE entries[] = {{CKA_LABEL, label, sizeof(label)}, {CKA_VALUE, written.data(), written.size()}};
    // The label entry is refused, but the value entry after it is still written; the call reports
    // the refusal rather than the later success.
    ASSERT_EQ(p11->C_SetAttributeValue(s, infobox, entries, 2), CKR_TEMPLATE_INCONSISTENT);
    std::string commands = p11.bed().apduLog().substr(before);
    // Lowercasing makes the opcode search independent of how the log spells hex, so "00D6" and
    // "00d6" both match.
    for (char& c : commands) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(commands.find("> 0020"), std::string::npos) << "the update PIN was verified";
    EXPECT_NE(commands.find("> 00d6"), std::string::npos) << "UPDATE BINARY";
    // The written bytes read back, so the value write took effect although the call as a whole
    // failed.
    EXPECT_EQ(p11.value(s, infobox, CKA_VALUE), written);
    p11.finish();
    expectNoSecret(p11.trace(), CARD_PIN, "trace");
}
