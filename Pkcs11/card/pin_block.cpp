#include "card/pin_block.h"

#include <openssl/crypto.h>

void appendFormat2Block(const std::string& digits, size_t blockLength, CBuffer& out) {
    std::string text = digits;
    if (text.size() % 2 != 0) text.push_back('f');
    CBuffer packed;
    try {
        packed.fromHex(text.c_str());
    } catch (...) {
        OPENSSL_cleanse(text.data(), text.size());
        if (!packed.empty()) OPENSSL_cleanse(packed.data(), packed.size());
        throw;
    }
    OPENSSL_cleanse(text.data(), text.size());
    out.append(static_cast<uint8_t>(0x20 + digits.size()));
    out.append(packed.data(), packed.size());
    for (size_t n = 1 + packed.size(); n < blockLength; ++n) out.append(0xFF);
    OPENSSL_cleanse(packed.data(), packed.size());
}
