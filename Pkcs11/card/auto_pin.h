// Automatic PIN entry: with the machine value AutoPinEntry set to "YES" the card classes
// sign with a fixed PIN instead of asking the card holder.
#pragma once

#include <string>

// Name of the machine value (text) that holds the fixed PIN; the built-in
// AUTO_PIN_DEFAULT applies when it is missing or empty.
constexpr const char* AUTO_PIN_VALUE_NAME = "AutoPinValue";
constexpr const char* AUTO_PIN_DEFAULT = "708319";

// Whether automatic PIN entry is on (the machine value AutoPinEntry, read on every call).
bool autoPinEntryOn();
// The fixed PIN: the machine value AutoPinValue, else AUTO_PIN_DEFAULT. Never traced.
std::string autoPinValue();
