// The encrypted PIN store: the stored form (Base64 of one two-key triple-DES block with
// the card number as IV), its refusals, the per-user key file and the trace.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "objects/pin_store_key.h"
#include "objects/pin_store_memory.h"
#include "objects/pkcs11_encrypted_pin.h"
#include "objects_test_util.h"
#include "objects_user_hive.h"
#include "support/konfigurator.h"
#include "ui/vstring.h"

namespace {

const char CARD[] = "9876543210123456";

// Each test has a user hive of its own.
class EncryptedPinTest : public ::testing::Test {
protected:
    void SetUp() override { m_folder = m_hive.folder(); }

    std::string secretPath() const { return m_folder + "/pin-store.key"; }

    std::string storedText(const char* card = CARD) {
        std::string text;
        getConfiguration(getKonfigurator(), SECTION_USER, {cfgKey(card), cfgKey("InfoboxPIN"), cfgText(&text)});
        return text;
    }
    void setStoredText(const std::string& text, const char* card = CARD) {
        VString value(text.c_str());
        ASSERT_EQ(setConfiguration(getKonfigurator(), SECTION_USER,
                                   {cfgKey(card), cfgKey("InfoboxPIN"), cfgVString(&value)}),
                  0);
    }

    // The documented key rule, computed here independently of the module: K1 and K2 are
    // the first 16 bytes of SHA-256 over the label and the secret file.
    std::vector<uint8_t> keysFromSecretFile() {
        std::ifstream in(secretPath(), std::ios::binary);
        std::vector<uint8_t> secret((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(secret.size(), 32u);
        std::string material = "Tesmar Client PIN store keys v1";
        material.append(secret.begin(), secret.end());
        uint8_t digest[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const uint8_t*>(material.data()), material.size(), digest);
        return std::vector<uint8_t>(digest, digest + 16);
    }

    // One block through DES-EDE-CBC of the default OpenSSL context, IV = card number as
    // packed digits.
    std::vector<uint8_t> cipher(bool encrypt, const std::vector<uint8_t>& in, const char* card = CARD) {
        const std::vector<uint8_t> keys = keysFromSecretFile();
        uint8_t iv[8] = {};
        for (size_t i = 0; i < 16 && card[i]; ++i) iv[i / 2] |= static_cast<uint8_t>((card[i] & 0x0F) << (i % 2 ? 0 : 4));
        EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
        std::vector<uint8_t> out(in.size() + 16);
        int length = 0, tail = 0;
        EXPECT_EQ(EVP_CipherInit_ex(context, EVP_des_ede_cbc(), nullptr, keys.data(), iv, encrypt ? 1 : 0), 1);
        EVP_CIPHER_CTX_set_padding(context, 0);
        EXPECT_EQ(EVP_CipherUpdate(context, out.data(), &length, in.data(), static_cast<int>(in.size())), 1);
        EXPECT_EQ(EVP_CipherFinal_ex(context, out.data() + length, &tail), 1);
        EVP_CIPHER_CTX_free(context);
        out.resize(static_cast<size_t>(length + tail));
        return out;
    }

    static std::string base64(const std::vector<uint8_t>& bytes) {
        std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
        text.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                                        static_cast<int>(bytes.size()))));
        return text + "\n";
    }
    static std::vector<uint8_t> unbase64(std::string text) {
        while (!text.empty() && text.back() == '\n') text.pop_back();
        std::vector<uint8_t> out(text.size());
        const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int>(text.size()));
        EXPECT_GE(n, 0);
        size_t padding = 0;
        for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++padding;
        out.resize(static_cast<size_t>(n) - padding);
        return out;
    }

    ScopedUserHive m_hive;
    std::string m_folder;
    PKCS11EncryptedPIN m_store;
};

TEST_F(EncryptedPinTest, StoredFormIsOneTripleDesBlockWithLengthAndPinReadableBothWays) {
    for (const std::string pin : {"1234", "73915284"}) {
        ASSERT_EQ(m_store.store(CARD, pin), CKR_OK) << pin;
        // Written form: Base64 of 16 bytes with the line end of the OpenSSL filter.
        const std::string text = storedText();
        ASSERT_EQ(text.size(), 25u) << text;
        EXPECT_EQ(text.back(), '\n');
        const std::vector<uint8_t> plain = cipher(false, unbase64(text));
        ASSERT_EQ(plain.size(), 16u);
        EXPECT_EQ(plain[2], pin.size());
        EXPECT_EQ(std::string(plain.begin() + 3, plain.begin() + 3 + pin.size()), pin);
        std::string back;
        ASSERT_EQ(m_store.get(CARD, &back), CKR_OK);
        EXPECT_EQ(back, pin);
    }
    // Two stores of the same PIN differ in their random bytes.
    ASSERT_EQ(m_store.store(CARD, "1234"), CKR_OK);
    const std::string first = storedText();
    ASSERT_EQ(m_store.store(CARD, "1234"), CKR_OK);
    EXPECT_NE(storedText(), first);

    // A value written by another program with the same rule reads back: fixed layout
    // 2 random bytes, length, PIN, filling.
    std::vector<uint8_t> block = {0x5a, 0xa5, 6, '6', '5', '4', '3', '2', '1', 1, 2, 3, 4, 5, 6, 7};
    setStoredText(base64(cipher(true, block)));
    std::string pin;
    ASSERT_EQ(m_store.get(CARD, &pin), CKR_OK);
    EXPECT_EQ(pin, "654321");
    // The IV is the card number: the same value under another card number does not
    // decrypt to the PIN.
    const char other[] = "1111222233334444";
    setStoredText(base64(cipher(true, block)), other);
    std::string wrong;
    EXPECT_TRUE(m_store.get(other, &wrong) != CKR_OK || wrong != "654321");
}

TEST_F(EncryptedPinTest, RefusesLongPinsShortDataBadLengthsAndClearedValues) {
    EXPECT_EQ(m_store.store(CARD, "123456789"), CKR_FUNCTION_FAILED);
    EXPECT_EQ(storedText(), "");
    EXPECT_EQ(m_store.store("", "1234"), CKR_FUNCTION_FAILED);

    ASSERT_EQ(m_store.store(CARD, "1234"), CKR_OK);  // creates the key file
    std::string pin;
    // 15 bytes after decoding.
    setStoredText(base64(std::vector<uint8_t>(15, 0x41)));
    EXPECT_EQ(m_store.get(CARD, &pin), CKR_FUNCTION_FAILED);
    EXPECT_NE(objectsTraceSoFar().find("converted data has invalid length.\n"), std::string::npos);
    setStoredText("not base64 at all!\n");
    EXPECT_EQ(m_store.get(CARD, &pin), CKR_FUNCTION_FAILED);
    // Length bytes 3 and 9 decrypt fine but are no PIN length.
    for (uint8_t length : {3, 9}) {
        std::vector<uint8_t> block = {1, 2, length, '1', '2', '3', '4', '5', '6', '7', '8', '9', 0, 0, 0, 0};
        setStoredText(base64(cipher(true, block)));
        EXPECT_EQ(m_store.get(CARD, &pin), CKR_FUNCTION_FAILED) << int(length);
        EXPECT_TRUE(pin.empty());
    }
    EXPECT_NE(objectsTraceSoFar().find("decrypted PIN has invalid length.\n"), std::string::npos);

    ASSERT_EQ(m_store.store(CARD, "1234"), CKR_OK);
    m_store.clear(CARD);
    EXPECT_EQ(m_store.get(CARD, &pin), CKR_FUNCTION_FAILED);
    EXPECT_EQ(m_store.get("0000000000000000", &pin), CKR_FUNCTION_FAILED);
}

TEST_F(EncryptedPinTest, KeyFileIsPrivateMadeOnlyByStoringAndAHiveCopyAloneRevealsNothing) {
    std::string pin;
    setStoredText(base64(std::vector<uint8_t>(16, 0x41)));
    EXPECT_EQ(m_store.get(CARD, &pin), CKR_FUNCTION_FAILED);
    struct stat info {};
    EXPECT_NE(stat(secretPath().c_str(), &info), 0) << "a read must not create the key file";

    ASSERT_EQ(m_store.store(CARD, "4711"), CKR_OK);
    ASSERT_EQ(stat(secretPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 32);
    ASSERT_EQ(stat(m_folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0u);
    EXPECT_EQ(pinStoreSecretPath(), secretPath());

    // Missing parent folders are made too.
    setenv("TESMAR_USER_HIVE", (m_folder + "/deeper/still/user.reg").c_str(), 1);
    destroyKonfigurator();
    ASSERT_EQ(m_store.store(CARD, "4712"), CKR_OK);
    ASSERT_EQ(stat((m_folder + "/deeper/still/pin-store.key").c_str(), &info), 0);
    ASSERT_EQ(stat((m_folder + "/deeper").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0u);
    setenv("TESMAR_USER_HIVE", (m_folder + "/user.reg").c_str(), 1);
    destroyKonfigurator();

    // The hive moved to a user with another key file: the stored PIN stays unreadable.
    ASSERT_EQ(unlink(secretPath().c_str()), 0);
    EXPECT_EQ(m_store.get(CARD, &pin), CKR_FUNCTION_FAILED);
    ASSERT_EQ(m_store.store("1111222233334444", "9999"), CKR_OK);  // new random key file
    EXPECT_TRUE(m_store.get(CARD, &pin) != CKR_OK || pin != "4711");
}

TEST_F(EncryptedPinTest, NoPinOrDecryptedByteInTheTrace) {
    const std::string pin = "73915284";
    ASSERT_EQ(m_store.store(CARD, pin), CKR_OK);
    std::string back;
    ASSERT_EQ(m_store.get(CARD, &back), CKR_OK);
    ASSERT_EQ(back, pin);
    const std::vector<uint8_t> plain = cipher(false, unbase64(storedText()));
    std::string plainHex;
    for (uint8_t b : plain) {
        static const char digits[] = "0123456789abcdef";
        plainHex += digits[b >> 4];
        plainHex += digits[b & 15];
    }
    const std::string trace = objectsTraceSoFar();
    ASSERT_NE(trace.find("get after decrypt:"), std::string::npos);
    EXPECT_EQ(trace.find(pin), std::string::npos);
    EXPECT_EQ(trace.find("3733393135323834"), std::string::npos);  // the PIN in hex
    EXPECT_EQ(trace.find(plainHex), std::string::npos);
    EXPECT_EQ(trace.find(plainHex.substr(4, 20)), std::string::npos);  // length byte and PIN
}

// A stored PIN belongs to the PIN reference it was stored for: another reference does not
// get it, and a change or unblock of another reference leaves it. A PIN stored without a
// reference (by an older version) counts for any.
TEST_F(EncryptedPinTest, StoredPinBelongsToItsReference) {
    const uint32_t cardPin = 0xFFFFFF01, signaturePin = 0xFFFFFF81;
    std::string back;
    ASSERT_EQ(m_store.store(CARD, "1234", cardPin), CKR_OK);
    int32_t kept = 0;
    ASSERT_EQ(getConfiguration(getKonfigurator(), SECTION_USER,
                               {cfgKey(CARD), cfgKey("InfoboxPINReference"), cfgReadNumber(&kept)}),
              0);
    EXPECT_EQ(kept, 0x01);
    EXPECT_EQ(m_store.get(CARD, &back, cardPin), CKR_OK);
    EXPECT_EQ(back, "1234");
    EXPECT_EQ(m_store.get(CARD, &back, signaturePin), CKR_FUNCTION_FAILED);
    EXPECT_TRUE(back.empty());

    m_store.pinChanged(CARD, signaturePin);
    EXPECT_EQ(m_store.get(CARD, &back, cardPin), CKR_OK);
    m_store.pinChanged(CARD, cardPin);
    EXPECT_EQ(m_store.get(CARD, &back, cardPin), CKR_FUNCTION_FAILED);
    EXPECT_TRUE(storedText().empty());

    // Stored again for the signature PIN: the reference moves with it.
    ASSERT_EQ(m_store.store(CARD, "567890", signaturePin), CKR_OK);
    EXPECT_EQ(m_store.get(CARD, &back, cardPin), CKR_FUNCTION_FAILED);
    EXPECT_EQ(m_store.get(CARD, &back, signaturePin), CKR_OK);

    // Without a reference: taken for any, and removed by a change of any.
    ASSERT_EQ(m_store.store(CARD, "1234"), CKR_OK);
    EXPECT_EQ(m_store.get(CARD, &back, cardPin), CKR_OK);
    EXPECT_EQ(m_store.get(CARD, &back, signaturePin), CKR_OK);
    m_store.pinChanged(CARD, signaturePin);
    EXPECT_EQ(m_store.get(CARD, &back, cardPin), CKR_FUNCTION_FAILED);
}

// A hive that takes no write (its lock file cannot be made) still reads: a stored PIN
// that should go stays in the file, and only this process's memory keeps it out of use
// until a new PIN is stored.
TEST_F(EncryptedPinTest, ARemovalTheHiveRefusesKeepsTheStalePinOutOfUse) {
    const char OTHER[] = "1111222233334444";
    ASSERT_EQ(m_store.store(CARD, "1234", 0xFFFFFF01), CKR_OK);
    ASSERT_EQ(m_store.store(OTHER, "4321", 0xFFFFFF01), CKR_OK);
    const std::string lock = m_folder + "/user.reg.lock";
    std::filesystem::remove(lock);
    ASSERT_TRUE(std::filesystem::create_directory(lock));

    EXPECT_FALSE(m_store.clear(CARD));
    EXPECT_FALSE(storedText().empty()) << "the hive was written after all";
    std::string back;
    EXPECT_EQ(m_store.get(CARD, &back, 0xFFFFFF01), CKR_FUNCTION_FAILED);
    EXPECT_TRUE(back.empty());
    EXPECT_EQ(m_store.get(OTHER, &back, 0xFFFFFF01), CKR_OK);
    m_store.pinChanged(OTHER, 0xFFFFFF01);
    EXPECT_EQ(m_store.get(OTHER, &back), CKR_FUNCTION_FAILED);
    // A new PIN cannot be stored meanwhile either.
    EXPECT_EQ(m_store.store(CARD, "5678", 0xFFFFFF01), CKR_FUNCTION_FAILED);
    EXPECT_EQ(m_store.get(CARD, &back), CKR_FUNCTION_FAILED);

    // Writable again: the old value is still in the file and still not used; a new PIN is.
    std::filesystem::remove(lock);
    EXPECT_FALSE(storedText().empty());
    EXPECT_EQ(m_store.get(CARD, &back), CKR_FUNCTION_FAILED);
    ASSERT_EQ(m_store.store(CARD, "5678", 0xFFFFFF01), CKR_OK);
    EXPECT_EQ(m_store.get(CARD, &back, 0xFFFFFF01), CKR_OK);
    EXPECT_EQ(back, "5678");
    pin_store_memory::reset();
}

}  // namespace
