/*
 * AdminHive creates a fresh temporary folder, points both hive environment variables at files in
 * it and removes the whole tree when destroyed. PlainUser makes writes to the machine hive fail
 * for its lifetime. A PlainUser must end before its AdminHive: it holds a reference to it and, in
 * a non-root run, restores the permissions the removal needs.
 */
#include "admin_hive.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {
const uid_t NOBODY = 65534;
}

AdminHive::AdminHive(const std::string& machine) {
    char pattern[] = "/tmp/tesmar-admin-XXXXXX";
    // mkdtemp replaces the trailing XXXXXX in place, so afterwards pattern holds the name of the
    // created folder.
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_folder = pattern;
    ::setenv("TESMAR_MACHINE_HIVE", (m_folder + "/machine.reg").c_str(), 1);
    ::setenv("TESMAR_USER_HIVE", (m_folder + "/user.reg").c_str(), 1);
    if (!machine.empty()) writeMachine(machine);
}

AdminHive::~AdminHive() {
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

void AdminHive::writeMachine(const std::string& sections) const {
    // Each call rewrites the whole file: the registry-export header line, a blank line, then the
    // given sections.
    std::ofstream(m_folder + "/machine.reg", std::ios::binary | std::ios::trunc)
        << "Windows Registry Editor Version 5.00\n\n"
        << sections;
}

std::string AdminHive::machineText() const {
    std::ifstream in(m_folder + "/machine.reg", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

PlainUser::PlainUser(const AdminHive& hive) : m_hive(hive), m_euid(::geteuid()) {
    const std::string file = hive.folder() + "/machine.reg";
    if (m_euid == 0) {
        // "nobody" may read the hive and its folder, but write neither.
        ::chmod(hive.folder().c_str(), 0755);
        ::chmod(file.c_str(), 0644);
        // Only the effective user id changes while the real id stays root, which is what lets the
        // destructor switch back to 0.
        if (::seteuid(NOBODY) != 0) throw std::runtime_error("seteuid failed");
    } else {
        ::chmod(file.c_str(), 0444);
        ::chmod(hive.folder().c_str(), 0555);
    }
}

PlainUser::~PlainUser() {
    if (m_euid == 0) {
        // Without root restored, later tests would run unprivileged, so the process aborts instead
        // of going on.
        if (::seteuid(0) != 0) std::abort();
    } else {
        ::chmod(m_hive.folder().c_str(), 0700);
        ::chmod((m_hive.folder() + "/machine.reg").c_str(), 0600);
    }
}
