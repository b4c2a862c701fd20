// What the module could not write to the user hive about a card's PINs, kept in memory
// for the rest of the process, so that a hive that refuses writes does not bring a stale
// PIN back: a stored PIN that should have been removed, and a default PIN the card
// refused. Keyed by card number; safe to use from several threads.
#pragma once

#include <string>

namespace pin_store_memory {

// The stored PIN of the card could not be removed: it is not to be used any more.
void markStoredPinStale(const std::string& cardNumber);
// A new PIN was stored for the card: it may be used again.
void storedPinRenewed(const std::string& cardNumber);
bool storedPinStale(const std::string& cardNumber);

// "InfoboxUseDefaultPIN" could not be set to "No": the default PIN is not tried again.
void markDefaultRefused(const std::string& cardNumber);
// The card took the default PIN again (after an update-PIN change back to it).
void defaultAccepted(const std::string& cardNumber);
bool defaultRefused(const std::string& cardNumber);

// Forgets every note (for tests, where one process plays many runs).
void reset();

}  // namespace pin_store_memory
