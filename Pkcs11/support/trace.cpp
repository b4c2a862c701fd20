// The trace calls and the construction of the process's trace writer.
#include "trace.h"

#include <sys/time.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

#include "logable.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "registry_paths.h"
#include "report.h"
#include "report_factory.h"
#include "vex_exception.h"

namespace trace_detail {
// Read without ordering by plainTraceOff and objectTraceOff in trace.h; set when the single lookup
// yields no writer and by shutdownTrace, and never cleared.
std::atomic<bool> g_plainOff{false};
std::atomic<bool> g_objectOff{false};
}  // namespace trace_detail

namespace {

// Used when the trace key has no LogLevel value; registry file names longer than MAX_FILENAME are
// cut to 2047 characters.
constexpr uint32_t DEFAULT_LEVEL = 128;
constexpr uint32_t MAX_FILENAME = 2047;

// The two writers are obtained once per process; if tracing was off then, it stays off.
std::once_flag g_objectOnce;
std::once_flag g_plainOnce;
// Published once by the call_once lambdas; g_objectResolved lets ensureObjectTraceWriter skip
// call_once after the lookup, and shutdownTrace sets it so no lookup starts afterwards.
std::atomic<CReport*> g_objectWriter{nullptr};
std::atomic<CReport*> g_plainWriter{nullptr};
std::atomic<bool> g_objectResolved{false};
std::atomic<bool> g_shutdown{false};

// Start time of the timed trace, one value per process.
std::atomic<int64_t> g_startSeconds{0};
// One pair for the whole process: the latest timed enter trace overwrites it, and every timed
// leave trace measures from it.
std::atomic<int32_t> g_startMillis{0};

// The registry's diagnostics go to the plain trace at level 0. While this thread builds a
// writer (and reads the trace settings for it) they wait, since tracing them then would
// enter the writer's construction again.
thread_local bool t_resolving = false;
// g_hasPending lets writePendingDiagnostics return without taking the mutex when nothing is
// queued.
std::mutex g_pendingMutex;
std::string g_pending;
std::atomic<bool> g_hasPending{false};

// Installed as the registry diagnostic callback by resolveWriter; outside a lookup the text goes
// to the plain trace at level 0, which plainTrace always flushes.
void traceRegistryDiagnostic(const char* text) {
    if (text == nullptr) return;
    if (t_resolving) {
        std::lock_guard<std::mutex> guard(g_pendingMutex);
        g_pending += text;
        g_hasPending.store(true, std::memory_order_release);
        return;
    }
    logText(text, 0, 0);
}

// The queue is swapped out under the lock and written after it is released, because logText calls
// plainWriter, which calls this function again; by then g_hasPending is false, so that call
// returns at once.
void writePendingDiagnostics() {
    if (!g_hasPending.load(std::memory_order_acquire)) return;
    std::string pending;
    {
        std::lock_guard<std::mutex> guard(g_pendingMutex);
        pending.swap(g_pending);
        g_hasPending.store(false, std::memory_order_release);
    }
    if (!pending.empty()) logText(pending.c_str(), 0, 0);
}

// The callback is installed and t_resolving set before the settings are read, so registry
// diagnostics raised while they are read wait in the queue; every exception ends as a null writer,
// and the catch blocks ensure t_resolving is reset.
CReport* resolveWriter() {
    platform::setRegDiagnostics(&traceRegistryDiagnostic);
    t_resolving = true;
    CReport* writer = nullptr;
    try {
        writer = constructReport();
    } catch (const Vex::CException& e) {
        // A broken trace machinery means a missing trace, never a failed call.
        platform::debugOutput(e.location() + ": " + e.reason());
    } catch (...) {
    }
    t_resolving = false;
    return writer;
}

// After shutdown this returns null without a lookup; otherwise the first call resolves the writer
// and later calls only load it. Queued diagnostics are written once a writer exists, but not while
// this thread is still inside a lookup, such as that of the object writer.
CReport* plainWriter() {
    if (g_shutdown.load(std::memory_order_acquire)) return nullptr;
    std::call_once(g_plainOnce, [] {
        CReport* writer = resolveWriter();
        g_plainWriter.store(writer);
        if (writer == nullptr) trace_detail::g_plainOff.store(true);
    });
    CReport* writer = g_plainWriter.load(std::memory_order_acquire);
    if (writer != nullptr && !t_resolving) writePendingDiagnostics();
    return writer;
}

// Never starts a lookup: it stays null until ensureObjectTraceWriter, which CLogable's constructor
// calls, has run, so object traces before that write nothing.
CReport* objectWriter() { return g_objectWriter.load(std::memory_order_acquire); }

void nowSecondsMillis(int64_t* seconds, int32_t* millis) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    *seconds = tv.tv_sec;
    *millis = static_cast<int32_t>(tv.tv_usec / 1000);
}

// The copy is needed because the first vsnprintf consumes its va_list and args is read a second
// time. Example: n = 600 does not fit in 512, so big gets 601 bytes for the terminator and is cut
// back to 600; n < 0 gives an empty text.
std::string vformat(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    char small[512];
    const int n = vsnprintf(small, sizeof(small), format, copy);
    va_end(copy);
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < sizeof(small)) return std::string(small, static_cast<size_t>(n));
    std::string big(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(big.data(), big.size(), format, args);
    big.resize(static_cast<size_t>(n));
    return big;
}

// The start time is stored on an enter trace whatever the level; enter is checked first, so a kind
// with both enter and leave only stores. Example: start 10 s 900 ms, now 12 s 100 ms gives 2 *
// 1000 + (100 - 900) = 1200 ms.
void writeTimedLines(CReport* writer, int level, uint32_t kind) {
    int64_t seconds;
    int32_t millis;
    nowSecondsMillis(&seconds, &millis);
    if (writer->wants(level)) {
        const time_t t = static_cast<time_t>(seconds);
        tm local{};
        localtime_r(&t, &local);
        char line[64];
        snprintf(line, sizeof(line), "    done at %02d:%02d:%02d:%d.\n", local.tm_hour, local.tm_min, local.tm_sec,
                 millis);
        writer->write(level, line);
    }
    if (kind & TRACE_ENTER) {
        g_startSeconds.store(seconds);
        g_startMillis.store(millis);
    } else if ((kind & TRACE_LEAVE) && writer->wants(level)) {
        const uint32_t elapsed = static_cast<uint32_t>((seconds - g_startSeconds.load()) * 1000 +
                                                       (millis - g_startMillis.load()));
        char line[80];
        snprintf(line, sizeof(line), "    elapsed time: %lu milliseconds.\n", static_cast<unsigned long>(elapsed));
        writer->write(level, line);
    }
}

// The shared tail of logTrace and logTracef once the writer is known.
void objectTrace(CReport* writer, const CLogable* object, const char* method, const std::string& text,
                 int level, uint32_t kind) {
    // Text is built when the file wants it or debug output is on. A null method leaves out the
    // class and address head; a null object gives "class (none)" and address 0. Only the low 32
    // address bits are shown.
    const bool wanted = writer->wants(level);
    std::string content;
    if (wanted || platform::debugOutputEnabled()) {
        if (method != nullptr) {
            std::string head = object != nullptr ? traceTypeName(object) : std::string("class (none)");
            char address[32];
            snprintf(address, sizeof(address), "() at 0x%x: ",
                     static_cast<unsigned>(reinterpret_cast<uintptr_t>(object) & 0xFFFFFFFFu));
            content = head + "::" + method + address;
        }
        content += text;
        if (platform::debugOutputEnabled()) {
            char tag[80];
            snprintf(tag, sizeof(tag), ";ZCP11;PID: %u;ThreadID: %llu; ", platform::processId(),
                     static_cast<unsigned long long>(platform::threadId()));
            platform::debugOutput(tag + content);
        }
    }
    // The indent is popped before the message so a leave line lines up with its enter line, and
    // pushed after it so only later lines are indented. Unlike plainTrace, level 0 does not flush
    // here.
    if (kind & TRACE_LEAVE) writer->popIndent();
    if (wanted) {
        if (level == 0) writer->write(0, "***** ");
        writer->write(level, content);
    }
    if (kind & TRACE_TIMED) writeTimedLines(writer, level, kind);
    if (kind & TRACE_ENTER) writer->pushIndent(3);
    if (kind & TRACE_FLUSH) writer->flush();
}

// Same order of pop, write and push as objectTrace; level 0 lines are flushed even without
// TRACE_FLUSH.
void plainTrace(CReport* writer, const char* text, int level, uint32_t kind) {
    if (kind & TRACE_LEAVE) writer->popIndent();
    if (writer->wants(level)) {
        if (level == 0) writer->write(0, "***** ");
        writer->write(level, text);
    }
    if (kind & TRACE_ENTER) writer->pushIndent(3);
    if ((kind & TRACE_FLUSH) || level == 0) writer->flush();
}

// Returns false only when the key cannot be opened. Without LogLevel the level is 128; without
// Filename, fileName keeps its value, which constructReport passes in empty so it builds the
// default path.
bool readTraceSettings(uint32_t* level, std::string* fileName) {
    platform::HREGKEY key = nullptr;
    if (platform::regOpenKey(platform::regRoot(platform::RegHive::LocalMachine), TESMAR_TRACE_KEY,
                             platform::RegAccess::Read, &key) != platform::REG_STATUS_OK) {
        return false;
    }
    uint32_t value = 0;
    *level = platform::regGetDword(key, "LogLevel", &value) == platform::REG_STATUS_OK ? value : DEFAULT_LEVEL;
    std::string name;
    if (platform::regGetString(key, "Filename", &name) == platform::REG_STATUS_OK) {
        if (name.size() > MAX_FILENAME) name.resize(MAX_FILENAME);
        *fileName = name;
        platform::debugOutput("path from reg");
        platform::debugOutput(name);
    }
    platform::regCloseKey(key);
    return true;
}

}  // namespace

// The settings are read again on each call. Both lookups usually name the same file, so through
// the factory's per-name registry they reach the same CReport. Level 0 turns tracing off.
CReport* constructReport() {
    uint32_t level = DEFAULT_LEVEL;
    std::string fileName;
    if (!readTraceSettings(&level, &fileName)) {
        platform::debugOutput("no rekey no logging");
        return nullptr;
    }
    if (level == 0) {
        platform::debugOutput("constructReport end");
        return nullptr;
    }
    if (fileName.empty()) {
        std::string folder = platform::appDataFolder();
        if (folder.empty()) {
            if (auto all = platform::getEnv("ALLUSERSPROFILE")) folder = *all;
        }
        if (folder.empty()) return nullptr;
        const char sep = platform::PATH_SEPARATOR;
        // Each folder level is created in turn under the user or all-users data folder, giving
        // <folder>/<company>/<product>/Trace/tesmarp11.log.
        for (const char* part : {TESMAR_COMPANY_NAME, TESMAR_PRODUCT_NAME, "Trace"}) {
            folder += sep;
            folder += part;
            platform::createDirectory(folder);
        }
        fileName = folder + sep + "tesmarp11.log";
        platform::debugOutput("path generated");
        platform::debugOutput(fileName);
    }
    CReport* writer = nullptr;
    try {
        // fileName is never empty here, so the factory's bad-argument exception does not arise;
        // any other exception reaches resolveWriter's catch blocks.
        writer = CReportFactory::getReport(fileName);
    } catch (const Vex::CNoSuchObjectException& e) {
        platform::debugOutput(e.reason());
        return nullptr;
    }
    // LogLevel is a 32-bit number; the writer's level is signed, and a huge value means
    // "everything".
    writer->setLevel(level > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(level));
    platform::debugOutput("constructReport end");
    return writer;
}

// The callback is removed first so that registry use during teardown does not trace. The flags and
// pointers are cleared before the factory deletes the writers, so later trace calls see null
// rather than freed writers.
void shutdownTrace() {
    platform::setRegDiagnostics(nullptr);
    g_shutdown.store(true, std::memory_order_release);
    trace_detail::g_plainOff.store(true);
    trace_detail::g_objectOff.store(true);
    g_objectResolved.store(true, std::memory_order_release);
    g_objectWriter.store(nullptr);
    g_plainWriter.store(nullptr);
    CReportFactory::destroy();
    clearTraceTypeNames();
}

// The atomic flag is the fast path; a lookup requested after shutdown returns inside the lambda,
// and shutdownTrace has already set the flag.
void ensureObjectTraceWriter() {
    if (g_objectResolved.load(std::memory_order_acquire)) return;
    std::call_once(g_objectOnce, [] {
        if (g_shutdown.load()) return;
        CReport* writer = resolveWriter();
        g_objectWriter.store(writer);
        if (writer == nullptr) trace_detail::g_objectOff.store(true);
        g_objectResolved.store(true, std::memory_order_release);
    });
}

bool objectTraceWanted(int level) {
    CReport* writer = objectWriter();
    return writer != nullptr && writer->wants(level);
}

// Unlike objectTraceWanted, this may start the plain writer's lookup.
bool plainTraceWanted(int level) {
    CReport* writer = plainWriter();
    return writer != nullptr && writer->wants(level);
}

// Returns 1 only for a null text; 0 also when nothing is written.
uint32_t logTrace(const CLogable* object, const char* method, const char* text, int level, uint32_t kind) {
    if (text == nullptr) return 1;
    CReport* writer = objectWriter();
    if (writer == nullptr) return 0;
    objectTrace(writer, object, method, text, level, kind);
    return 0;
}

// Formatting is skipped when neither the file nor debug output wants the text; objectTrace still
// applies indentation, timing and flush to the empty text.
uint32_t logTracef(const CLogable* object, const char* method, int level, uint32_t kind, const char* format, ...) {
    if (format == nullptr) return 1;
    CReport* writer = objectWriter();
    if (writer == nullptr) return 0;
    std::string text;
    if (writer->wants(level) || platform::debugOutputEnabled()) {
        va_list args;
        va_start(args, format);
        text = vformat(format, args);
        va_end(args);
    }
    objectTrace(writer, object, method, text, level, kind);
    return 0;
}

// Checking the off flag first avoids calling plainWriter and call_once at all once the lookup has
// found no writer.
uint32_t logText(const char* text, int level, uint32_t kind) {
    if (text == nullptr) return 1;
    if (plainTraceOff()) return 0;
    CReport* writer = plainWriter();
    if (writer == nullptr) return 0;
    plainTrace(writer, text, level, kind);
    return 0;
}

// When the level is not wanted, the empty text still passes through plainTrace so indentation and
// flushing stay balanced.
uint32_t logTextf(int level, uint32_t kind, const char* format, ...) {
    if (format == nullptr) return 1;
    if (plainTraceOff()) return 0;
    CReport* writer = plainWriter();
    if (writer == nullptr) return 0;
    std::string text;
    if (writer->wants(level)) {
        va_list args;
        va_start(args, format);
        text = vformat(format, args);
        va_end(args);
    }
    plainTrace(writer, text.c_str(), level, kind);
    return 0;
}

// Always at level 6; with both flags the size line comes before the destructed line, and the
// destructed case flushes.
uint32_t logLifecycle(const CLogable* object, uint32_t flags) {
    if (object == nullptr) return 1;
    CReport* writer = objectWriter();
    if (writer == nullptr || !writer->wants(6)) {
        return 0;
    }
    writer->write(6, traceTypeName(object));
    writer->write(6, " at 0x");
    writer->writeAddress(6, object);
    writer->write(6, ":\n");
    writer->pushIndent(3);
    if (flags & LIFE_CONSTRUCTED) {
        writer->write(6, "Size: 0x");
        writer->writeHex(6, static_cast<uint32_t>(object->getSize()));
        writer->write(6, " Bytes constructed.\n");
    }
    if (flags & LIFE_DESTRUCTED) {
        writer->write(6, "destructed.\n");
        writer->flush();
    }
    writer->popIndent();
    return 0;
}

// Reads the pointer directly rather than through plainWriter, so it never starts a lookup.
void setTimestamps(bool on) {
    CReport* writer = g_plainWriter.load(std::memory_order_acquire);
    if (writer != nullptr) writer->setTimestamps(on);
}
