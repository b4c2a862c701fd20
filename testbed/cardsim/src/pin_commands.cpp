// PIN objects: VERIFY, CHANGE REFERENCE DATA, RESET RETRY COUNTER.
#include <openssl/crypto.h>

#include "apdu.h"
#include "handlers.h"

namespace cardsim {

namespace {

// The low four bits of `tries` become the x of 63Cx. For example, 3 tries left gives 0x63C3. A
// count above 15 shows only its low nibble, so 17 would read as 63C1.
uint16_t triesStatus(uint8_t tries) { return uint16_t(0x63C0 | (tries & 0x0F)); }

// Constant-time comparison of two byte strings of the same length.
bool sameValue(const uint8_t* given, const Bytes& stored) {
    // Compares exactly `stored.size()` bytes, so `given` must hold at least that many.
    // CRYPTO_memcmp takes the same time wherever the first difference lies.
    return CRYPTO_memcmp(given, stored.data(), stored.size()) == 0;
}

// Checks `given` (exactly the stored length) against the PIN object, counting a wrong
// value. Gives 0x9000, 63Cx or 6983.
uint16_t checkValue(CardSimulator::State& s, PinState& pin, const uint8_t* given) {
    // A blocked PIN answers 6983 before any comparison, so no further tries are counted.
    if (pin.blocked) return 0x6983;
    if (sameValue(given, pin.def.value)) {
        // A right value refills the counter but does not mark the PIN verified; each caller
        // inserts into `verified` itself when it needs to.
        pin.triesLeft = pin.def.maxTries;
        return 0x9000;
    }
    // A wrong value also withdraws an earlier successful verification of this reference.
    s.verified.erase(pin.def.reference);
    if (pin.triesLeft > 0) --pin.triesLeft;
    // The counter stops at zero, and reaching zero blocks the PIN. With maxTries 3, three wrong
    // values answer 63C2, 63C1 and 63C0 (now blocked), and the next answers 6983.
    if (pin.triesLeft == 0) pin.blocked = true;
    return triesStatus(pin.triesLeft);
}

}  // namespace

Response handleVerify(CardSimulator::State& s, const Command& c) {
    if (c.ins != 0x20) return statusOnly(0x6D00);
    auto it = s.pins.find(c.p2);
    // P1 FF withdraws the verification of reference P2 without touching its retry counter, and it
    // takes no data (6700 otherwise).
    if (c.p1 == 0xFF) {  // reset the verification status
        if (it == s.pins.end()) return statusOnly(0x6A88);
        if (!c.data.empty()) return statusOnly(0x6700);
        s.verified.erase(c.p2);
        return statusOnly(0x9000);
    }
    if (c.p1 != 0x00) return statusOnly(0x6A86);
    if (it == s.pins.end()) return statusOnly(0x6A88);
    PinState& pin = it->second;
    // An empty VERIFY only reports the state: 9000 when already verified, 63Cx otherwise, and it
    // costs no try.
    if (c.data.empty()) {  // status query
        if (pin.blocked) return statusOnly(0x6983);
        return statusOnly(s.verified.count(c.p2) ? 0x9000 : triesStatus(pin.triesLeft));
    }
    if (pin.blocked) return statusOnly(0x6983);
    // checkValue reads exactly the stored length, so a shorter or longer value is counted as wrong
    // here without comparing.
    if (c.data.size() != pin.def.value.size()) {
        // A value of another length is simply wrong.
        s.verified.erase(c.p2);
        if (pin.triesLeft > 0) --pin.triesLeft;
        if (pin.triesLeft == 0) pin.blocked = true;
        return statusOnly(triesStatus(pin.triesLeft));
    }
    const uint16_t sw = checkValue(s, pin, c.data.data());
    // The only place where VERIFY marks the PIN verified.
    if (sw == 0x9000) s.verified.insert(c.p2);
    return statusOnly(sw);
}

Response handleChangeReferenceData(CardSimulator::State& s, const Command& c) {
    if (c.ins != 0x24) return statusOnly(0x6D00);
    // P1 10 is passed on as RESET RETRY COUNTER with P1 00, so the data must be the PUK followed
    // by the new value for PIN P2.
    if (c.p1 == 0x10) {  // the PIN's PUK and a new value: a reset with the PUK
        Command reset = c;
        reset.ins = 0x2C;
        reset.p1 = 0x00;
        return handleResetRetryCounter(s, reset);
    }
    auto it = s.pins.find(c.p2);
    if (it == s.pins.end()) return statusOnly(0x6A88);
    PinState& pin = it->second;
    if (pin.blocked) return statusOnly(0x6983);
    // P1 01 sets any non-empty value, of any length, but only after a verification. Tries and
    // verified state stay as they were.
    if (c.p1 == 0x01) {  // new value only, after verification
        if (!s.verified.count(c.p2)) return statusOnly(0x6982);
        if (c.data.empty()) return statusOnly(0x6700);
        pin.def.value = c.data;
        return statusOnly(0x9000);
    }
    if (c.p1 != 0x00) return statusOnly(0x6A86);
    const size_t oldLength = pin.def.value.size();
    // For P1 00 the data is the old value followed by the new one. With old "1111", data
    // "11112222" checks the first 4 bytes and stores "2222". Data no longer than the old value
    // leaves no new value.
    if (c.data.size() <= oldLength) return statusOnly(0x6700);
    const uint16_t sw = checkValue(s, pin, c.data.data());
    if (sw != 0x9000) return statusOnly(sw);
    pin.def.value.assign(c.data.begin() + static_cast<std::ptrdiff_t>(oldLength), c.data.end());
    // A successful change leaves the PIN verified, as VERIFY would.
    s.verified.insert(c.p2);
    return statusOnly(0x9000);
}

Response handleResetRetryCounter(CardSimulator::State& s, const Command& c) {
    if (c.ins != 0x2C) return statusOnly(0x6D00);
    // P1 00 takes the PUK and the new value, 01 the PUK only, 02 the new value only, and 03 no
    // data. For 02 and 03 the PUK must have been verified earlier.
    if (c.p1 > 0x03) return statusOnly(0x6A86);
    auto it = s.pins.find(c.p2);
    if (it == s.pins.end()) return statusOnly(0x6A88);
    PinState& pin = it->second;
    auto pukIt = s.pins.find(pin.def.pukReference);
    // A PIN with no PUK, or whose PUK reference has no PIN object, cannot be reset at all.
    if (pin.def.pukReference == NO_PIN || pukIt == s.pins.end()) return statusOnly(0x6985);
    PinState& puk = pukIt->second;

    const bool pukInData = c.p1 == 0x00 || c.p1 == 0x01;
    const bool newInData = c.p1 == 0x00 || c.p1 == 0x02;
    const size_t pukLength = pukInData ? puk.def.value.size() : 0;
    if (pukInData) {
        if (puk.blocked) return statusOnly(0x6983);
        if (c.data.size() < pukLength) return statusOnly(0x6700);
    } else if (!s.verified.count(puk.def.reference)) {
        return statusOnly(0x6982);
    }
    const size_t newLength = c.data.size() - pukLength;
    // P1 00 and 02 need a non-empty new value, and P1 01 and 03 allow no bytes after the PUK. With
    // an 8-byte PUK and P1 01, 8 bytes pass while 10 give 6700.
    if (newInData ? newLength == 0 : newLength != 0) return statusOnly(0x6700);
    if (pukInData) {
        // Only the first pukLength bytes are compared, and a wrong PUK uses up one of the PUK's
        // own tries.
        const uint16_t sw = checkValue(s, puk, c.data.data());
        if (sw != 0x9000) return statusOnly(sw);
    }
    if (newInData) pin.def.value.assign(c.data.begin() + static_cast<std::ptrdiff_t>(pukLength), c.data.end());
    // The PIN is unblocked and refilled but not marked verified.
    pin.triesLeft = pin.def.maxTries;
    pin.blocked = false;
    return statusOnly(0x9000);
}

}  // namespace cardsim
