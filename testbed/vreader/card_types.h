// The card types the virtual readers can hold, by the names the command-line tool
// takes: "iso" for the generic ISO 7816-4 card, and the card types "cardos", "acosid",
// "epa", "qrt", "eca" and "ecardg4" (cardsim/dialect_profiles.h), with the variants
// "acosid-noenc" (no encryption certificate), "epa-newer" (subtype 2), "epa-zero-csn"
// (card number all zero), "eca-first" (first generation, subtype 2) and "eca-v0"
// (second generation, version 0).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cardsim/card_profile.h"
#include "cardsim/card_simulator.h"

std::optional<cardsim::CardProfile> makeCardProfile(const std::string& type);
std::vector<std::string> cardTypeNames();

// "transmit-error", "removed-during", "truncated", "one-byte", "wrong-tag", "oversized", "slow".
bool parseFaultKind(const std::string& name, cardsim::FaultKind* kind);
