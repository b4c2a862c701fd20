// The inside of a CardSimulator: file tree, PIN and key objects, volatile security
// state, faults and log. Only the simulator's own sources and proprietary handlers of
// profiles see it.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cardsim/card_simulator.h"

namespace cardsim {

struct FileNode {
    uint16_t fid = 0;
    FileKind kind = FileKind::DedicatedFile;
    Bytes aid;
    uint8_t sfi = 0;
    Bytes content;
    std::vector<Bytes> records;
    size_t recordLength = 0;
    uint8_t readPin = NO_PIN;
    uint8_t updatePin = NO_PIN;
    FileNode* parent = nullptr;
    std::vector<std::unique_ptr<FileNode>> children;

    bool isDf() const { return kind == FileKind::DedicatedFile; }
    FileNode* child(uint16_t id) const;
};

struct PinState {
    CardPin def;
    uint8_t triesLeft = 0;
    bool blocked = false;
};

// The security environment set with MSE SET: one template per operation.
struct SecurityTemplate {
    std::optional<uint8_t> key;
    std::optional<uint8_t> algorithm;
};

struct CardSimulator::State {
    std::unique_ptr<FileNode> mf;
    FileNode* currentDf = nullptr;
    FileNode* currentEf = nullptr;

    std::map<uint8_t, PinState> pins;
    std::set<uint8_t> verified;
    std::map<uint8_t, CardKey> keys;
    SecurityTemplate signature;   // MSE SET DST (B6)
    SecurityTemplate decipher;    // MSE SET CT (B8), P1 41
    SecurityTemplate encipher;    // MSE SET CT (B8), P1 81
    SecurityTemplate authentication;  // MSE SET AT (A4), for INTERNAL AUTHENTICATE

    bool present = true;
    size_t commands = 0;
    struct Scheduled {
        Fault fault;
        size_t atCommand;
    };
    std::vector<Scheduled> faults;
    std::chrono::milliseconds answerDelay{0};
    std::vector<LogEntry> log;
    std::string logFile;
    Bytes pendingResponse;  // T=0 style: data left for GET RESPONSE
    // Volatile scratch of a card type's proprietary handler (for example a hash given
    // with PSO HASH); cleared with the rest of the volatile state.
    std::map<std::string, Bytes> dialectData;

    FileNode* find(const std::vector<uint16_t>& path) const;
};

}  // namespace cardsim
