// The module's own OpenSSL library context, with the default and the legacy provider
// (the legacy one for DES, RC2 and MD4). Module code fetches algorithms from it instead
// of the process's default context, which belongs to the application.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// Created at first use; null when OpenSSL cannot create it or load the default
// provider (the next call tries again). A missing legacy provider is traced and
// otherwise tolerated.
OSSL_LIB_CTX* moduleCryptoContext();
// Frees the context and its providers; called from the module's process detach. A
// later moduleCryptoContext() creates a new one.
void destroyModuleCryptoContext();

// Digest of `length` bytes with the named algorithm ("SHA1", "SHA256", ...) fetched
// from the module's context. False when the context or algorithm is unavailable.
bool moduleDigest(const char* algorithm, const uint8_t* data, size_t length, std::vector<uint8_t>* digest);
