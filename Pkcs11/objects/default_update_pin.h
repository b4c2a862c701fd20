// The fixed default update PINs of the EPA and QRT cards. They are machine settings, so
// that an installation can set the values its cards were issued with; the built-in
// values apply when a setting is missing or empty. A default PIN travels in words 12
// and 13 of the update PIN descriptor: up to 8 characters, each word in memory order,
// zero padded.
#pragma once

#include <string>

#include "card/pin_descriptor.h"

constexpr const char* EPA_UPDATE_PIN_NAME = "EpaUpdatePinDefault";
constexpr const char* EPA_UPDATE_PIN_DEFAULT = "0000";
constexpr const char* QRT_UPDATE_PIN_NAME = "QrtUpdatePinDefault";
constexpr const char* QRT_UPDATE_PIN_DEFAULT = "00000000";

// The machine value `name`, else `builtIn`. Never traced.
std::string defaultUpdatePin(const char* name, const char* builtIn);
std::string epaDefaultUpdatePin();
std::string qrtDefaultUpdatePin();

// Puts `pin` (at most 8 characters; longer is cut) into words 12 and 13 and wipes the
// copy it made.
void setDefaultPin(PinDescriptor& descriptor, const std::string& pin);
// The default PIN of words 12 and 13 up to the first zero byte; empty when there is none.
std::string defaultPinOf(const PinDescriptor& descriptor);
