// The identifier of an RSA public key: SHA-1 of the DER RSAPublicKey
// (SEQUENCE { INTEGER modulus, INTEGER publicExponent }), encoded by OpenSSL.
#pragma once

#include <cstdint>
#include <vector>

#include "support/buffer.h"

// False when the parts are empty or OpenSSL cannot build or encode the key.
bool rsaPublicKeyDer(const CBuffer& modulus, const CBuffer& exponent, std::vector<uint8_t>* der);
bool rsaKeyIdentifier(const CBuffer& modulus, const CBuffer& exponent, std::vector<uint8_t>* id);
