// The settings of the main window other than the reader selection: what is loaded into
// the controls when the window is built and what "OK" and "Übernehmen" write back.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace Kolmara {

class Config;
class FileSystem;

enum class ProgramLanguage { None, German, English };

struct AdminSettings {
    bool moduleLogging = false;      // PKCS#11 box
    bool minidriverLogging = false;  // minidriver box
    bool cleanCerts = false;         // CleanCertsOnRefresh
    bool dialogsOnTop = false;       // MakeDialogsStayOnTop
    ProgramLanguage language = ProgramLanguage::German;
};

// The stored Language numbers (wxWidgets 3.1.2 numbering).
constexpr int32_t LANGUAGE_GERMAN = 88;
constexpr int32_t LANGUAGE_ENGLISH = 57;
constexpr int32_t LANGUAGE_ENGLISH_LAST = 72;  // 57 to 72: English and its variants
constexpr int32_t LANGUAGE_UNKNOWN = 1;

// Unreadable values leave the defaults (boxes cleared, German).
AdminSettings loadSettings(Config& config);

// The module's log file when logging is switched on: the trace folder (created when
// missing) with "tesmarp11.log"; empty when the folder has no path.
std::string moduleLogFile(FileSystem& folders);

// Writes every setting, each step independent of the others; `saveReaders` runs between
// the options and the language, where the reader selection is saved. Failures reach the
// store's error reporter.
void saveSettings(Config& config, FileSystem& folders, const AdminSettings& settings,
                  const std::function<void()>& saveReaders);

}  // namespace Kolmara
