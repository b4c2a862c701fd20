/*
 * Checks the process helpers against the live process: splitting a file name off a path with
 * either separator, finding the module that holds a given function, the fallback chain for the
 * app-data folder, spotting an SSH session, and the mode of newly created folders. The tests
 * change process-wide environment variables and the umask. The umask is put back at once, but some
 * environment variables are left unset when a test ends.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/process.h"

// Both '/' and '\\' count as separators, so Windows and POSIX paths work alike; a path that ends
// in a separator yields an empty name, not the last folder.
TEST(Process, FileNameOfTakesThePartAfterTheLastSeparator) {
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"/usr/bin/firefox", "firefox"},
        {"C:\\Program Files\\App\\app.exe", "app.exe"},
        {"plain", "plain"},
        {"/trailing/", ""},
    };
    // Streaming the path into the failure message shows which case failed, since all cases share
    // one assertion.
    for (const auto& c : cases) EXPECT_EQ(platform::fileNameOf(c.path), c.name) << c.path;
}

TEST(Process, ModulePathOfOwnCodeIsTheHostProgram) {
    const std::string host = platform::hostProgramPath();
    ASSERT_FALSE(host.empty());
    // The expected name assumes the test binary is built as platform_tests; renaming the target
    // breaks this line.
    EXPECT_EQ(platform::fileNameOf(host), "platform_tests");
    // processId's code must sit in the host program for this to hold, which requires the platform
    // code to be linked into this binary rather than loaded as a shared library.
    EXPECT_EQ(platform::modulePath(reinterpret_cast<const void*>(&platform::processId)), host);
}

TEST(Process, AppDataFolderPrefersAppDataThenXdgDataHome) {
    // Both variables are set at once, so APPDATA has to win over XDG_DATA_HOME.
    setenv("APPDATA", "/tmp/appdata-here", 1);
    setenv("XDG_DATA_HOME", "/tmp/xdg-here", 1);
    EXPECT_EQ(platform::appDataFolder(), "/tmp/appdata-here");
    unsetenv("APPDATA");
    EXPECT_EQ(platform::appDataFolder(), "/tmp/xdg-here");
    unsetenv("XDG_DATA_HOME");
    // HOME plus .local/share is the last fallback; without HOME the check is skipped instead of
    // failing.
    const char* home = getenv("HOME");
    if (home != nullptr) {
        EXPECT_EQ(platform::appDataFolder(), std::string(home) + "/.local/share");
    }
}

TEST(Process, RemoteSessionFollowsSshConnection) {
    // With the variable unset the session counts as local; setting it below flips the answer.
    unsetenv("SSH_CONNECTION");
    EXPECT_FALSE(platform::isRemoteSession());
    setenv("SSH_CONNECTION", "10.0.0.1 5000 10.0.0.2 22", 1);
    EXPECT_TRUE(platform::isRemoteSession());
    unsetenv("SSH_CONNECTION");
}

TEST(Process, CreatedFoldersArePrivateWhateverTheUmask) {
    char pattern[] = "/tmp/process_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string base = pattern;
    int index = 0;
    // Three masks: none, the common 022, and 0277, which would strip the owner's write and execute
    // bits; 0700 must come out every time, so the umask cannot be allowed to narrow the mode.
    for (mode_t mask : {0, 022, 0277}) {
        const std::string folder = base + "/f" + std::to_string(index++);
        // umask is process-wide, so it is put back right after the call, before any assertion
        // below can return early.
        const mode_t saved = umask(mask);
        EXPECT_TRUE(platform::createDirectory(folder));
        umask(saved);
        struct stat st {};
        ASSERT_EQ(stat(folder.c_str(), &st), 0);
        // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
        // file-type bits.
        EXPECT_EQ(st.st_mode & 07777, 0700u) << "umask " << mask;
        rmdir(folder.c_str());
    }
    rmdir(base.c_str());
}
