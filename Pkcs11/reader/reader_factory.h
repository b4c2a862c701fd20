// CPKCS11ReaderFactory: builds, once per process, the readers that the machine
// configuration names in its entries "Reader0", "Reader1", ... (PC/SC terminals by exact
// name, name prefix or position; CT-API terminals through their driver library) and hands
// them to the library in name order. It owns the readers, the PC/SC contexts they use and
// the CT-API driver objects.
#pragma once

#include <winscard.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "reader/ctapi_reader_builder.h"
#include "support/logable.h"

class CPKCS11Reader;
struct PcscCalls;

class CPKCS11ReaderFactory : public CLogable {
public:
    // The process's factory, built under the factory lock at the first call; the window
    // of the first call stays in force.
    static CPKCS11ReaderFactory* getFactory(void* parentWindow);
    // The factory if it was built, else null.
    static CPKCS11ReaderFactory* existing();
    // Deletes the process's factory with its readers; the next getFactory builds anew.
    static void destroy();

    // Enumerates the configured readers; `calls` null: the system's WinSCard library.
    explicit CPKCS11ReaderFactory(void* parentWindow, const PcscCalls* calls = nullptr);
    ~CPKCS11ReaderFactory() override;
    CPKCS11ReaderFactory(const CPKCS11ReaderFactory&) = delete;
    CPKCS11ReaderFactory& operator=(const CPKCS11ReaderFactory&) = delete;
    size_t getSize() const override { return sizeof(*this); }

    int32_t NumberOfReaders() const;
    int32_t NumberOfBusyReaders() const;
    // The reader at `index` in name order, or null.
    CPKCS11Reader* get(int32_t index) const;
    // Names of the readers in name order (the map keys).
    std::vector<std::string> names() const;

    static void Lock();
    static void Unlock();

private:
    void getReader();
    uint32_t constructPCSCReader(int entry, const std::string& section);
    uint32_t constructCTAPIReader(const std::string& section, const std::string& displayName, int32_t port,
                                  const std::string& library);
    // Keeps `reader` under `key` unless a reader of that name exists; true when kept.
    bool insert(const std::string& key, std::unique_ptr<CPKCS11Reader> reader);

    const PcscCalls& m_calls;
    std::map<std::string, std::unique_ptr<CPKCS11Reader>> m_readers;
    CtapiLibraries m_ctapiLibraries;
    std::vector<SCARDCONTEXT> m_contexts;  // released after the readers
    void* m_parentWindow;
    int32_t m_busyReaders = 0;
};
