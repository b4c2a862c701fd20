// Test helper: points the user hive at a fresh folder (below the folder of the process's
// hives, whose machine hive keeps the trace on) for the life of the object.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "support/konfigurator.h"

class ScopedUserHive {
public:
    ScopedUserHive() {
        const char* previous = getenv("TESMAR_USER_HIVE");
        m_previous = previous ? previous : "";
        std::string base = m_previous.substr(0, m_previous.rfind('/')) + "/pin-XXXXXX";
        if (mkdtemp(base.data()) != nullptr) m_base = base;
        m_folder = m_base + "/config";
        setenv("TESMAR_USER_HIVE", (m_folder + "/user.reg").c_str(), 1);
        destroyKonfigurator();
    }
    ~ScopedUserHive() {
        setenv("TESMAR_USER_HIVE", m_previous.c_str(), 1);
        destroyKonfigurator();
        std::error_code ignored;
        if (!m_base.empty()) std::filesystem::remove_all(m_base, ignored);
    }
    ScopedUserHive(const ScopedUserHive&) = delete;
    ScopedUserHive& operator=(const ScopedUserHive&) = delete;

    // The folder of the user hive (made by the first write).
    const std::string& folder() const { return m_folder; }

private:
    std::string m_previous;
    std::string m_base;
    std::string m_folder;
};
