// Process-wide flag: a raw command exchange of the vendor interface is in progress.
// While it is set, the cards' identity check reports the card as unchanged without
// reading it (the raw commands may have moved the card to any file or state).
#pragma once

#include <atomic>

namespace raw_transmission_detail {
inline std::atomic<bool> g_active{false};
}

inline bool rawTransmissionActive() { return raw_transmission_detail::g_active.load(); }

// Sets the flag for its lifetime and restores the previous value afterwards.
class RawTransmissionScope {
public:
    RawTransmissionScope() : m_previous(raw_transmission_detail::g_active.exchange(true)) {}
    ~RawTransmissionScope() { raw_transmission_detail::g_active.store(m_previous); }
    RawTransmissionScope(const RawTransmissionScope&) = delete;
    RawTransmissionScope& operator=(const RawTransmissionScope&) = delete;

private:
    bool m_previous;
};
