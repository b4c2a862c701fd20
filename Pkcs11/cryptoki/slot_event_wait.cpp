#include "cryptoki/slot_event_wait.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "card/pcsc_calls.h"
#include "support/trace.h"

namespace {

// A wait asks pcscd for at most this long at a time: a cancel that came just before
// the call began is then late by no more than this.
constexpr DWORD WAIT_SLICE_MS = 1000;
// Terminals that cannot report a change are asked again this often.
constexpr uint32_t POLL_MS = 1000;
// After the resource manager failed, it is tried again this often.
constexpr uint32_t RETRY_MS = 1000;

// What tells that a card went in or out: the presence bits and pcsc-lite's count of
// card events in the upper half of the state word. In-use and exclusive bits change
// whenever any application (this module too) connects; they are no slot event.
constexpr DWORD PRESENCE_BITS = SCARD_STATE_PRESENT | SCARD_STATE_EMPTY | SCARD_STATE_MUTE |
                                SCARD_STATE_UNAVAILABLE | SCARD_STATE_UNKNOWN;

bool cardChange(DWORD before, DWORD now) {
    return ((before ^ now) & PRESENCE_BITS) != 0 || (before >> 16) != (now >> 16);
}

std::mutex g_lock;
std::condition_variable g_ended;
uint64_t g_era = 0;
// The contexts that threads wait on in getStatusChange now, with the calls to cancel them.
std::set<std::pair<SCARDCONTEXT, const PcscCalls*>> g_waiting;

}  // namespace

uint64_t slotEventWaitEra() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_era;
}

void endSlotEventWaits() {
    std::lock_guard<std::mutex> hold(g_lock);
    ++g_era;
    for (const auto& [context, calls] : g_waiting) {
        if (calls->cancel != nullptr)
            calls->cancel(context);
    }
    g_ended.notify_all();
}

ReaderChangeWatch::ReaderChangeWatch(const PcscCalls& calls, uint64_t era) : m_calls(calls), m_era(era) {}

ReaderChangeWatch::~ReaderChangeWatch() {
    releaseContext();
}

void ReaderChangeWatch::releaseContext() {
    if (m_context != 0 && m_calls.releaseContext != nullptr)
        m_calls.releaseContext(m_context);
    m_context = 0;
}

bool ReaderChangeWatch::ended() const {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_era != m_era;
}

void ReaderChangeWatch::pause(uint32_t ms) {
    std::unique_lock<std::mutex> hold(g_lock);
    g_ended.wait_for(hold, std::chrono::milliseconds(ms), [&] { return g_era != m_era; });
}

void ReaderChangeWatch::start(const std::vector<std::string>& pcscNames, bool polled) {
    m_polled = polled;
    m_names = pcscNames;
    m_states.assign(m_names.size(), SCARD_READERSTATE{});
    for (size_t i = 0; i < m_names.size(); ++i) {
        m_states[i].szReader = m_names[i].c_str();
        m_states[i].dwCurrentState = SCARD_STATE_UNAWARE;
    }
    if (m_states.empty() || m_calls.establishContext == nullptr || m_calls.getStatusChange == nullptr)
        return;
    if (m_context == 0 && m_calls.establishContext(SCARD_SCOPE_SYSTEM, &m_context) != SCARD_S_SUCCESS) {
        m_context = 0;
        return;
    }
    // The state now, without waiting: later changes are measured against it.
    const LONG rc =
        m_calls.getStatusChange(m_context, 0, m_states.data(), static_cast<DWORD>(m_states.size()));
    for (auto& state : m_states) {
        state.dwCurrentState = rc == SCARD_S_SUCCESS
                                   ? state.dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED)
                                   : static_cast<DWORD>(SCARD_STATE_UNAWARE);
    }
}

bool ReaderChangeWatch::waitForChange() {
    for (;;) {
        if (ended())
            return false;
        if (m_context == 0 || m_states.empty()) {
            // Nothing to ask pcscd: look at the slots again after a while, or, with no
            // slot that can change, only wake for the library's end.
            if (m_polled) {
                pause(POLL_MS);
                return !ended();
            }
            if (!m_states.empty()) {
                // The resource manager could not be reached: try it again later.
                pause(RETRY_MS);
                if (ended())
                    return false;
                start(m_names, m_polled);
                if (m_context != 0)
                    return true;
                continue;
            }
            std::unique_lock<std::mutex> hold(g_lock);
            g_ended.wait(hold, [&] { return g_era != m_era; });
            return false;
        }
        {
            std::lock_guard<std::mutex> hold(g_lock);
            if (g_era != m_era)
                return false;
            g_waiting.insert({m_context, &m_calls});
        }
        const DWORD slice = m_polled ? POLL_MS : WAIT_SLICE_MS;
        std::vector<SCARD_READERSTATE> seen = m_states;
        const LONG rc =
            m_calls.getStatusChange(m_context, slice, seen.data(), static_cast<DWORD>(seen.size()));
        {
            std::lock_guard<std::mutex> hold(g_lock);
            g_waiting.erase({m_context, &m_calls});
        }
        if (ended())
            return false;
        if (rc == static_cast<LONG>(SCARD_E_TIMEOUT)) {
            if (m_polled)
                return true;
            continue;
        }
        if (rc == static_cast<LONG>(SCARD_E_CANCELLED))
            continue;
        if (rc != SCARD_S_SUCCESS) {
            logTextf(3, 0, "C_WaitForSlotEvent: SCardGetStatusChange returned 0x%x.\n",
                     static_cast<unsigned>(rc));
            // A dead resource manager: a new context later; the slots are looked at then.
            releaseContext();
            continue;
        }
        bool changed = false;
        for (size_t i = 0; i < seen.size(); ++i) {
            const DWORD now = seen[i].dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
            if (cardChange(m_states[i].dwCurrentState, now))
                changed = true;
            m_states[i].dwCurrentState = now;
        }
        if (changed)
            return true;
    }
}
