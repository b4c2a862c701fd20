// CardSimulator: an ISO 7816-4 card in memory, for the card layer's unit tests (called
// in-process) and later for the virtual reader driver.
//
// Use:
//   cardsim::CardSimulator card(cardsim::genericProfile(cardsim::TestPki::shared()));
//   cardsim::SimResult r = card.transmit(apdu, apduLength);
//   if (r.status == cardsim::SimStatus::Ok) { ... r.bytes: data followed by SW1 SW2 ... }
//
// The card answers like a contact card behind a T=1 reader: transmit() takes one whole
// command APDU (short or extended length) and gives the whole response APDU. Commands
// it understands (answers in the README):
//   SELECT (A4), READ BINARY (B0, B1), UPDATE BINARY (D6), READ RECORD (B2),
//   UPDATE RECORD (DC), GET CHALLENGE (84), VERIFY (20), CHANGE REFERENCE DATA (24),
//   RESET RETRY COUNTER (2C), MSE SET / RESTORE (22), PSO COMPUTE DIGITAL SIGNATURE,
//   DECIPHER and ENCIPHER (2A), GET RESPONSE (C0, for T=0 style profiles).
// A profile's proprietary handler sees every command first.
//
// State: the persistent state (files, PIN values, retry counters) survives reset() and
// removal; the volatile state (current DF and EF, verified PINs, security environment)
// is cleared by both.
//
// Every command is logged (see log()); the data of PIN-bearing commands is replaced by
// "**" per byte. Faults are scheduled with injectFault(). All public methods are
// thread-safe (one mutex per card).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cardsim/card_profile.h"

namespace cardsim {

enum class SimStatus {
    Ok,              // `bytes` holds the response APDU (normally data + SW1 SW2)
    TransportError,  // the exchange failed; the card did not see the command
    CardRemoved,     // no card (removed before or during the command)
};

struct SimResult {
    SimStatus status = SimStatus::Ok;
    Bytes bytes;
    bool ok() const { return status == SimStatus::Ok; }
    // SW1 SW2 of an Ok answer of at least two bytes, else 0.
    uint16_t sw() const;
    // The answer without its status word (empty when shorter than two bytes).
    Bytes data() const;
};

enum class FaultKind {
    TransmitError,    // the command gives SimStatus::TransportError and is not executed
    RemovedDuring,    // the card is pulled during the command: SimStatus::CardRemoved;
                      // with `executed` set the command took effect before removal
    TruncatedAnswer,  // the answer loses its last `amount` bytes (default 1)
    OneByteAnswer,    // only the first byte of the answer arrives
    WrongTemplateTag, // the first byte of the answer data becomes `tag` (default 0x6E)
    OversizedLength,  // the outer TLV length of the answer data claims `amount` (default 64)
                      // more bytes than follow
    SlowAnswer,       // the answer comes after `delay`
    StatusWord,       // the command is not executed and answered with the status word
                      // `amount` alone (default 6F00)
};

struct Fault {
    FaultKind kind = FaultKind::TransmitError;
    // The fault hits the n-th command from now: 1 = the next transmit().
    size_t nth = 1;
    size_t amount = 0;
    uint8_t tag = 0x6E;
    std::chrono::milliseconds delay{0};
    bool executed = false;
};

// One exchange of the log. `command` is hex with PIN data masked; `response` is hex or
// "<transport error>" / "<card removed>".
struct LogEntry {
    std::string command;
    std::string response;
};

class CardSimulator {
public:
    explicit CardSimulator(CardProfile profile);
    ~CardSimulator();
    CardSimulator(const CardSimulator&) = delete;
    CardSimulator& operator=(const CardSimulator&) = delete;

    const CardProfile& profile() const { return m_profile; }
    Bytes atr() const;

    // One command APDU in, one response APDU out. Never throws.
    SimResult transmit(const uint8_t* command, size_t length);
    SimResult transmit(const Bytes& command) { return transmit(command.data(), command.size()); }

    // Warm reset: clears the volatile state; gives the ATR.
    Bytes reset();
    // Card removal and insertion. While removed, transmit() gives CardRemoved.
    void remove();
    void insert();
    bool present() const;

    // Fault injection; faults for the same command all apply (in scheduling order).
    void injectFault(const Fault& fault);
    void clearFaults();
    // A delay before every answer (slow card).
    void setAnswerDelay(std::chrono::milliseconds delay);

    // Number of transmit() calls so far (all outcomes).
    size_t commandCount() const;
    std::vector<LogEntry> log() const;
    void clearLog();
    // Also append every exchange to this file ("> command" / "< response" lines).
    void setLogFile(const std::string& path);

    // Inspection and helpers for tests and proprietary handlers.
    int triesLeft(uint8_t pinReference) const;  // -1: no such PIN
    bool pinVerified(uint8_t pinReference) const;
    Bytes fileContent(const std::vector<uint16_t>& path) const;  // transparent EF, empty if none
    // The inside, for proprietary handlers of card-type profiles (src/sim_state.h).
    struct State;
    State& state() { return *m_state; }

private:
    SimResult transmitLocked(const uint8_t* command, size_t length, const std::vector<Fault>& due);
    void removeLocked(const std::string& loggedCommand);
    Response execute(const Command& command);
    void clearVolatile();
    void writeLog(const std::string& command, const std::string& response);

    // Recursive: a proprietary handler runs under it and may call the public methods.
    mutable std::recursive_mutex m_mutex;
    CardProfile m_profile;
    std::unique_ptr<State> m_state;
};

}  // namespace cardsim
