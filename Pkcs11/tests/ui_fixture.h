// Test fixture of the dialog tests: temporary hives, a dialog script per test, and the
// record of what the scripted presenter was shown.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "card/pin_descriptor.h"
#include "platform/window_script.h"
#include "support/konfigurator.h"
#include "temp_hives.h"

class ScriptedDialogs : public ::testing::Test {
  protected:
    void SetUp() override {
        unsetenv("TESMAR_DIALOG_RECORD");
        useHives(MACHINE_CLIENT "\"InstallDir\"=\"" TESMAR_TEST_ICON_DIR "\"\n", USER_CLIENT);
    }
    void TearDown() override {
        unsetenv("TESMAR_DIALOG_SCRIPT");
        platform::resetDialogScript();
        destroyKonfigurator();
    }

    void useHives(const std::string& machine, const std::string& user) {
        m_hives.reset();
        m_hives = std::make_unique<TempHives>(machine, user);
        destroyKonfigurator();
    }

    // Each window shown takes the next block of `text`.
    void script(const std::string& text) {
        const std::string path = m_hives->folder() + "/dialog.script";
        std::ofstream(path) << text;
        setenv("TESMAR_DIALOG_SCRIPT", path.c_str(), 1);
        platform::resetDialogScript();
    }

    static std::string record() { return platform::dialogScriptRecord(); }

    // A number below the user's client key; `fallback` when it cannot be read.
    static int32_t userNumber(const char* key, const char* name, int32_t fallback = -999) {
        int32_t value = fallback;
        getConfiguration(getKonfigurator(), SECTION_USER, {cfgKey(key), cfgKey(name), cfgNumber(&value)});
        return value;
    }

    static PinDescriptor pin(uint32_t kind, uint32_t minimum, uint32_t maximum) {
        PinDescriptor d;
        d[PinDescriptor::Kind] = kind;
        d[PinDescriptor::MinLength] = minimum;
        d[PinDescriptor::MaxLength] = maximum;
        return d;
    }

    std::unique_ptr<TempHives> m_hives;
};

// A text as it appears quoted in a record line.
inline std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Whether `lines` occur in `record` in this order (each as a whole line).
inline bool linesInOrder(const std::string& record, const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const auto& line : lines) {
        const std::string needle = line + "\n";
        size_t found = std::string::npos;
        for (size_t p = record.find(needle, at); p != std::string::npos; p = record.find(needle, p + 1)) {
            if (p == 0 || record[p - 1] == '\n') {
                found = p;
                break;
            }
        }
        if (found == std::string::npos)
            return false;
        at = found + needle.size();
    }
    return true;
}

inline size_t countLines(const std::string& record, const std::string& prefix) {
    size_t n = 0;
    for (size_t p = 0; p < record.size();) {
        if (record.compare(p, prefix.size(), prefix) == 0)
            ++n;
        const size_t end = record.find('\n', p);
        if (end == std::string::npos)
            break;
        p = end + 1;
    }
    return n;
}
