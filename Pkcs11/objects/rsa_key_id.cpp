/*
 * Computes the identifier in two steps: rsaPublicKeyDer encodes modulus and exponent as DER, then
 * moduleDigest hashes that encoding with SHA-1 into `id`.
 */
#include "objects/rsa_key_id.h"

#include "support/crypto_context.h"
#include "support/public_key_import.h"

bool rsaKeyIdentifier(const CBuffer& modulus, const CBuffer& exponent, std::vector<uint8_t>* id) {
    std::vector<uint8_t> der;
    // `id` is emptied first, so a false return never leaves an earlier value; the && skips hashing
    // when encoding fails.
    id->clear();
    return rsaPublicKeyDer(modulus, exponent, &der) && moduleDigest("SHA1", der.data(), der.size(), id);
}
