/*
 * Creates the module's OpenSSL library context lazily, under one mutex, loading the default
 * provider as required and the legacy provider as optional; moduleDigest fetches digests from it,
 * and destroyModuleCryptoContext unloads both providers, frees the context and clears the pointers
 * so the next use builds a new one.
 */
#include "support/crypto_context.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <mutex>

#include "support/trace.h"

namespace {

// Plain pointers, freed from process detach: no static destructor runs at unload.
std::mutex g_lock;
OSSL_LIB_CTX* g_context = nullptr;
OSSL_PROVIDER* g_defaultProvider = nullptr;
OSSL_PROVIDER* g_legacyProvider = nullptr;

}  // namespace

OSSL_LIB_CTX* moduleCryptoContext() {
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_context != nullptr) return g_context;
    OSSL_LIB_CTX* context = OSSL_LIB_CTX_new();
    if (context == nullptr) {
        logText("moduleCryptoContext: no OpenSSL library context.\n", 0, 0);
        return nullptr;
    }
    OSSL_PROVIDER* defaultProvider = OSSL_PROVIDER_load(context, "default");
    if (defaultProvider == nullptr) {
        logText("moduleCryptoContext: default provider not loaded.\n", 0, 0);
        OSSL_LIB_CTX_free(context);
        return nullptr;
    }
    // A missing legacy provider is only traced; the context is still used.
    g_legacyProvider = OSSL_PROVIDER_load(context, "legacy");
    if (g_legacyProvider == nullptr) logText("moduleCryptoContext: legacy provider not loaded.\n", 0, 0);
    // Stored only after the default provider loaded, so a failed attempt leaves null and the next
    // call tries again.
    g_defaultProvider = defaultProvider;
    g_context = context;
    return g_context;
}

void destroyModuleCryptoContext() {
    std::lock_guard<std::mutex> lock(g_lock);
    // Providers are unloaded before their context is freed.
    if (g_legacyProvider != nullptr) OSSL_PROVIDER_unload(g_legacyProvider);
    if (g_defaultProvider != nullptr) OSSL_PROVIDER_unload(g_defaultProvider);
    if (g_context != nullptr) OSSL_LIB_CTX_free(g_context);
    g_legacyProvider = nullptr;
    g_defaultProvider = nullptr;
    g_context = nullptr;
}

bool moduleDigest(const char* algorithm, const uint8_t* data, size_t length, std::vector<uint8_t>* digest) {
    // Null data is accepted only with length 0.
    if (algorithm == nullptr || digest == nullptr || (data == nullptr && length != 0)) return false;
    OSSL_LIB_CTX* context = moduleCryptoContext();
    if (context == nullptr) return false;
    EVP_MD* md = EVP_MD_fetch(context, algorithm, nullptr);
    if (md == nullptr) return false;
    std::vector<uint8_t> out(static_cast<size_t>(EVP_MD_get_size(md)));
    unsigned int written = 0;
    const bool ok = EVP_Digest(data, length, out.data(), &written, md, nullptr) == 1;
    EVP_MD_free(md);
    if (!ok) return false;
    // The buffer is sized from the algorithm's digest size, then cut to the bytes EVP_Digest
    // reports.
    out.resize(written);
    *digest = std::move(out);
    return true;
}
