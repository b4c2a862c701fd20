// A test PKI made with OpenSSL: a CA (EC P-256), a signature certificate with an
// EC P-256 key and an encryption certificate with an RSA 2048 key, both issued by the CA.
//
// The keys are generated once and kept as PEM files in a cache folder, so that every
// test process does not pay for RSA 2048 generation: the folder is the environment
// variable TESMAR_CARDSIM_KEY_CACHE if set, else the folder compiled in (inside the
// build tree). The certificates are made afresh by each process from those keys.
#pragma once

#include <string>

#include "cardsim/card_profile.h"

namespace cardsim {

struct TestPki {
    KeyPtr caKey;
    KeyPtr signatureKey;   // EC P-256
    KeyPtr encryptionKey;  // RSA 2048
    Bytes caCertificate;          // DER
    Bytes signatureCertificate;   // DER
    Bytes encryptionCertificate;  // DER

    // The process's PKI, made at first use (thread-safe). Throws std::runtime_error
    // when OpenSSL fails.
    static const TestPki& shared();
    // A PKI from the keys in `cacheFolder` (generated there when missing).
    static TestPki create(const std::string& cacheFolder);
};

// The key cache folder TestPki::shared() uses.
std::string keyCacheFolder();

}  // namespace cardsim
