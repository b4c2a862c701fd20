// The service manager on Linux: systemd over the system bus (sd-bus). systemd has no
// checkpoints or wait hints; a pending unit reports a fixed wait hint so that the waits
// poll a few times a second.
#pragma once

#include "services/service_manager.h"

struct sd_bus;

namespace Kolmara {

class SystemdServiceManager : public iServiceManager {
public:
    SystemdServiceManager();
    ~SystemdServiceManager() override;
    SystemdServiceManager(const SystemdServiceManager&) = delete;
    SystemdServiceManager& operator=(const SystemdServiceManager&) = delete;

    bool reachable() override;
    bool installed(const std::string& service) override;
    bool query(const std::string& service, ServiceStatus* status) override;
    bool stop(const std::string& service) override;
    bool start(const std::string& service) override;

    static constexpr uint32_t POLL_MS = 250;

private:
    bool unitProperty(const std::string& service, const char* property, std::string* value);
    bool unitJob(const char* method, const std::string& service);

    sd_bus* m_bus = nullptr;
};

}  // namespace Kolmara
