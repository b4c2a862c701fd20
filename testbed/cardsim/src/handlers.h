// The ISO 7816-4 command handlers, one group per source file.
#pragma once

#include "sim_state.h"

namespace cardsim {

// file_commands.cpp
void buildFileTree(CardSimulator::State& state, const std::vector<CardFile>& files);
Response handleSelect(CardSimulator::State& state, const Command& command);
Response handleReadBinary(CardSimulator::State& state, const Command& command);
Response handleUpdateBinary(CardSimulator::State& state, const Command& command);
Response handleReadRecord(CardSimulator::State& state, const Command& command);
Response handleUpdateRecord(CardSimulator::State& state, const Command& command);

// pin_commands.cpp
Response handleVerify(CardSimulator::State& state, const Command& command);
Response handleChangeReferenceData(CardSimulator::State& state, const Command& command);
Response handleResetRetryCounter(CardSimulator::State& state, const Command& command);

// crypto_commands.cpp
Response handleManageSecurityEnvironment(CardSimulator::State& state, const CardProfile& profile,
                                         const Command& command);
Response handlePerformSecurityOperation(CardSimulator::State& state, const CardProfile& profile,
                                        const Command& command);
Response handleInternalAuthenticate(CardSimulator::State& state, const CardProfile& profile,
                                    const Command& command);
Response handleGetChallenge(const Command& command);
// Signs `input` with the key `keyReference` (6A88 when there is none) as `algorithm`:
// the key's PIN must be verified (6982); a single-use verification is used up.
Response signWithKey(CardSimulator::State& state, uint8_t keyReference, Algorithm algorithm, const Bytes& input);

// cardos_family.cpp: public key file contents. The EC public point (04 || X || Y) and
// the RSA modulus of a key.
Bytes ecPoint(const KeyPtr& key);
Bytes rsaModulus(const KeyPtr& key);

inline bool accessAllowed(const CardSimulator::State& state, uint8_t pin) {
    return pin == NO_PIN || state.verified.count(pin) != 0;
}

}  // namespace cardsim
