// Test helper: a temporary folder with machine and user hive files, pointed at by
// TESMAR_MACHINE_HIVE and TESMAR_USER_HIVE for the life of the object.
#pragma once

#include <string>

class TempHives {
public:
    // `machine` and `user` are the hive files' bodies after the header line; an empty
    // text leaves that file absent.
    explicit TempHives(const std::string& machine = "", const std::string& user = "");
    ~TempHives();
    TempHives(const TempHives&) = delete;
    TempHives& operator=(const TempHives&) = delete;

    const std::string& folder() const { return m_folder; }
    std::string machinePath() const { return m_folder + "/machine.reg"; }
    std::string userPath() const { return m_folder + "/user.reg"; }
    void writeMachine(const std::string& body) const;
    void writeUser(const std::string& body) const;

private:
    std::string m_folder;
};

// Reads a whole file; empty when it cannot be read.
std::string readFile(const std::string& path);
// The only regular file in `folder` whose name starts with `prefix`; empty when there
// is none or more than one.
std::string findSingleFile(const std::string& folder, const std::string& prefix);

// Registry sections for the client keys.
#define MACHINE_CLIENT "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kolmara GmbH\\Tesmar Client]\n"
#define MACHINE_TRACE "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kolmara GmbH\\Tesmar Client\\Trace]\n"
#define USER_CLIENT "[HKEY_CURRENT_USER\\Software\\Kolmara GmbH\\Tesmar Client]\n"
