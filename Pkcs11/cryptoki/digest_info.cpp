/*
 * Recognises a complete PKCS #1 DigestInfo in signature data by comparing it with three fixed DER
 * headers, and hands each header out as a CBuffer. splitDigestInfo asks digestInfoPrefix for each
 * header in turn. It accepts a header only when the data's length is exactly header plus hash;
 * otherwise the whole data comes back as Raw.
 */
#include "cryptoki/digest_info.h"

#include <cstring>

namespace {

const uint8_t SHA1_PREFIX[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                               0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
const uint8_t RIPEMD160_PREFIX[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x24,
                                    0x03, 0x02, 0x01, 0x05, 0x00, 0x04, 0x14};
const uint8_t SHA256_PREFIX[] = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

// The length check comes first, so memcmp never reads past `length`.
bool startsWith(const uint8_t* data, size_t length, const CBuffer& prefix) {
    return length >= prefix.size() && std::memcmp(data, prefix.data(), prefix.size()) == 0;
}

}  // namespace

CBuffer digestInfoPrefix(DigestKind kind) {
    switch (kind) {
    case DigestKind::Sha1:
        return CBuffer(SHA1_PREFIX, sizeof(SHA1_PREFIX));
    case DigestKind::Ripemd160:
        return CBuffer(RIPEMD160_PREFIX, sizeof(RIPEMD160_PREFIX));
    case DigestKind::Sha256:
        return CBuffer(SHA256_PREFIX, sizeof(SHA256_PREFIX));
    case DigestKind::Raw:
        break;
    }
    return CBuffer();
}

SignatureInput splitDigestInfo(const uint8_t* data, size_t length) {
    SignatureInput input;
    // Null data gives Raw with an empty hash, whatever the length.
    if (data == nullptr) return input;
    for (DigestKind kind : {DigestKind::Sha1, DigestKind::Ripemd160, DigestKind::Sha256}) {
        const CBuffer prefix = digestInfoPrefix(kind);
        // For example, the SHA-1 header is 15 bytes, so only a 35-byte input qualifies; 36 bytes
        // with that same header falls through to Raw.
        const size_t hashLength = kind == DigestKind::Sha256 ? 32 : 20;
        if (length == prefix.size() + hashLength && startsWith(data, length, prefix)) {
            input.kind = kind;
            input.prefix = prefix;
            input.hash.assign(data + prefix.size(), hashLength);
            return input;
        }
    }
    input.hash.assign(data, length);
    return input;
}
