// The identifier of an RSA public key: SHA-1 of its DER RSAPublicKey
// (SEQUENCE { INTEGER modulus, INTEGER publicExponent }, see rsaPublicKeyDer).
#pragma once

#include <cstdint>
#include <vector>

#include "support/buffer.h"

// False when a part is empty or the digest is unavailable.
bool rsaKeyIdentifier(const CBuffer& modulus, const CBuffer& exponent, std::vector<uint8_t>* id);
