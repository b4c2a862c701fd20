// The ATR prefixes by which the card factory recognises the card types. Pure functions
// of the ATR bytes: an ATR matches a prefix when it is at least as long and starts with
// it.
#pragma once

#include <cstdint>

#include "support/buffer.h"

bool atrIsAcosId(const CBuffer& atr);
bool atrIsCOS(const CBuffer& atr);
// ECA cards: subtype 2 or 3 by ATR, 0 when neither prefix matches.
int32_t atrEcaSubtype(const CBuffer& atr);
bool atrIsECardG4(const CBuffer& atr);
// The three ATRs of EPA cards; the first is shared with QRT cards (a probe decides).
bool atrIsEpaCandidate(const CBuffer& atr);
bool atrIsQrtCandidate(const CBuffer& atr);
