// What the "Windows" page shows about the PC/SC service, and the restart behind its
// button. Texts come in translated; the page only puts them on its controls.
#pragma once

#include <functional>
#include <string>

#include "services/service_restart.h"

namespace Kolmara {

struct ServiceTexts {
    std::string started;       // "PC/SC-Dienst gestartet"
    std::string notStarted;    // "PC/SC-Dienst nicht gestartet"
    std::string installed;     // "PC/SC-Dienst installiert"
    std::string notInstalled;  // "PC/SC-Dienst nicht installiert"
    std::string restart;       // "Dienst neustarten"
    std::string start;         // "Dienst starten"
    std::string unreachable;   // "Dienstverwaltung nicht erreichbar"
    std::string startFailed;   // "Fehler beim Starten des PC/SC-Dienstes."
    std::string failureTitle;  // "Dienst Fehler"
};

struct ServicePageState {
    bool installGreen = false;
    std::string installText;
    bool installButtonEnabled = false;  // "Dienst installieren"
    bool serviceGreen = false;
    std::string serviceText;
    std::string buttonLabel;
    bool buttonEnabled = false;
};

ServicePageState queryServicePage(iServiceManager& manager, const ServiceTexts& texts);

// The restart of the service button; a failure is shown through `showError` (text,
// title) before the caller shows the state again.
using ErrorBox = std::function<void(const std::string& text, const std::string& title)>;
void restartServices(iServiceManager& manager, iClock& clock, const ServiceTexts& texts, const EventPump& pump,
                     const ErrorBox& showError);

}  // namespace Kolmara
