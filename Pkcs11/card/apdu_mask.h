// The form in which a command APDU and its answer may appear in a trace: PIN-bearing
// commands lose their data field, answers that carry secrets lose their data; all others
// are written in full.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Whether the command carries a PIN or PUK in its data field: VERIFY, CHANGE REFERENCE
// DATA and RESET RETRY COUNTER (with their odd-INS variants), whatever the class byte,
// since proprietary and secure-messaging classes carry PINs just as well.
bool commandCarriesPin(const uint8_t* command, size_t length);

// Lower-case hexadecimal of the command. For a PIN-bearing command only the header and
// the Lc field are written, followed by "########".
std::string traceableCommandHex(const uint8_t* command, size_t length);

// Whether the answer to `command` carries a secret in its data: PSO DECIPHER (INS 2A,
// P1 80, P2 86; a session key or plaintext), whatever the class byte.
bool answerIsSecret(const uint8_t* command, size_t length);

// Lower-case hexadecimal of `answer` to `command`. A secret answer is written as
// "########" followed by its status word.
std::string traceableAnswerHex(const uint8_t* command, size_t commandLength, const uint8_t* answer,
                               size_t answerLength);
