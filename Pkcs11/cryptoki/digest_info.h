// The DigestInfo headers of PKCS #1 v1.5 that signing recognises in the data of a
// CKM_RSA_PKCS signature and puts in front of the hashes it computes itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/buffer.h"

enum class DigestKind { Raw, Sha1, Ripemd160, Sha256 };

// The DER header of the DigestInfo of `kind` (empty for Raw).
CBuffer digestInfoPrefix(DigestKind kind);

// What a signature over `data` is made of: the DigestInfo header and the hash, or (Raw)
// no header and the whole data as it is.
struct SignatureInput {
    DigestKind kind = DigestKind::Raw;
    CBuffer prefix;
    CBuffer hash;
};

// Splits a complete DigestInfo: 35 bytes that begin with the SHA-1 or RIPEMD-160 header,
// or 51 bytes that begin with the SHA-256 header. Anything else is raw data.
SignatureInput splitDigestInfo(const uint8_t* data, size_t length);
