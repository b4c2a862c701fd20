// Test fixture: the machine and user hives in a private temporary folder (through
// TESMAR_MACHINE_HIVE and TESMAR_USER_HIVE), and a way to make the machine hive
// unwritable the way it is for a plain user.
#pragma once

#include <sys/types.h>

#include <string>

class AdminHive {
public:
    // `machine`: the machine hive's sections (the header line is added); empty: no file.
    explicit AdminHive(const std::string& machine = std::string());
    ~AdminHive();
    AdminHive(const AdminHive&) = delete;
    AdminHive& operator=(const AdminHive&) = delete;

    void writeMachine(const std::string& sections) const;
    // The machine hive file as it stands.
    std::string machineText() const;
    const std::string& folder() const { return m_folder; }

private:
    std::string m_folder;
};

// While it lives, writes to the machine hive fail as they do for a user without
// administrator rights: a root process runs as the user "nobody", any other process finds
// the hive's folder and file read-only.
class PlainUser {
public:
    explicit PlainUser(const AdminHive& hive);
    ~PlainUser();
    PlainUser(const PlainUser&) = delete;
    PlainUser& operator=(const PlainUser&) = delete;

private:
    const AdminHive& m_hive;
    uid_t m_euid;
};

// The registry sections of the client key and of a subkey of it in the machine hive.
#define CLIENT_SECTION "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kolmara GmbH\\Tesmar Client]\n"
#define CLIENT_SUBKEY(name) "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kolmara GmbH\\Tesmar Client\\" name "]\n"
