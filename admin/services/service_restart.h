// Restarting one service: stop it when it runs, then start it, each wait bounded by
// 30 seconds. A start whose checkpoint keeps advancing restarts its clock, so a slow but
// progressing start may take longer in total. Between polls `pump` lets the user
// interface process its pending events.
#pragma once

#include <functional>
#include <string>

#include "services/service_manager.h"

namespace Kolmara {

constexpr uint64_t SERVICE_WAIT_LIMIT_MS = 30000;

using EventPump = std::function<void()>;

bool stopService(iServiceManager& manager, iClock& clock, const std::string& service, const EventPump& pump);
bool startService(iServiceManager& manager, iClock& clock, const std::string& service, const EventPump& pump);
// Stop (when running) and start; true when both succeeded.
bool restartService(iServiceManager& manager, iClock& clock, const std::string& service, const EventPump& pump);

}  // namespace Kolmara
