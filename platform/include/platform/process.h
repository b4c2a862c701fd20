// Facts about the running process and the module, and the few process services the
// product uses: environment, folders, debugger output, loading driver libraries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

constexpr char PATH_SEPARATOR = '/';

struct ProductVersion {
    uint16_t major, minor, build, revision;
};

// The product version this build carries.
ProductVersion productVersion();

// The product version in the version resource of a driver library in the system's
// library folder (`fileName` as a reader configuration names it). Shared objects on
// POSIX carry no version resource: there the answer is always none.
std::optional<ProductVersion> driverLibraryVersion(const std::string& fileName);

// Full path of the shared object (or program) that contains `addressInside`.
std::string modulePath(const void* addressInside);

// Full path of the host program; empty when it cannot be found.
std::string hostProgramPath();

// The part of a path after its last separator ("/" and "\" both count).
std::string fileNameOf(const std::string& path);

uint32_t processId();
uint64_t threadId();

// Environment variable, read the secure way (none in set-id programs).
std::optional<std::string> getEnv(const char* name);

// The home folder of the real user from the user database; empty when unknown.
std::string homeOfUser();

// Folder for per-user application data: APPDATA when set, else $XDG_DATA_HOME, else
// ~/.local/share; empty when none of these can be found.
std::string appDataFolder();

// Creates one private folder (mode 0700 whatever the umask; not its parents). True when
// it exists afterwards; an existing folder keeps its mode.
bool createDirectory(const std::string& path);

// The session is a remote login (SSH_CONNECTION set).
bool isRemoteSession();
// The session is remotely controlled (screen shared); never on POSIX.
bool isRemotelyControlled();

// Debugger output channel: standard error when TESMAR_DEBUG_OUTPUT is set, else nothing.
bool debugOutputEnabled();
void debugOutput(const std::string& text);

// Milliseconds since some fixed point, monotonic.
uint64_t tickCountMs();
void sleepMs(uint32_t ms);

// Driver libraries loaded at run time.
void* loadLibrary(const std::string& path);
void* librarySymbol(void* library, const char* name);
void freeLibrary(void* library);

}  // namespace platform
