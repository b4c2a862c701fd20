/*
 * Creates and frees the process's single application object and connects it to the window layer.
 * createApplicationObject, or instance() on first use, builds an application_secure whose
 * constructor registers the trace diagnostics, presenter-folder and modal-timeout callbacks and
 * the icon folder, and whose destructor unregisters them. destroyApplicationObject deletes the
 * object before windowShutdown runs, so the layer holds no callback into a freed object while it
 * shuts down.
 */
#include "ui/vapplication.h"

#include <algorithm>

#include "platform/process.h"
#include "platform/window.h"
#include "support/konfigurator.h"
#include "support/trace.h"
#include "support/vex_exception.h"
#include "ui/dialog_templates.h"

namespace {

VApplication* g_application = nullptr;  // freed by destroyApplicationObject

void traceWindowDiagnostics(const char* text) {
    logTextf(0, 0, "Dialog: %s\n", text);
}

// The presenter program is looked for beside the module, then in InstallDir.
void presenterFolders(std::string* first, std::string* second) {
    // The first folder stays untouched when no object exists or it is of another class; the second
    // is emptied when the configuration read throws.
    if (auto* application = dynamic_cast<application_secure*>(g_application))
        *first = application->moduleFolder();
    try {
        getConfiguration(getKonfigurator(), SECTION_MACHINE, {cfgKey("InstallDir"), cfgText(second)});
    } catch (const Vex::CException&) {
        second->clear();
    }
}

// The quiet time after which a modal dialog whose presenter stopped reporting ends as a
// cancel: the machine value DialogTimeout in seconds; ten minutes when missing or not
// positive, at most a day.
constexpr int32_t DEFAULT_DIALOG_TIMEOUT_S = 600;
constexpr int32_t MAX_DIALOG_TIMEOUT_S = 24 * 60 * 60;

uint32_t dialogTimeout() {
    int32_t seconds = DEFAULT_DIALOG_TIMEOUT_S;
    try {
        getConfiguration(getKonfigurator(), SECTION_MACHINE, {cfgKey("DialogTimeout"), cfgNumber(&seconds)});
    } catch (const Vex::CException&) {
        seconds = DEFAULT_DIALOG_TIMEOUT_S;
    }
    if (seconds <= 0)
        seconds = DEFAULT_DIALOG_TIMEOUT_S;
    // Worked values: 90 gives 90 000 ms; 0 or -5 give 600 000 ms; 100 000 is capped at 86 400 and
    // gives 86 400 000 ms, which fits in 32 bits.
    return static_cast<uint32_t>(std::min(seconds, MAX_DIALOG_TIMEOUT_S)) * 1000u;
}

}  // namespace

VApplication* VApplication::instance() {
    if (g_application == nullptr)
        g_application = new application_secure(reinterpret_cast<const void*>(&traceWindowDiagnostics));
    return g_application;
}

void VApplication::destroy() {
    delete g_application;
    g_application = nullptr;
}

application_secure::application_secure(const void* addressInModule) : VApplication(moduleResources()) {
    m_resourceInstance = m_moduleInstance;
    const std::string path = platform::modulePath(addressInModule);
    const size_t slash = path.find_last_of(platform::PATH_SEPARATOR);
    m_moduleFolder = slash != std::string::npos ? path.substr(0, slash + 1) : std::string();
    setModuleIconFolder(m_moduleFolder.c_str());
    m_title.assign("tesmarp11");
    platform::setWindowDiagnostics(&traceWindowDiagnostics);
    platform::setPresenterFolders(&presenterFolders);
    platform::setModalTimeout(&dialogTimeout);
}

application_secure::~application_secure() {
    setModuleIconFolder(nullptr);
    platform::setPresenterFolders(nullptr);
    platform::setModalTimeout(nullptr);
    platform::setWindowDiagnostics(nullptr);
}

// Does nothing when an object already exists, so repeated calls keep the first one.
void createApplicationObject(const void* addressInModule) {
    if (g_application == nullptr)
        g_application = new application_secure(addressInModule);
}

void destroyApplicationObject() {
    VApplication::destroy();
    platform::windowShutdown();
}
