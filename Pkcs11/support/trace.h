// Trace calls of the module. Every call is cheap when the trace is off: the writer is
// looked up once per process and the level is checked before any text is formatted.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

class CLogable;
class CReport;

// Trace kinds (bit set).
enum : uint32_t {
    TRACE_ENTER = 0x01,  // indent what follows by 3 after the message
    TRACE_LEAVE = 0x02,  // take one indentation step back before the message
    TRACE_FLUSH = 0x04,  // flush the file after the message
    TRACE_TIMED = 0x20,  // object trace: "done at" line, start time / elapsed time
};

// Lifecycle flags.
enum : uint32_t {
    LIFE_CONSTRUCTED = 8,
    LIFE_DESTRUCTED = 16,
};

namespace trace_detail {
// Set once the writer has been looked up and there is none (or tracing has ended).
extern std::atomic<bool> g_plainOff;
extern std::atomic<bool> g_objectOff;
}  // namespace trace_detail

// True when plain trace calls would write nothing at all: callers on hot paths skip
// the call (and its argument set-up) outright.
inline bool plainTraceOff() { return trace_detail::g_plainOff.load(std::memory_order_relaxed); }
inline bool objectTraceOff() { return trace_detail::g_objectOff.load(std::memory_order_relaxed); }

// Object trace: "class <Type>::<method>() at 0x<low 32 address bits>: <text>".
uint32_t logTrace(const CLogable* object, const char* method, const char* text, int level, uint32_t kind);
// Plain trace of the exported functions and the module entry.
uint32_t logText(const char* text, int level, uint32_t kind);
uint32_t logLifecycle(const CLogable* object, uint32_t flags);

// printf-style forms; the text is formatted only when it is written somewhere.
uint32_t logTracef(const CLogable* object, const char* method, int level, uint32_t kind, const char* format,
                   ...) __attribute__((format(printf, 5, 6)));
uint32_t logTextf(int level, uint32_t kind, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Switches the time stamps of the plain-trace writer; nothing while it does not exist.
void setTimestamps(bool on);

// The writer for the configured trace file, or none when tracing is off or the file
// cannot be opened. Reads the machine key "...\Tesmar Client\Trace" each time.
CReport* constructReport();

// Whether an object trace at `level` would be written (for callers that build costly
// texts themselves).
bool objectTraceWanted(int level);
bool plainTraceWanted(int level);

// "class " followed by the most-derived class name of `object`.
std::string traceTypeName(const CLogable* object);

// Ends tracing for good: later trace calls write nothing, the files are closed and the
// trace's memory is freed. Called as the last step of the module's unload.
void shutdownTrace();
void clearTraceTypeNames();

// Internal: called by CLogable's constructor.
void ensureObjectTraceWriter();
