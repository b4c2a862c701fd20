/*
 * Builds full folder paths for numbered folder entries from a base folder kind, an optional extra
 * part and a relative path, and creates the folders along the way. One process-wide instance
 * serves callers until destroyInstance. It is made on first use from this system's base folders,
 * with the program's two entries registered. Lookups go through folderPath, which joins the parts
 * with the system separator and creates every missing level.
 */
#include "config/file_system.h"

#include <sys/stat.h>

#include <platform/process.h>

namespace Kolmara {

namespace {

const char SEP = platform::PATH_SEPARATOR;
const char* const MAKER_FOLDER = "Kolmara GmbH";

std::unique_ptr<FileSystem>& processFileSystem() {
    static std::unique_ptr<FileSystem> fileSystem;
    return fileSystem;
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Appends `part` with one separator between, none after an empty text or one already
// ending in a separator; a leading separator of `part` is dropped. "\" becomes the
// system's separator.
void join(std::string* path, const std::string& part) {
    size_t start = 0;
    while (start < part.size() && isSeparator(part[start])) ++start;
    if (start == part.size()) return;
    if (!path->empty() && !isSeparator(path->back())) path->push_back(SEP);
    // Example: path "/home/u/.local" and part "\Tesmar Client\Trace\" give "/home/u/.local/Tesmar
    // Client/Trace/" where the separator is '/'.
    for (size_t i = start; i < part.size(); ++i) path->push_back(part[i] == '\\' ? SEP : part[i]);
}

std::string withMaker(const std::string& base) {
    // An unknown base stays empty instead of becoming the bare maker folder, and folderPath treats
    // an empty base as no base.
    if (base.empty()) return base;
    std::string path = base;
    join(&path, MAKER_FOLDER);
    return path;
}

bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates every missing folder of `path`, parents first.
void createFolders(const std::string& path) {
    // The search starts at index 1 so the leading separator of an absolute path does not yield an
    // empty folder name; each prefix up to a separator is one level.
    for (size_t end = path.find(SEP, 1); end != std::string::npos; end = path.find(SEP, end + 1)) {
        const std::string folder = path.substr(0, end);
        // The result of createDirectory is not used, so folderPath returns the path even when a
        // level could not be made.
        if (!isDirectory(folder)) platform::createDirectory(folder);
    }
    if (!path.empty() && !isSeparator(path.back()) && !isDirectory(path)) platform::createDirectory(path);
}

}  // namespace

FileSystem& FileSystem::instance() {
    std::unique_ptr<FileSystem>& fileSystem = processFileSystem();
    if (!fileSystem) {
        fileSystem = std::make_unique<FileSystem>(systemBases());
        fileSystem->registerProgramFolders();
    }
    return *fileSystem;
}

void FileSystem::destroyInstance() { processFileSystem().reset(); }

FileSystem::Bases FileSystem::systemBases() {
    Bases bases;
    // The module's default trace folder starts at the same place.
    std::string appData = platform::appDataFolder();
    // An empty application-data folder falls back to ALLUSERSPROFILE; if that is also empty or
    // unset, the base stays empty.
    if (appData.empty()) appData = platform::getEnv("ALLUSERSPROFILE").value_or(std::string());
    bases.appData = withMaker(appData);
    if (isDirectory("/var/log")) bases.common = withMaker("/var/log");
    const std::string program = platform::hostProgramPath();
    const size_t slash = program.rfind(SEP);
    // Example: "/usr/bin/tesmar" gives "/usr/bin", a program directly in "/" keeps "/" rather than
    // an empty text, and a path with no separator leaves the base empty.
    if (slash != std::string::npos) bases.program = program.substr(0, slash == 0 ? 1 : slash);
    const auto temp = platform::getEnv("TMPDIR");
    // An empty TMPDIR counts as unset.
    bases.temp = temp && !temp->empty() ? *temp : std::string("/tmp");
    return bases;
}

FileSystem::FileSystem(Bases bases, std::string extra) : m_bases(std::move(bases)), m_extra(std::move(extra)) {}

void FileSystem::registerFolder(int32_t number, int kind, const std::string& relative) {
    m_folders[number] = {kind, relative};
}

void FileSystem::registerProgramFolders() {
    registerFolder(MODULE_TRACE, 0, "Tesmar Client\\Trace\\");
    registerFolder(MINIDRIVER_LOG, 1, "TesmarMiniDriver\\Log\\");
}

const std::string& FileSystem::base(int kind) const {
    switch (kind) {
        case 0: return m_bases.appData;
        case 1: return m_bases.common;
        case 2: return m_bases.program;
        // Any kind other than 0, 1 and 2, negative kinds included, uses the temporary folder.
        default: return m_bases.temp;
    }
}

std::string FileSystem::folderPath(int32_t number) const {
    const auto it = m_folders.find(number);
    if (it == m_folders.end()) return std::string();
    // Without its base the rest would name a folder relative to the working folder.
    std::string path = base(it->second.first);
    if (path.empty()) return std::string();
    if (!m_extra.empty()) join(&path, m_extra);
    join(&path, it->second.second);
    // The path cannot be empty here, since an empty base has already returned above.
    if (!isSeparator(path.back())) path.push_back(SEP);
    createFolders(path);
    return path;
}

}  // namespace Kolmara
