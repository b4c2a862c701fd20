// ReaderSettings: per-terminal PIN-entry tuning from the machine key "Reader Settings",
// one subkey per terminal family, looked up by reader name prefix. Loaded once per
// process at first use and freed when the module unloads.
#pragma once

#include <cstdint>
#include <map>
#include <string>

struct ReaderData {
    bool modifyForceSoftwarePin = false;
    int32_t modifyNumberMessage = 255;
    int32_t modifyFeature = -1;  // 1 PIN direct, 2 PIN start
    bool verifyForceSoftwarePin = false;
    int32_t verifyNumberMessage = 255;
    int32_t verifyFeature = -1;
    bool disableReaderFeatures = false;
};

class ReaderSettings {
public:
    // The process's settings, loaded at the first call.
    static ReaderSettings& instance();
    // Frees the settings; the next instance() loads them again.
    static void destroy();

    // The record of the first subkey (in name order) that is a prefix of `readerName`
    // (case-sensitive), or the defaults.
    ReaderData GetReaderData(const std::string& readerName) const;
    bool verifyForceSoftwarePin(const std::string& readerName) const;
    bool modifyForceSoftwarePin(const std::string& readerName) const;
    int32_t verifyFeature(const std::string& readerName) const;
    int32_t modifyFeature(const std::string& readerName) const;
    bool disableReaderFeatures(const std::string& readerName) const;

private:
    ReaderSettings();
    std::map<std::string, ReaderData> m_readers;
};
