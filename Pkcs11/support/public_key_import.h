// Public keys of the module's OpenSSL context made from raw values: the DER RSAPublicKey
// of a modulus and exponent, and provider keys for RSA and for EC points on P-192 and
// P-256.
//
// The keys are decoded from DER instead of being built with EVP_PKEY_fromdata. A key
// context made from a type name is handed to an ENGINE when the host application has
// made one the default for that key type (OpenSSL's pkcs11 engine does, in the very
// process that loads this module through it), and such a context cannot import
// parameters. A decoder always yields a key of the module's own providers.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "support/buffer.h"

struct PublicKeyFree {
    void operator()(EVP_PKEY* key) const;
};
using PublicKeyPtr = std::unique_ptr<EVP_PKEY, PublicKeyFree>;

// SEQUENCE { INTEGER modulus, INTEGER publicExponent } in DER: the modulus as stored,
// the exponent without leading zero bytes, a 00 byte before an integer whose first byte
// has the high bit set. False (and `der` empty) when either part is empty.
bool rsaPublicKeyDer(const CBuffer& modulus, const CBuffer& exponent, std::vector<uint8_t>* der);

// The RSA public key (`modulus`, `exponent`: unsigned big-endian); null when the values
// do not make a key or the module's context is unavailable.
PublicKeyPtr importRsaPublicKey(const CBuffer& modulus, const CBuffer& exponent);

// The EC public key on the named curve of `curveBits` (192 or 256) whose point is X
// followed by Y (`length` = 2 x curveBits/8, no 04 in front); null for another curve,
// another length or a point not on the curve.
PublicKeyPtr importEcPublicKey(int curveBits, const uint8_t* point, size_t length);
