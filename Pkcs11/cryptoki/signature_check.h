// Verification of signatures in software, against the public values of a token's key:
// the raw RSA public operation, the check of the PKCS #1 type-01 block it gives, and the
// ECDSA check on the curves P-192 and P-256. Everything runs in the module's own OpenSSL
// context; any failure counts as an invalid signature.
#pragma once

#include <string>

#include "support/buffer.h"

class CLogable;

// Applies the raw RSA public operation (no padding) of the key (`modulus`, `exponent`:
// unsigned big-endian) to `signature`; the block has the modulus length. False with
// OpenSSL's error text in `error` when the key or the operation fails.
bool rsaPublicBlock(const CBuffer& modulus, const CBuffer& exponent, const CBuffer& signature, CBuffer& block,
                    std::string& error);

// Whether `block` is 00 01, a run of FF (possibly empty), 00 and a payload that matches
// `expected`: equal, or equal after taking a SHA-256 or SHA-1 DigestInfo header off the
// longer of the two. Traced under "checkRSA01DST" as `owner`'s object trace.
bool checkRSA01DST(const CLogable* owner, const CBuffer& block, const CBuffer& expected);

// ECDSA check on the named curve of `curveBits` (192 or 256): the public key is 04 and
// the first 2 x curveBits/8 bytes of `point` (X followed by Y); the signature is DER
// (30 .. 02 ..) as it is, or r followed by s of equal halves. True when valid.
bool ecdsaCheck(int curveBits, const CBuffer& point, const CBuffer& digest, const CBuffer& signature);

// X followed by Y from a key's CKA_EC_POINT on the curve of `curveBits`, whichever form
// it holds: the DER OCTET STRING of the uncompressed point (04, length, 04 X Y), the
// uncompressed point (04 X Y), or X and Y alone. Any other value is given back as it is.
CBuffer ecPointCoordinates(int curveBits, const CBuffer& point);
