/*
 * Keeps one process-wide set of answer forms behind a mutex: loadAnswerForms reads each of the
 * five values through readForm and stores them with setAnswerForms, and answerForms hands out a
 * copy. Before any load, and after resetAnswerForms, the platform defaults apply: all false on
 * Windows, the struct's defaults elsewhere.
 */
#include "support/answer_forms.h"

#include <strings.h>

#include <mutex>
#include <string>

#include "support/konfigurator.h"

namespace {

AnswerForms platformDefaults() {
#ifdef _WIN32
    return AnswerForms{false, false, false, false, false};
#else
    return AnswerForms{};
#endif
}

std::mutex g_lock;
AnswerForms g_forms = platformDefaults();

// The user value, else the machine value, else `fallback`; "Yes" and "No" count, any
// other text is ignored.
bool readForm(const char* name, bool fallback) {
    // The user section is asked first; a failed lookup, or text other than Yes or No in any case,
    // falls through to the machine section. Example: user "maybe", machine "no" gives false.
    for (const char* section : {SECTION_USER, SECTION_MACHINE}) {
        std::string value;
        if (getConfiguration(getKonfigurator(), section, {cfgKey(name), cfgText(&value)}) != 0)
            continue;
        if (strcasecmp(value.c_str(), "Yes") == 0)
            return true;
        if (strcasecmp(value.c_str(), "No") == 0)
            return false;
    }
    return fallback;
}

}  // namespace

AnswerForms answerForms() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_forms;
}

void loadAnswerForms() {
    const AnswerForms defaults = platformDefaults();
    AnswerForms forms;
    forms.derNames = readForm("DerNames", defaults.derNames);
    forms.derSerialNumber = readForm("DerSerialNumber", defaults.derSerialNumber);
    forms.derEcPoint = readForm("DerECPoint", defaults.derEcPoint);
    forms.loginRequired = readForm("LoginRequired", defaults.loginRequired);
    forms.labelFromCard = readForm("LabelFromCard", defaults.labelFromCard);
    setAnswerForms(forms);
}

void setAnswerForms(const AnswerForms& forms) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_forms = forms;
}

void resetAnswerForms() {
    setAnswerForms(platformDefaults());
}
