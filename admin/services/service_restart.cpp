/*
 * Waits for a service to reach the stopped or running state by polling the manager, calling the
 * optional pump first and sleeping for the wait hint the last status gave. restartService chains a
 * stop, made only when the service runs, with a start. Time comes from an iClock, so a test clock
 * can drive the loops. SystemClock uses the monotonic steady clock, so a change of wall-clock time
 * neither shortens nor lengthens a wait.
 */
#include "services/service_restart.h"

#include <chrono>
#include <thread>

namespace Kolmara {

const char* const PCSC_SERVICE = "pcscd.service";

uint64_t SystemClock::nowMs() {
    using namespace std::chrono;
    // Milliseconds since the steady clock's own epoch; only differences between two of these
    // values carry meaning.
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SystemClock::sleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

namespace {
void runPump(const EventPump& pump) {
    // An empty pump is allowed; then nothing runs between polls.
    if (pump) pump();
}
}  // namespace

bool stopService(iServiceManager& manager, iClock& clock, const std::string& service, const EventPump& pump) {
    ServiceStatus status;
    if (!manager.query(service, &status)) return false;
    if (status.state == ServiceState::Stopped) return true;
    if (!manager.stop(service)) return false;
    // The stop wait has one fixed window that starts here and never resets, so a stop fails once a
    // poll still sees the service running more than SERVICE_WAIT_LIMIT_MS after this point.
    const uint64_t begin = clock.nowMs();
    for (;;) {
        runPump(pump);
        // The first sleep uses the wait hint from the query made before the stop was requested;
        // later sleeps use each new poll's hint.
        clock.sleepMs(status.waitHintMs);
        if (!manager.query(service, &status)) return false;
        if (status.state == ServiceState::Stopped) return true;
        if (clock.nowMs() - begin > SERVICE_WAIT_LIMIT_MS) return false;
    }
}

bool startService(iServiceManager& manager, iClock& clock, const std::string& service, const EventPump& pump) {
    ServiceStatus status;
    if (!manager.query(service, &status)) return false;
    if (status.state == ServiceState::Running) return true;
    if (!manager.start(service)) return false;
    uint64_t clockStart = clock.nowMs();
    uint32_t checkpoint = status.checkpoint;
    for (;;) {
        runPump(pump);
        clock.sleepMs(status.waitHintMs);
        if (!manager.query(service, &status)) return false;
        if (status.state == ServiceState::Running) return true;
        // A rising checkpoint counts as progress and restarts the window. With checkpoints 1, 2
        // and 3 reported 20 s apart, the start is still waiting after 60 s in total.
        if (status.checkpoint > checkpoint) {
            checkpoint = status.checkpoint;
            clockStart = clock.nowMs();
        } else if (clock.nowMs() - clockStart > SERVICE_WAIT_LIMIT_MS) {
            return false;
        }
    }
}

bool restartService(iServiceManager& manager, iClock& clock, const std::string& service, const EventPump& pump) {
    ServiceStatus status;
    if (!manager.query(service, &status)) return false;
    bool stopped = true;
    if (status.state == ServiceState::Running) stopped = stopService(manager, clock, service, pump);
    // The start is tried even after a failed stop, so the service can end up running while the
    // result is false.
    const bool started = startService(manager, clock, service, pump);
    return stopped && started;
}

}  // namespace Kolmara
