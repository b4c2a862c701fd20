// The 14-word description of one PIN of a card, filled per card type by the card profiles
// and copied by value into tokens and objects.
#pragma once

#include <cstdint>

struct PinDescriptor {
    enum Word : int {
        Kind = 0,              // 1 signature, 2 card, 3 update, 4/5 QRT signature/card, 6 ECA card PIN
        Reference = 1,         // low byte: P2 of VERIFY and CHANGE REFERENCE DATA
        Reference2 = 2,
        Reference3 = 3,
        Flags = 4,             // byte 2: unblock with PUK alone; byte 3: authentication form of signing
        Encoding = 5,          // 0 BCD, 1 ASCII, 2 ISO 9564 format-2 block
        MinChangeLength = 6,
        MinLength = 7,
        MaxChangeLength = 8,
        MaxLength = 9,
        BlockLength = 10,
        MinPukLength = 11,
        FixedPin0 = 12,
        FixedPin1 = 13,
    };
    // Values of word 5.
    static constexpr uint32_t EncodingBcd = 0;
    static constexpr uint32_t EncodingAscii = 1;
    static constexpr uint32_t EncodingFormat2 = 2;

    uint32_t words[14] = {};

    uint32_t operator[](int index) const { return words[index]; }
    uint32_t& operator[](int index) { return words[index]; }
    uint8_t reference() const { return static_cast<uint8_t>(words[Reference] & 0xFFu); }
    // Flag byte 3: signing takes the authentication form.
    bool signsInAuthenticationForm() const { return ((words[Flags] >> 24) & 0xFFu) != 0; }
};
