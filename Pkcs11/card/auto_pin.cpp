#include "card/auto_pin.h"

#include "support/automatic_mode.h"
#include "support/konfigurator.h"
#include "support/vex_exception.h"

bool autoPinEntryOn() { return isAutoPinEntry(); }

std::string autoPinValue() {
    std::string value;
    try {
        if (getConfiguration(getKonfigurator(), SECTION_MACHINE, {cfgKey(AUTO_PIN_VALUE_NAME), cfgText(&value)}) != 0) {
            value.clear();
        }
    } catch (const Vex::CException&) {
        value.clear();
    }
    // Returned as it is, not copied: no second copy of the PIN is left behind.
    if (value.empty()) value = AUTO_PIN_DEFAULT;
    return value;
}
