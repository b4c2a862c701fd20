// Log folders: the base folders of this system, joining and creation on demand.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "config/file_system.h"

namespace {

using Kolmara::FileSystem;

// Gives each test a fresh folder under /tmp and removes it, together with APPDATA, afterwards.
class LogFolders : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tesmar-folders-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
        ::unsetenv("APPDATA");
    }
    static mode_t modeOf(const std::string& path) {
        struct stat st{};
        // Keeps only the permission bits, and gives 0 when stat fails, so a missing folder fails
        // the mode checks instead of passing.
        return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }
    std::string m_root;
};

TEST_F(LogFolders, TraceFolderBelowAppDataIsCreatedPrivateWithItsParents) {
    const std::string appData = m_root + "/roaming";
    ::setenv("APPDATA", appData.c_str(), 1);
    // systemBases reads APPDATA, so the variable has to be set before this line.
    FileSystem folders(FileSystem::systemBases());
    folders.registerProgramFolders();
    const std::string expected = appData + "/Kolmara GmbH/Tesmar Client/Trace/";
    EXPECT_EQ(folders.folderPath(FileSystem::MODULE_TRACE), expected);
    // Every level is checked, including APPDATA itself, which did not exist before folderPath was
    // asked.
    for (const std::string& folder : {appData, appData + "/Kolmara GmbH", appData + "/Kolmara GmbH/Tesmar Client",
                                      appData + "/Kolmara GmbH/Tesmar Client/Trace"}) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(modeOf(folder), 0700u);
    }
    // Asking again finds it; a folder that exists keeps its mode.
    ::chmod((appData + "/Kolmara GmbH").c_str(), 0750);
    EXPECT_EQ(folders.folderPath(FileSystem::MODULE_TRACE), expected);
    EXPECT_EQ(modeOf(appData + "/Kolmara GmbH"), 0750u);
}

TEST_F(LogFolders, PartsAreJoinedWithOneSeparator) {
    FileSystem::Bases bases;
    bases.appData = m_root + "/user/";
    bases.program = m_root + "/program";
    bases.temp = m_root + "/tmp";
    // The base's trailing '/', the middle part's leading backslash and the registered parts'
    // backslashes all collapse into single '/' separators, as the expected paths show.
    FileSystem folders(bases, "\\Middle");
    folders.registerFolder(1, 0, "\\Tesmar Client\\Trace\\");
    folders.registerFolder(2, 2, "I18N");
    folders.registerFolder(3, 7, "Temp\\Part/");
    // Base 1 is the common base, which this Bases leaves empty.
    folders.registerFolder(4, 1, "TesmarMiniDriver\\Log\\");  // no common folder
    EXPECT_EQ(folders.folderPath(1), m_root + "/user/Middle/Tesmar Client/Trace/");
    EXPECT_EQ(folders.folderPath(2), m_root + "/program/Middle/I18N/");
    EXPECT_EQ(folders.folderPath(3), m_root + "/tmp/Middle/Temp/Part/");
    EXPECT_TRUE(std::filesystem::is_directory(m_root + "/tmp/Middle/Temp/Part"));
    // An unknown base names nothing, and nothing is made below the working folder.
    EXPECT_EQ(folders.folderPath(4), "");
    // Checked relative to the working folder: an empty base must not turn the relative part into a
    // folder there.
    EXPECT_FALSE(std::filesystem::exists("TesmarMiniDriver"));
    // Number 9 was never registered.
    EXPECT_EQ(folders.folderPath(9), "");
}

TEST(LogFolderBases, ThisSystemsBases) {
    ::setenv("APPDATA", "/nowhere/app", 1);
    ::setenv("TMPDIR", "/nowhere/tmp", 1);
    // The bases are read here, so unsetting the variables right after does not change them.
    const FileSystem::Bases bases = FileSystem::systemBases();
    ::unsetenv("APPDATA");
    ::unsetenv("TMPDIR");
    EXPECT_EQ(bases.appData, "/nowhere/app/Kolmara GmbH");
    // The common base does not come from the environment.
    EXPECT_EQ(bases.common, "/var/log/Kolmara GmbH");
    EXPECT_EQ(bases.temp, "/nowhere/tmp");
    // The folder of this test program.
    EXPECT_EQ(bases.program, std::filesystem::canonical("/proc/self/exe").parent_path().string());
}

}  // namespace
