// The small part of BER-TLV the simulator needs: building templates and finding data
// objects in MSE SET data.
#pragma once

#include <optional>

#include "cardsim/card_profile.h"

namespace cardsim {

void appendLength(Bytes& out, size_t length);
void appendTlv(Bytes& out, uint8_t tag, const Bytes& value);
Bytes tlv(uint8_t tag, const Bytes& value);

// The value of the first data object with a one-byte `tag` in a flat list of data
// objects; std::nullopt when it is absent or the list is malformed.
std::optional<Bytes> findTlv(const Bytes& data, uint8_t tag);

// Size of the tag and length fields of the data object at the start of `data`, and its
// declared value length; false when the header cannot be read.
bool readHeader(const Bytes& data, size_t& headerSize, size_t& valueLength);

}  // namespace cardsim
