// Fuzz targets that link the module read its configuration (the trace settings): point
// both hives at files in a private temporary folder, so that a run never reads or creates
// the user's or the machine's real hives. The folder goes away when the process ends.
#pragma once

#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace fuzz {

inline std::string& hiveFolder() {
    static std::string folder;
    return folder;
}

inline int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

inline void removeHiveFolder() {
    if (!hiveFolder().empty()) ::nftw(hiveFolder().c_str(), removeEntry, 8, FTW_DEPTH | FTW_PHYS);
}

// Creates the folder and sets TESMAR_MACHINE_HIVE and TESMAR_USER_HIVE; the hive files
// themselves do not exist (no configuration: the trace is off). Returns the folder.
inline const std::string& isolateHives() {
    if (!hiveFolder().empty()) return hiveFolder();
    const char* tmp = ::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tesmar-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        ::abort();
    }
    hiveFolder() = pattern;
    ::setenv("TESMAR_MACHINE_HIVE", (pattern + "/machine.reg").c_str(), 1);
    ::setenv("TESMAR_USER_HIVE", (pattern + "/user.reg").c_str(), 1);
    ::atexit(removeHiveFolder);
    return hiveFolder();
}

}  // namespace fuzz
