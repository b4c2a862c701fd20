// Attribute entries: Cryptoki CK_ATTRIBUTE records that own their value bytes. An
// entry whose value is null with length ATTRIBUTE_UNKNOWN_LENGTH is present but not yet
// read; the object that holds it fills it on first request.
#pragma once

#include <cstdint>

#include "cryptoki/cryptoki.h"

// Length of a value that is not yet known (value pointer null).
constexpr CK_ULONG ATTRIBUTE_UNKNOWN_LENGTH = 0xFFFFFFFFUL;

// True for an entry that is present without a known value.
bool attributeValueUnknown(const CK_ATTRIBUTE* entry);

// A new entry with the same type and a copy of the value (a null value stays null with
// the same length). Null when memory runs out or `source` is null.
CK_ATTRIBUTE* copyAttribute(const CK_ATTRIBUTE* source);
// Releases the value: pointer null, length 0.
void freeAttributeValue(CK_ATTRIBUTE* entry);
// Releases the value and the entry.
void deleteAttribute(CK_ATTRIBUTE* entry);
// Replaces the value by a copy of `length` bytes. Null `bytes` gives an unknown value
// when `length` is ATTRIBUTE_UNKNOWN_LENGTH and an empty one otherwise. False when
// memory runs out; the entry is then unchanged.
bool setAttributeValue(CK_ATTRIBUTE* entry, const void* bytes, CK_ULONG length);

// The value is exactly the text (without its terminator).
bool attributeEqualsText(const CK_ATTRIBUTE* entry, const char* text);
// The value is at least as long as the text and begins with it.
bool attributeAtLeastText(const CK_ATTRIBUTE* entry, const char* text);
// A value of exactly 4 bytes "0x" or "0X" and two hexadecimal digits gives that byte;
// anything else gives 0.
uint8_t attributeAsByte(const CK_ATTRIBUTE* entry);
