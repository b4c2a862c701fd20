// CardSimulator: command dispatch, removal and reset, fault injection and the APDU log.
#include "cardsim/card_simulator.h"

#include <fstream>
#include <stdexcept>
#include <thread>

#include "apdu.h"
#include "handlers.h"
#include "sim_state.h"
#include "tlv.h"

namespace cardsim {

// Hands the key to a KeyPtr whose deleter is EVP_PKEY_free, so releasing the last owner frees it.
KeyPtr wrapKey(EVP_PKEY* key) { return KeyPtr(key, EVP_PKEY_free); }

// The status word is the last two bytes. It is 0 for a removed card, a transport error, or an
// answer shorter than two bytes, as left by a OneByteAnswer fault.
uint16_t SimResult::sw() const {
    if (status != SimStatus::Ok || bytes.size() < 2) return 0;
    return uint16_t(bytes[bytes.size() - 2] << 8 | bytes[bytes.size() - 1]);
}

// Everything before the trailing status word; empty when fewer than two bytes came back.
Bytes SimResult::data() const {
    if (bytes.size() < 2) return {};
    return Bytes(bytes.begin(), bytes.end() - 2);
}

// Builds the file tree, then the PIN and key tables, and throws std::invalid_argument for bad PIN
// or key objects. A profile triesLeft of 0 means a full counter, so maxTries 3 starts at 3, but a
// blocked PIN is forced to 0. A repeated reference overwrites the earlier entry.
CardSimulator::CardSimulator(CardProfile profile) : m_profile(std::move(profile)), m_state(std::make_unique<State>()) {
    buildFileTree(*m_state, m_profile.files);
    for (const CardPin& def : m_profile.pins) {
        if (def.reference == NO_PIN || def.value.empty() || def.maxTries == 0 || def.maxTries > 15) {
            throw std::invalid_argument("PIN object needs a reference, a value and 1..15 tries");
        }
        PinState pin{def, def.triesLeft == 0 ? def.maxTries : def.triesLeft, def.blocked};
        if (pin.blocked) pin.triesLeft = 0;
        m_state->pins[def.reference] = pin;
    }
    for (const CardKey& key : m_profile.keys) {
        if (!key.key) throw std::invalid_argument("key object without a key");
        m_state->keys[key.reference] = key;
    }
}

CardSimulator::~CardSimulator() = default;

Bytes CardSimulator::atr() const { return m_profile.atr; }

// Drops what a reset loses: the MF becomes current, no EF is selected, no PIN is verified, all
// four templates are empty, and pending response and dialect data are gone. PIN counters, file
// contents and the log survive.
void CardSimulator::clearVolatile() {
    State& s = *m_state;
    s.currentDf = s.mf.get();
    s.currentEf = nullptr;
    s.verified.clear();
    s.signature = s.decipher = s.encipher = s.authentication = {};
    s.pendingResponse.clear();
    s.dialectData.clear();
}

Bytes CardSimulator::reset() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    clearVolatile();
    return m_profile.atr;
}

void CardSimulator::remove() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_state->present = false;
    clearVolatile();
}

// Runs with m_mutex already held by transmit and takes no lock itself.
void CardSimulator::removeLocked(const std::string& loggedCommand) {
    m_state->present = false;
    clearVolatile();
    writeLog(loggedCommand, "<card removed>");
}

void CardSimulator::insert() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_state->present = true;
    clearVolatile();
}

bool CardSimulator::present() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_state->present;
}

void CardSimulator::injectFault(const Fault& fault) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // nth 0 and 1 both mean the next command. With 5 commands sent, nth 3 fires on command 8.
    const size_t nth = fault.nth == 0 ? 1 : fault.nth;
    m_state->faults.push_back({fault, m_state->commands + nth});
}

void CardSimulator::clearFaults() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_state->faults.clear();
}

void CardSimulator::setAnswerDelay(std::chrono::milliseconds delay) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_state->answerDelay = delay;
}

size_t CardSimulator::commandCount() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_state->commands;
}

std::vector<LogEntry> CardSimulator::log() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_state->log;
}

void CardSimulator::clearLog() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_state->log.clear();
}

void CardSimulator::setLogFile(const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_state->logFile = path;
}

int CardSimulator::triesLeft(uint8_t pinReference) const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto it = m_state->pins.find(pinReference);
    // Returns -1 for a PIN reference the card does not have.
    return it == m_state->pins.end() ? -1 : it->second.triesLeft;
}

bool CardSimulator::pinVerified(uint8_t pinReference) const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_state->verified.count(pinReference) != 0;
}

Bytes CardSimulator::fileContent(const std::vector<uint16_t>& path) const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const FileNode* node = m_state->find(path);
    // Only transparent files return content; a missing path or any other kind gives empty bytes.
    if (node == nullptr || node->kind != FileKind::TransparentFile) return {};
    return node->content;
}

// Keeps the entry in memory and, when a log file is set, appends it there by reopening the file
// for each entry.
void CardSimulator::writeLog(const std::string& command, const std::string& response) {
    m_state->log.push_back({command, response});
    if (!m_state->logFile.empty()) {
        std::ofstream out(m_state->logFile, std::ios::app);
        out << "> " << command << "\n< " << response << "\n";
    }
}

namespace {

// Returns the pending data in chunks of Le, or 256 without Le, and removes them. While bytes
// remain, the status is 61xx with xx capped at 255. For example, 300 pending bytes with Le 256
// give 256 bytes and 612C.
Response getResponse(CardSimulator::State& s, const Command& c) {
    if (c.p1 != 0x00 || c.p2 != 0x00) return statusOnly(0x6A86);
    // Nothing is pending, for example because another command came in between, so the answer is
    // 6985.
    if (s.pendingResponse.empty()) return statusOnly(0x6985);
    const size_t n = std::min(c.hasLe ? c.ne : 256, s.pendingResponse.size());
    Response r{Bytes(s.pendingResponse.begin(), s.pendingResponse.begin() + static_cast<std::ptrdiff_t>(n)), 0x9000};
    s.pendingResponse.erase(s.pendingResponse.begin(), s.pendingResponse.begin() + static_cast<std::ptrdiff_t>(n));
    if (!s.pendingResponse.empty()) r.sw = uint16_t(0x6100 | std::min<size_t>(s.pendingResponse.size(), 255));
    return r;
}

// The outer TLV length of the answer data claims `extra` more bytes than follow.
void oversizeLength(Bytes& answer, size_t extra) {
    // The answer needs at least a two-byte TLV plus the status word. Shorter answers, or data
    // whose header cannot be read, are left unchanged.
    if (answer.size() < 4) return;
    Bytes data(answer.begin(), answer.end() - 2);
    size_t header = 0, length = 0;
    if (!readHeader(data, header, length)) return;
    // Only the first byte is kept as the tag. It is followed by the enlarged length, the original
    // value bytes and the status word.
    Bytes out{data[0]};
    appendLength(out, length + extra);
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(header), data.end());
    out.insert(out.end(), answer.end() - 2, answer.end());
    answer = out;
}

}  // namespace

Response CardSimulator::execute(const Command& c) {
    State& s = *m_state;
    // Any command other than GET RESPONSE discards pending data, so the data can only be fetched
    // right after the command that produced it.
    if (c.ins != 0xC0) s.pendingResponse.clear();
    if (m_profile.proprietary) {
        // The profile's proprietary handler sees each command first; returning nothing falls
        // through to the standard handlers.
        if (auto answer = m_profile.proprietary(c, *this)) return *answer;
    }
    // Only interindustry classes without chaining or secure messaging reach the handlers; CLA FF
    // and classes with bit 8 set give 6E00.
    if (c.cla == 0xFF || (c.cla & 0x80) != 0) return statusOnly(0x6E00);
    if (c.cla & 0x10) return statusOnly(0x6884);  // no command chaining
    if (c.cla & 0x0C) return statusOnly(0x6882);  // no secure messaging
    switch (c.ins) {
        case 0xA4: return handleSelect(s, c);
        case 0xB0:
        case 0xB1: return handleReadBinary(s, c);
        case 0xD6: return handleUpdateBinary(s, c);
        case 0xB2: return handleReadRecord(s, c);
        case 0xDC: return handleUpdateRecord(s, c);
        case 0x84: return handleGetChallenge(c);
        case 0x20: return handleVerify(s, c);
        case 0x24: return handleChangeReferenceData(s, c);
        case 0x2C: return handleResetRetryCounter(s, c);
        case 0x22: return handleManageSecurityEnvironment(s, m_profile, c);
        case 0x2A: return handlePerformSecurityOperation(s, m_profile, c);
        case 0x88: return handleInternalAuthenticate(s, m_profile, c);
        case 0xC0: return getResponse(s, c);
        default: return statusOnly(0x6D00);
    }
}

// Counts the command, takes out the faults scheduled for its number and runs it under the lock.
// The delay, which is the base delay plus each due SlowAnswer, is slept after the lock is
// released, so other calls are not held up.
SimResult CardSimulator::transmit(const uint8_t* command, size_t length) {
    std::chrono::milliseconds delay{0};
    SimResult result;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        State& s = *m_state;
        const size_t number = ++s.commands;
        std::vector<Fault> due;
        for (auto it = s.faults.begin(); it != s.faults.end();) {
            if (it->atCommand == number) {
                due.push_back(it->fault);
                it = s.faults.erase(it);
            } else {
                ++it;
            }
        }
        delay = s.answerDelay;
        for (const Fault& f : due) {
            if (f.kind == FaultKind::SlowAnswer) delay += f.delay;
        }
        result = transmitLocked(command, length, due);
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    return result;
}

SimResult CardSimulator::transmitLocked(const uint8_t* command, size_t length, const std::vector<Fault>& due) {
    State& s = *m_state;
    // This masked form goes into every log entry of the command, error cases included.
    const std::string logged = commandForLog(command, length, m_profile.pinInstructions);
    // Precedence: an absent card comes first, then a transport error, then removal before
    // execution, then a forced status word. The command runs only after these checks.
    if (!s.present) {
        writeLog(logged, "<card removed>");
        return {SimStatus::CardRemoved, {}};
    }
    for (const Fault& f : due) {
        if (f.kind == FaultKind::TransmitError) {
            writeLog(logged, "<transport error>");
            return {SimStatus::TransportError, {}};
        }
    }
    // Removal during the command: with `executed` the card finished the command (its
    // effect stays) but the answer is lost; without, the card never ran it.
    const Fault* removal = nullptr;
    for (const Fault& f : due) {
        if (f.kind == FaultKind::RemovedDuring) removal = &f;
    }
    if (removal != nullptr && !removal->executed) {
        removeLocked(logged);
        return {SimStatus::CardRemoved, {}};
    }
    for (const Fault& f : due) {
        if (f.kind == FaultKind::StatusWord) {
            // An amount of 0 means the status 6F00.
            const uint16_t sw = f.amount == 0 ? 0x6F00 : uint16_t(f.amount);
            const Bytes answer{uint8_t(sw >> 8), uint8_t(sw)};
            writeLog(logged, toHex(answer));
            return {SimStatus::Ok, answer};
        }
    }
    Response response;
    try {
        std::optional<Command> parsed = parseCommand(command, length);
        response = parsed ? execute(*parsed) : statusOnly(0x6700);
        // For T=0 style answers the data is held for GET RESPONSE and only 61xx is returned, so
        // 300 bytes of data give 61FF. GET RESPONSE answers themselves are passed through.
        if (parsed && m_profile.t0Responses && !response.data.empty() && parsed->ins != 0xC0) {
            s.pendingResponse = response.data;
            response = statusOnly(uint16_t(0x6100 | std::min<size_t>(response.data.size(), 255)));
        }
    } catch (const std::exception&) {
        // Any exception from parsing or from a handler becomes 6F00 and does not leave transmit.
        response = statusOnly(0x6F00);
    }
    // Removal after execution keeps the command's effect in the state, but the caller only sees
    // CardRemoved.
    if (removal != nullptr) {
        removeLocked(logged);
        return {SimStatus::CardRemoved, {}};
    }
    Bytes answer = response.data;
    answer.push_back(uint8_t(response.sw >> 8));
    answer.push_back(uint8_t(response.sw));
    // Answer faults apply in injection order, each to the result of the one before.
    for (const Fault& f : due) {
        switch (f.kind) {
            case FaultKind::TruncatedAnswer: {
                // An amount of 0 cuts one byte. The cut is capped at the answer size, so a 2-byte
                // answer with amount 5 leaves nothing.
                const size_t cut = std::min(f.amount == 0 ? size_t(1) : f.amount, answer.size());
                answer.resize(answer.size() - cut);
                break;
            }
            case FaultKind::OneByteAnswer:
                answer.resize(1);
                break;
            case FaultKind::WrongTemplateTag:
                // Only answers with data beyond the status word get their first byte replaced.
                if (answer.size() > 2) answer[0] = f.tag;
                break;
            case FaultKind::OversizedLength:
                // An amount of 0 makes the length claim 64 bytes more than follow.
                oversizeLength(answer, f.amount == 0 ? 64 : f.amount);
                break;
            default:
                break;
        }
    }
    writeLog(logged, toHex(answer));
    return {SimStatus::Ok, answer};
}

}  // namespace cardsim
