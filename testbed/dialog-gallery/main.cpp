// tesmar-dialog-gallery [--hold-ms N] [template ...]
//
// Runs the module's dialogs through the window toolkit, one after the other, in the
// order given (all templates by default): modal dialogs wait until they are answered,
// notices stay open for N milliseconds (3000 by default; less when closed by the user).
// Before each dialog it prints "showing <template>" and afterwards
// "closed <template> <result>" on standard output. The presenter program is found as the
// module finds it (TESMAR_DIALOG_HELPER, beside this program, InstallDir); with
// TESMAR_DIALOG_SCRIPT set the script answers instead. Layer diagnostics go to standard error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "card/pin_descriptor.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/window.h"
#include "support/konfigurator.h"
#include "ui/dialog_templates.h"
#include "ui/msgbox_ext.h"
#include "ui/pin_entry_dialogs.h"
#include "ui/pinpad_notices.h"
#include "ui/puk_dialogs.h"
#include "ui/vapplication.h"

namespace {

void printDiagnostics(const char* text) {
    std::fprintf(stderr, "tesmar-dialog-gallery: %s\n", text);
}

PinDescriptor pin(uint32_t kind, uint32_t minimum, uint32_t maximum) {
    PinDescriptor d;
    d[PinDescriptor::Kind] = kind;
    d[PinDescriptor::MinLength] = minimum;
    d[PinDescriptor::MaxLength] = maximum;
    d[PinDescriptor::MinChangeLength] = minimum;
    d[PinDescriptor::MaxChangeLength] = maximum;
    d[PinDescriptor::MinPukLength] = 12;
    return d;
}

// Keeps a notice open for `holdMs`, delivering what the user does meanwhile.
void hold(PinPadNotice& notice, int holdMs) {
    const uint64_t end = platform::tickCountMs() + static_cast<uint64_t>(holdMs);
    platform::RECT rect{};
    while (platform::tickCountMs() < end && notice.handle() != nullptr) {
        platform::getWindowRect(notice.handle(), &rect);
        platform::sleepMs(50);
    }
}

long showTemplate(int templateId, int holdMs) {
    switch (templateId) {
        case IDD_VERIFY_PINPAD:
        case IDD_VERIFY_PINPAD_STARS: {
            const bool stars = templateId == IDD_VERIFY_PINPAD_STARS;
            VerifyDialogSecure notice("Virtual PIN Pad Reader 0", "Tesmar Signaturkarte", "0000 1234 5678",
                                      pin(1, stars ? 4 : 6, stars ? 8 : 6), stars);
            if (!notice.create(templateId))
                return -1;
            if (stars)
                notice.setStarCount(4);
            hold(notice, holdMs);
            return 0;
        }
        case IDD_CHANGE_PINPAD:
        case IDD_CHANGE_PINPAD_STARS: {
            const bool stars = templateId == IDD_CHANGE_PINPAD_STARS;
            ChangeDialog notice(pin(2, 4, stars ? 8 : 4), stars);
            if (!notice.create(templateId))
                return -1;
            if (stars) {
                notice.setPromptLine("Neue PIN eingeben:");
                notice.setStarCount(3);
            }
            hold(notice, holdMs);
            return 0;
        }
        case IDD_VERIFY_SOFTWARE:
            return VerifyDialogClass1(pin(1, 6, 6)).run(nullptr);
        case IDD_CHANGE_SOFTWARE:
            return changeDialog(4, 6, 8, 8).run(nullptr);
        case IDD_PUK:
            return pukDialog(12).run();
        case IDD_PUK_NEW_PIN:
            return pukDialog_Sealmark(6, 8, 12).run();
        case IDD_MESSAGE_CHECKBOX:
            return MsgBoxExt("Es konnte kein geeignetes Smartcard Terminal gefunden werden.", "Warnung !")
                .run(nullptr);
        default:
            return -1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    int holdMs = 3000;
    std::vector<int> templates;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--hold-ms") == 0 && i + 1 < argc) {
            holdMs = std::atoi(argv[++i]);
        } else if (std::atoi(argv[i]) > 0) {
            templates.push_back(std::atoi(argv[i]));
        } else {
            std::fprintf(stderr, "usage: %s [--hold-ms N] [template ...]\n", argv[0]);
            return 2;
        }
    }
    if (templates.empty())
        templates.assign(std::begin(MODULE_TEMPLATE_IDS), std::end(MODULE_TEMPLATE_IDS));

    createApplicationObject(reinterpret_cast<const void*>(&printDiagnostics));
    platform::setWindowDiagnostics(&printDiagnostics);
    int failures = 0;
    for (int id : templates) {
        std::printf("showing %d\n", id);
        std::fflush(stdout);
        const long result = showTemplate(id, holdMs);
        if (result < 0)
            ++failures;
        std::printf("closed %d %ld\n", id, result);
        std::fflush(stdout);
    }
    destroyApplicationObject();
    destroyKonfigurator();
    platform::regShutdown();
    return failures == 0 ? 0 : 1;
}
