// The module's OpenSSL context: one per load, with the legacy algorithms the module's
// software cryptography needs, and freed on request.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "support/crypto_context.h"

// Repeated calls return the same context until destroyModuleCryptoContext, which may be called
// again on a context already freed; the next call then makes a new one. DES-CBC, RC2-CBC and
// DES-EDE3-CBC must all be fetchable from it.
TEST(CryptoContext, OneContextWithDefaultAndLegacyAlgorithmsUntilDestroyed) {
    OSSL_LIB_CTX* context = moduleCryptoContext();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(moduleCryptoContext(), context);
    for (const char* name : {"DES-CBC", "RC2-CBC", "DES-EDE3-CBC"}) {
        EVP_CIPHER* cipher = EVP_CIPHER_fetch(context, name, nullptr);
        EXPECT_NE(cipher, nullptr) << name;
        EVP_CIPHER_free(cipher);
    }
    std::vector<uint8_t> digest;
    ASSERT_TRUE(moduleDigest("SHA256", reinterpret_cast<const uint8_t*>("abc"), 3, &digest));
    const std::vector<uint8_t> expected = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                                           0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                                           0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
    EXPECT_EQ(digest, expected);
    // An unknown digest name makes moduleDigest return false.
    EXPECT_FALSE(moduleDigest("NO-SUCH-DIGEST", digest.data(), digest.size(), &digest));

    destroyModuleCryptoContext();
    destroyModuleCryptoContext();  // twice is harmless
    ASSERT_NE(moduleCryptoContext(), nullptr);
    // Null input with length 0 still gives a full 20-byte SHA-1 digest.
    ASSERT_TRUE(moduleDigest("SHA1", nullptr, 0, &digest));
    EXPECT_EQ(digest.size(), 20u);
    destroyModuleCryptoContext();
}
