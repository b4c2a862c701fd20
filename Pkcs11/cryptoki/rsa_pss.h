// RSA-PSS for keys whose card computes raw RSA: the mechanism parameters an application
// passes (CK_RSA_PKCS_PSS_PARAMS), the EMSA-PSS encoding of a hash (RFC 8017, 9.1.1)
// that the card then signs with the raw key, and the check of a PSS signature in
// software. Digests, random salt and the check come from the module's own OpenSSL
// context: an object of the host's RSA method (which the host's ENGINE may provide,
// the very engine that called the module) is never made.
#pragma once

#include <cstddef>

#include "cryptoki/cryptoki.h"
#include "support/buffer.h"

struct PssParameters {
    CK_MECHANISM_TYPE hash = 0;        // CKM_SHA_1, CKM_SHA256, CKM_SHA384 or CKM_SHA512
    const char* digestName = nullptr;  // its OpenSSL name; MGF1 uses the same digest
    size_t hashLength = 0;
    size_t saltLength = 0;
};

// The parameters of a CKM_RSA_PKCS_PSS mechanism: a CK_RSA_PKCS_PSS_PARAMS of exactly
// the structure's size, a hash of SHA-1, SHA-256, SHA-384 or SHA-512 and the MGF1 of
// the same hash, a salt no longer than the longest hash. False, with the reason for the
// trace, otherwise.
bool readPssParameters(const CK_MECHANISM& mechanism, PssParameters* out, const char** reason);

// Number of significant bits of the unsigned big-endian `modulus`.
size_t modulusBits(const CBuffer& modulus);

// Whether an encoding for a modulus of `bits` bits has room for the hash and the salt.
bool pssFits(const PssParameters& parameters, size_t bits);

// EMSA-PSS-ENCODE of `hash` (the message hash, of the parameters' length) with `salt`
// for a modulus of `bits` bits. The block has the modulus length in bytes (00 in front
// when the encoded message is one byte shorter) and is the input of the raw RSA
// operation. False when the lengths do not fit or the digest is not available.
bool encodePss(const PssParameters& parameters, size_t bits, const CBuffer& hash, const CBuffer& salt,
               CBuffer& block);

// The same with a fresh random salt of the parameters' length.
bool encodePssWithRandomSalt(const PssParameters& parameters, size_t bits, const CBuffer& hash,
                             CBuffer& block);

// Whether `signature` is a PSS signature of `hash` under the RSA key (`modulus`,
// `exponent`: unsigned big-endian) with these parameters.
bool pssSignatureValid(const PssParameters& parameters, const CBuffer& modulus, const CBuffer& exponent,
                       const CBuffer& hash, const CBuffer& signature);
