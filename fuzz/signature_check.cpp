// What applications hand to signing and verification: the data whose DigestInfo signing
// recognises, the signature block the RSA check walks and the ECDSA signature that is
// taken as DER or split into r and s.
//
// The first input byte chooses where the rest goes; nothing may read past the bytes
// given, and the DigestInfo split must give back exactly the data.
#include <cstdint>
#include <vector>

#include "cryptoki/digest_info.h"
#include "cryptoki/signature_check.h"
#include "fuzz_check.h"
#include "fuzz_hives.h"

using fuzz::check;

namespace {

// The base point of P-256, X followed by Y: a valid public key for the ECDSA path.
const uint8_t P256_G[] = {
    0x6B, 0x17, 0xD1, 0xF2, 0xE1, 0x2C, 0x42, 0x47, 0xF8, 0xBC, 0xE6, 0xE5, 0x63, 0xA4, 0x40, 0xF2,
    0x77, 0x03, 0x7D, 0x81, 0x2D, 0xEB, 0x33, 0xA0, 0xF4, 0xA1, 0x39, 0x45, 0xD8, 0x98, 0xC2, 0x96,
    0x4F, 0xE3, 0x42, 0xE2, 0xFE, 0x1A, 0x7F, 0x9B, 0x8E, 0xE7, 0xEB, 0x4A, 0x7C, 0x0F, 0x9E, 0x16,
    0x2B, 0xCE, 0x33, 0x57, 0x6B, 0x31, 0x5E, 0xCE, 0xCB, 0xB6, 0x40, 0x68, 0x37, 0xBF, 0x51, 0xF5,
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::isolateHives();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t selector = data[0];
    // An exact-size copy, so that any read past the end is a heap overflow.
    const std::vector<uint8_t> bytes(data + 1, data + size);

    const SignatureInput input = splitDigestInfo(bytes.data(), bytes.size());
    std::vector<uint8_t> joined = input.prefix.bytes();
    joined.insert(joined.end(), input.hash.bytes().begin(), input.hash.bytes().end());
    check(joined == bytes, "DigestInfo split lost or added bytes");

    switch (selector % 3) {
    case 0: {
        // Block and expected value, split where the selector says.
        const size_t cut = bytes.empty() ? 0 : (selector / 3u) % (bytes.size() + 1);
        checkRSA01DST(nullptr, CBuffer(bytes.data(), cut), CBuffer(bytes.data() + cut, bytes.size() - cut));
        break;
    }
    case 1: {
        const CBuffer digest(std::vector<uint8_t>(32, 0x5A));
        check(!ecdsaCheck(256, CBuffer(P256_G, sizeof(P256_G)), digest, CBuffer(bytes)) || bytes.size() > 5,
              "a signature of 5 bytes or less was accepted");
        break;
    }
    default:
        // The point itself from the input.
        ecdsaCheck(192, CBuffer(bytes), CBuffer(std::vector<uint8_t>(20, 0x11)), CBuffer(bytes));
        break;
    }
    return 0;
}
