// Card type numbers that card objects report through getType, and the subtypes the
// card recognition assigns.
#pragma once

#include <cstdint>

constexpr int32_t TESMAR_QRT = 4;
constexpr int32_t TESMAR_EPA = 5;
constexpr int32_t TESMAR_ECA = 6;  // ECA and ECardG4 cards
constexpr int32_t TESMAR_COS = 7;
constexpr int32_t TESMAR_ACOSID = 8;

constexpr int32_t EPA_SUBTYPE_FIRST = 1;
constexpr int32_t EPA_SUBTYPE_NEWER = 2;
constexpr int32_t ECA_SUBTYPE_FIRST_ATR = 2;
constexpr int32_t ECA_SUBTYPE_SECOND_ATR = 3;
constexpr int32_t ECARDG4_SUBTYPE = 4;
constexpr int32_t COS_SUBTYPE = 0;
constexpr int32_t ACOSID_SUBTYPE = 1;
