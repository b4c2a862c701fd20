/*
 * Creates a throwaway folder under /tmp that holds registry-export files for a machine hive and a
 * user hive, and points two environment variables at their paths so code that reads the hives
 * finds these files. The bodies can be rewritten at any time through writeMachine and writeUser,
 * and the destructor deletes the whole folder. readFile and findSingleFile are free helpers that
 * tests use to read files written into that folder, such as a trace.
 */
#include "temp_hives.h"

#include <dirent.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {
void writeHive(const std::string& path, const std::string& body) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The header line and a blank line always come before the body, and trunc replaces any earlier
    // content completely, so each write leaves exactly one version of the hive.
    out << "Windows Registry Editor Version 5.00\n\n" << body;
}
}  // namespace

TempHives::TempHives(const std::string& machine, const std::string& user) {
    char pattern[] = "/tmp/tesmar-test-XXXXXX";
    // mkdtemp rewrites the XXXXXX part of the buffer in place, so after it succeeds pattern holds
    // the name of the folder it created.
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_folder = pattern;
    if (!machine.empty()) writeMachine(machine);
    if (!user.empty()) writeUser(user);
    // Both variables are set even when a body was empty, so they may name files that do not exist
    // yet; the overwrite flag 1 replaces values left by an earlier instance.
    setenv("TESMAR_MACHINE_HIVE", machinePath().c_str(), 1);
    setenv("TESMAR_USER_HIVE", userPath().c_str(), 1);
}

TempHives::~TempHives() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(m_folder, ignored);
}

void TempHives::writeMachine(const std::string& body) const { writeHive(machinePath(), body); }
void TempHives::writeUser(const std::string& body) const { writeHive(userPath(), body); }

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string findSingleFile(const std::string& folder, const std::string& prefix) {
    std::string found;
    std::error_code ec;
    // With ec, a folder that cannot be read yields no entries instead of throwing, and the
    // function then returns an empty string.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name.rfind(prefix, 0) == 0) {
            // A second match means the result is ambiguous, so the search stops at once and gives
            // back an empty string.
            if (!found.empty()) return std::string();
            found = entry.path().string();
        }
    }
    return found;
}
