/*
 * Keeps two process-wide sets of card numbers behind one shared mutex: one for stored PINs that
 * must no longer be used, and one for cards whose default PIN was refused. Each public function
 * adds, removes or tests an entry through put and has, and reset empties both sets under the same
 * lock.
 */
#include "objects/pin_store_memory.h"

#include <mutex>
#include <set>

namespace pin_store_memory {

namespace {

struct Notes {
    std::mutex mutex;
    std::set<std::string> staleStoredPins;
    std::set<std::string> refusedDefaults;
};

// Built on the first call. Function-local static initialisation is thread-safe, so threads
// arriving at the same time share one instance.
Notes& notes() {
    static Notes instance;
    return instance;
}

void put(std::set<std::string>& set, const std::string& cardNumber, bool on) {
    // An empty card number is never recorded, so a test for it always answers false.
    if (cardNumber.empty()) return;
    std::lock_guard<std::mutex> guard(notes().mutex);
    if (on) set.insert(cardNumber);
    else set.erase(cardNumber);
}

bool has(const std::set<std::string>& set, const std::string& cardNumber) {
    std::lock_guard<std::mutex> guard(notes().mutex);
    return set.count(cardNumber) != 0;
}

}  // namespace

void markStoredPinStale(const std::string& cardNumber) { put(notes().staleStoredPins, cardNumber, true); }
void storedPinRenewed(const std::string& cardNumber) { put(notes().staleStoredPins, cardNumber, false); }
bool storedPinStale(const std::string& cardNumber) { return has(notes().staleStoredPins, cardNumber); }

void markDefaultRefused(const std::string& cardNumber) { put(notes().refusedDefaults, cardNumber, true); }
void defaultAccepted(const std::string& cardNumber) { put(notes().refusedDefaults, cardNumber, false); }
bool defaultRefused(const std::string& cardNumber) { return has(notes().refusedDefaults, cardNumber); }

void reset() {
    std::lock_guard<std::mutex> guard(notes().mutex);
    notes().staleStoredPins.clear();
    notes().refusedDefaults.clear();
}

}  // namespace pin_store_memory
