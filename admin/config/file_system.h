// Kolmara::FileSystem: numbered folders (the module's trace folder, the minidriver's log
// folder) below well-known base folders, created on demand.
//
// Base kinds on Linux:
//   0  per-user application data (APPDATA, else the XDG data folder, else
//      ALLUSERSPROFILE) + "/Kolmara GmbH": where the module puts its default trace file
//   1  the system-wide log folder /var/log + "/Kolmara GmbH" (empty when there is none)
//   2  the folder of the program file
//   other  TMPDIR (else /tmp)
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace Kolmara {

class FileSystem {
public:
    struct Bases {
        std::string appData;  // kind 0
        std::string common;   // kind 1
        std::string program;  // kind 2
        std::string temp;     // any other kind
    };

    // The process's folder table with the base folders of this system and the program's
    // folder entries; lives until destroyInstance.
    static FileSystem& instance();
    static void destroyInstance();
    // The base folders as this process finds them.
    static Bases systemBases();

    explicit FileSystem(Bases bases, std::string extra = std::string());

    // Registering a number again replaces its entry. Relative paths may use "\" or "/".
    void registerFolder(int32_t number, int kind, const std::string& relative);
    // The folder entries the program uses: 0 the module's trace folder, 1 the
    // minidriver's log folder.
    void registerProgramFolders();

    // The folder's full path with a trailing separator, after creating it and its missing
    // parents (new folders are private: 0700). Empty when the number is not registered or
    // its base folder is unknown.
    std::string folderPath(int32_t number) const;

    static constexpr int32_t MODULE_TRACE = 0;
    static constexpr int32_t MINIDRIVER_LOG = 1;

private:
    const std::string& base(int kind) const;

    Bases m_bases;
    std::string m_extra;
    std::map<int32_t, std::pair<int, std::string>> m_folders;
};

}  // namespace Kolmara
