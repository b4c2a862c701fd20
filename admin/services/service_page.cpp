/*
 * Builds the texts and button states of the service page from the service manager's answers. It
 * also restarts the PC/SC service and shows an error box when that fails.
 */
#include "services/service_page.h"

namespace Kolmara {

ServicePageState queryServicePage(iServiceManager& manager, const ServiceTexts& texts) {
    ServicePageState page;
    page.serviceText = texts.notStarted;
    page.buttonLabel = texts.start;
    if (!manager.reachable()) {
        page.installText = texts.unreachable;
        return page;
    }
    if (!manager.installed(PCSC_SERVICE)) {
        page.installText = texts.notInstalled;
        page.installButtonEnabled = true;
        return page;
    }
    page.installGreen = true;
    page.installText = texts.installed;
    ServiceStatus status;
    // A failing query reads as not running, so the page offers the start button.
    const bool running = manager.query(PCSC_SERVICE, &status) && status.state == ServiceState::Running;
    page.serviceGreen = running;
    page.serviceText = running ? texts.started : texts.notStarted;
    page.buttonLabel = running ? texts.restart : texts.start;
    page.buttonEnabled = true;
    return page;
}

void restartServices(iServiceManager& manager, iClock& clock, const ServiceTexts& texts, const EventPump& pump,
                     const ErrorBox& showError) {
    // The error box appears only when showError tests true; without one, a failed restart is not
    // reported.
    if (!restartService(manager, clock, PCSC_SERVICE, pump) && showError)
        showError(texts.startFailed, texts.failureTitle);
}

}  // namespace Kolmara
