/*
 * Maps the stored configuration entries to an AdminSettings value and back. loadSettings reads
 * each entry on its own into defaults. saveSettings writes every field and runs a caller's
 * callback between the options and the language.
 */
#include "app/admin_settings.h"

#include "config/config_entry.h"
#include "config/file_system.h"
#include "config/kolmara_config.h"

namespace Kolmara {

namespace {
// Written only when module logging is on; loading counts any level above zero as on.
constexpr int32_t LOG_MODE_ON = 2;
constexpr int32_t LOG_LEVEL_ON = 128;
}  // namespace

AdminSettings loadSettings(Config& config) {
    AdminSettings settings;
    int32_t number = 0;
    // A missing entry, or a zero or negative level, leaves the box cleared.
    settings.moduleLogging = config.GetInteger(entry::LOG_LEVEL, &number) && number > 0;
    number = 0;
    settings.minidriverLogging = config.GetInteger(entry::MINIDRIVER_LOGGING, &number) && number > 0;
    bool clean = false;
    settings.cleanCerts = config.GetBoolean(entry::CLEAN_CERTS, &clean) && clean;
    settings.dialogsOnTop = config.IsYesText(entry::DIALOGS_ON_TOP);
    number = 0;
    // Only 57 to 72 select English; 88, an unreadable entry or any other number keeps German from
    // the defaults.
    if (config.GetInteger(entry::LANGUAGE, &number) && number >= LANGUAGE_ENGLISH && number <= LANGUAGE_ENGLISH_LAST)
        settings.language = ProgramLanguage::English;
    return settings;
}

std::string moduleLogFile(FileSystem& folders) {
    const std::string folder = folders.folderPath(FileSystem::MODULE_TRACE);
    // An empty folder comes back unchanged so the caller can skip the entry; the name is appended
    // with no separator added.
    return folder.empty() ? folder : folder + "tesmarp11.log";
}

void saveSettings(Config& config, FileSystem& folders, const AdminSettings& settings,
                  const std::function<void()>& saveReaders) {
    if (settings.moduleLogging) {
        config.SetInteger(entry::LOG_MODE, LOG_MODE_ON);
        config.SetInteger(entry::LOG_LEVEL, LOG_LEVEL_ON);
        const std::string file = moduleLogFile(folders);
        if (!file.empty()) config.SetString(entry::LOG_FILENAME, file);
    } else {
        config.SetInteger(entry::LOG_MODE, 0);
        config.SetInteger(entry::LOG_LEVEL, 0);
    }
    config.SetInteger(entry::MINIDRIVER_LOGGING, settings.minidriverLogging ? 1 : 0);
    config.SetInteger(entry::CLEAN_CERTS, settings.cleanCerts ? 1 : 0);
    config.SetString(entry::DIALOGS_ON_TOP, settings.dialogsOnTop ? "YES" : "NO");
    if (saveReaders) saveReaders();
    int32_t language = 0;
    // None stores 0, which loadSettings later reads as German.
    if (settings.language == ProgramLanguage::German) language = LANGUAGE_GERMAN;
    if (settings.language == ProgramLanguage::English) language = LANGUAGE_ENGLISH;
    config.SetInteger(entry::LANGUAGE, language);
}

}  // namespace Kolmara
