// How the reader factory builds a reader for a CT-API entry of the configuration. The
// CT-API readers install the builder; without one such an entry yields no reader.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class CPKCS11Reader;
class Ctapi;

// The driver objects of the reader factory, one per library name (compared with strcmp).
using CtapiLibraries = std::map<std::string, std::unique_ptr<Ctapi>>;

// The values of one CT-API reader entry.
struct CtapiReaderEntry {
    std::string displayName;  // the entry's `Reader` text
    std::string library;      // `CTAPI`: driver library file name
    int32_t port = 0;         // `CTPort`: port and terminal number
    std::string vendor = "Unbekannt";
    bool useGui = true;
    bool closeOnExit = true;
    bool cachePin = false;
    bool isSecure = false;
    int32_t userMessage = 0;
    void* parentWindow = nullptr;
};

// Builds the reader, finding or adding the driver object for the entry's library in
// `libraries`; null when it cannot.
using CtapiReaderBuilder = std::unique_ptr<CPKCS11Reader> (*)(const CtapiReaderEntry& entry,
                                                              CtapiLibraries& libraries);

// Installs `builder` (null: none) and returns the one before.
CtapiReaderBuilder setCtapiReaderBuilder(CtapiReaderBuilder builder);
CtapiReaderBuilder ctapiReaderBuilder();
