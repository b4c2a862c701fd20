/*
 * Implements the service-manager interface on systemd's D-Bus API. A unit is loaded by name
 * through the manager object, its properties are read as strings from the unit object, and starts
 * and stops are queued as jobs. One system-bus connection, opened in the constructor, serves every
 * call; when it cannot be opened, every method answers false. query maps ActiveState onto the four
 * service states and always reports checkpoint 0 with POLL_MS as wait hint, so the restart code's
 * start wait never sees checkpoint progress and stays bounded by its fixed limit.
 */
#include "services/systemd_service_manager.h"

#include <systemd/sd-bus.h>

#include <cstdlib>

namespace Kolmara {

namespace {
const char* const DESTINATION = "org.freedesktop.systemd1";
const char* const MANAGER_PATH = "/org/freedesktop/systemd1";
const char* const MANAGER_INTERFACE = "org.freedesktop.systemd1.Manager";
const char* const UNIT_INTERFACE = "org.freedesktop.systemd1.Unit";
}  // namespace

SystemdServiceManager::SystemdServiceManager() {
    // On failure m_bus goes back to null, which every method checks before touching the bus.
    if (sd_bus_open_system(&m_bus) < 0) m_bus = nullptr;
}

SystemdServiceManager::~SystemdServiceManager() { sd_bus_flush_close_unref(m_bus); }

bool SystemdServiceManager::reachable() {
    if (!m_bus) return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    char* version = nullptr;
    // Reading the manager's Version property is only a round trip showing that systemd answers;
    // the string is freed unread.
    const int r = sd_bus_get_property_string(m_bus, DESTINATION, MANAGER_PATH, MANAGER_INTERFACE, "Version", &error,
                                             &version);
    free(version);
    sd_bus_error_free(&error);
    return r >= 0;
}

bool SystemdServiceManager::unitProperty(const std::string& service, const char* property, std::string* value) {
    if (!m_bus) return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // LoadUnit answers for units that are not loaded yet too (LoadState "not-found").
    int r = sd_bus_call_method(m_bus, DESTINATION, MANAGER_PATH, MANAGER_INTERFACE, "LoadUnit", &error, &reply, "s",
                               service.c_str());
    const char* path = nullptr;
    if (r >= 0) r = sd_bus_message_read(reply, "o", &path);
    char* text = nullptr;
    // path points into reply's data, so reply is released only after this property read has used
    // the path.
    if (r >= 0) r = sd_bus_get_property_string(m_bus, DESTINATION, path, UNIT_INTERFACE, property, &error, &text);
    // The caller's string is written only on success; on any failed step it keeps its previous
    // content.
    if (r >= 0) *value = text;
    free(text);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return r >= 0;
}

bool SystemdServiceManager::installed(const std::string& service) {
    std::string loadState;
    // Only a failed bus call or the LoadState "not-found" give false; any other load state counts
    // as installed.
    return unitProperty(service, "LoadState", &loadState) && loadState != "not-found";
}

bool SystemdServiceManager::query(const std::string& service, ServiceStatus* status) {
    std::string active;
    if (!unitProperty(service, "ActiveState", &active)) return false;
    status->checkpoint = 0;
    status->waitHintMs = POLL_MS;
    // "reloading" also counts as running. "inactive", "failed" and any value not listed here count
    // as stopped.
    if (active == "active" || active == "reloading")
        status->state = ServiceState::Running;
    else if (active == "activating")
        status->state = ServiceState::StartPending;
    else if (active == "deactivating")
        status->state = ServiceState::StopPending;
    else
        status->state = ServiceState::Stopped;  // inactive, failed
    return true;
}

bool SystemdServiceManager::unitJob(const char* method, const std::string& service) {
    if (!m_bus) return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // Mode "replace" lets the new job replace a conflicting pending job for the unit. Success
    // means only that the job was queued, not that it finished, which is why the callers poll.
    const int r = sd_bus_call_method(m_bus, DESTINATION, MANAGER_PATH, MANAGER_INTERFACE, method, &error, &reply, "ss",
                                     service.c_str(), "replace");
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return r >= 0;
}

bool SystemdServiceManager::stop(const std::string& service) { return unitJob("StopUnit", service); }
bool SystemdServiceManager::start(const std::string& service) { return unitJob("StartUnit", service); }

}  // namespace Kolmara
