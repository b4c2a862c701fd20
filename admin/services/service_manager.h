// The service control behind the "Windows" page: the PC/SC service queried, stopped and
// started through a small interface, so that the page works against systemd on a real
// machine and against a scripted manager in tests. States follow the service control
// manager's numbering, which the waits are written against.
#pragma once

#include <cstdint>
#include <string>

namespace Kolmara {

enum class ServiceState : uint32_t {
    Stopped = 1,
    StartPending = 2,
    StopPending = 3,
    Running = 4,
};

struct ServiceStatus {
    ServiceState state = ServiceState::Stopped;
    uint32_t checkpoint = 0;   // grows while a start or stop makes progress
    uint32_t waitHintMs = 0;   // how long to wait before asking again
};

class iServiceManager {
public:
    virtual ~iServiceManager() = default;
    // False when no service manager answers (no systemd, no system bus).
    virtual bool reachable() = 0;
    // False when the service is unknown to the manager.
    virtual bool installed(const std::string& service) = 0;
    virtual bool query(const std::string& service, ServiceStatus* status) = 0;
    // Ask for the stop or start; the state change is followed with query.
    virtual bool stop(const std::string& service) = 0;
    virtual bool start(const std::string& service) = 0;
};

// Time for the service waits; tests pass a clock that only advances when slept on.
class iClock {
public:
    virtual ~iClock() = default;
    virtual uint64_t nowMs() = 0;
    virtual void sleepMs(uint32_t ms) = 0;
};

class SystemClock : public iClock {
public:
    uint64_t nowMs() override;
    void sleepMs(uint32_t ms) override;
};

// The PC/SC service on Linux.
extern const char* const PCSC_SERVICE;  // "pcscd.service"

}  // namespace Kolmara
