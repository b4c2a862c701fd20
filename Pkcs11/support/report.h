// CReport: the writer of one trace file. Lines start with an optional local time stamp
// and thread id and are indented by the top of the indentation stack.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/sync.h"

class CReport {
public:
    // Creates "<base>_<UTC date>_<UTC time>.<ext>" for `requestedName`, mode 0600; when
    // that file exists, the first free "<...>_<n>.<ext>" (n from 2). Never opens an
    // existing file. Throws Vex::CNoSuchObjectException when no file can be created.
    explicit CReport(const std::string& requestedName);
    ~CReport();
    CReport(const CReport&) = delete;
    CReport& operator=(const CReport&) = delete;

    // The generated file name for `requestedName` at the given UTC time.
    static std::string generatedName(const std::string& requestedName, time_t utcNow);
    // The name tried at `attempt` (from 1) for a generated name: itself, then with "_<n>"
    // before its extension.
    static std::string collisionName(const std::string& generated, int attempt);

    bool wants(int level) const { return level <= m_level.load(std::memory_order_relaxed); }
    void write(int level, const char* text);
    void write(int level, const std::string& text) { write(level, text.c_str()); }
    void write(int level, const void* bytes, size_t count);  // raw bytes
    void writeHex(int level, uint32_t value);                // upper-case hexadecimal
    void writeAddress(int level, const void* address);       // 16 upper-case hex digits

    void pushIndent(int step);
    void popIndent();
    void flush();
    int setLevel(int level);
    int level() const { return m_level.load(std::memory_order_relaxed); }
    void setTimestamps(bool on);
    const std::string& fileName() const { return m_fileName; }

private:
    void writeLocked(const char* text, size_t length);

    std::string m_fileName;
    FILE* m_file = nullptr;
    std::atomic<int> m_level{128};
    std::vector<int> m_indent;
    bool m_lineStart = false;
    bool m_timestamps = false;
    platform::TimedMutex m_mutex;
};
