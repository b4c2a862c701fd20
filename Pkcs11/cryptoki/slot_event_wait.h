// The blocking form of C_WaitForSlotEvent. Between its looks at the slots the waiting
// thread holds neither the library lock nor a use of the library: other threads go on
// calling, and C_Finalize ends the library without waiting for it. C_Finalize calls
// endSlotEventWaits first, which wakes every waiting thread; each then answers
// CKR_CRYPTOKI_NOT_INITIALIZED.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <winscard.h>

struct PcscCalls;

// Counts the ends of the library; a wait that began before the count moved is over.
uint64_t slotEventWaitEra();
// Moves the count on and wakes every waiting thread (C_Finalize, before it takes the
// library away).
void endSlotEventWaits();

// Watches PC/SC readers for a card going in or out, on a context of its own.
class ReaderChangeWatch {
  public:
    // `era`: slotEventWaitEra() when the wait began.
    ReaderChangeWatch(const PcscCalls& calls, uint64_t era);
    ~ReaderChangeWatch();
    ReaderChangeWatch(const ReaderChangeWatch&) = delete;
    ReaderChangeWatch& operator=(const ReaderChangeWatch&) = delete;

    // Takes the readers' present state as the state a change is measured against.
    // `polled`: some slot can only be asked again (a CT-API terminal), so waits end after
    // a short while even without a PC/SC change.
    void start(const std::vector<std::string>& pcscNames, bool polled);
    // Blocks until a card went in or out of a watched reader since the last start or
    // wait (true), or until the library ends (false). Changes that only say who uses a
    // card (this module's own connections among them) do not end the wait.
    bool waitForChange();

  private:
    bool ended() const;
    // Sleeps up to `ms`, or less when the library ends.
    void pause(uint32_t ms);
    void releaseContext();

    const PcscCalls& m_calls;
    const uint64_t m_era;
    SCARDCONTEXT m_context = 0;
    bool m_polled = false;
    std::vector<std::string> m_names;
    std::vector<SCARD_READERSTATE> m_states;
};
