/*
 * Maps running processes of the effective user to the test-bed state folders they serve. It scans
 * /proc for processes named pcscd or starting with tesmar-vreader, and strips the known leaf from
 * their -c or --socket argument. `terminate` escalates SIGTERM to SIGKILL and reaps any of the
 * caller's own children. An owner is stored as "pid start-time", read from /proc/PID/stat, and is
 * later compared in full, so a reused pid never matches. Run records are separate bed.XXXXXX files
 * in the run folder, each holding two lines: the state folder and the owner identity.
 */
#include "testbed_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace testbed {

const char* const CONFIG_FOLDER = "tesmar-testbed-readers";
const char* const SERVER_SOCKET = "vreader.sock";

namespace {

// The file in a state folder that holds the owner's identity line.
const char* const OWNER_FILE = "owner";
const char* const RUN_RECORD_PREFIX = "bed.";

std::string readFile(const std::string& path) {
    // Reading a /proc file of a process that ends meanwhile fails (ESRCH), and the
    // stream buffer throws for it: the process is gone, the file counts as empty.
    try {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return {};
    }
}

std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// /proc/PID/cmdline separates arguments with NUL bytes and ends with one. The loop stops at the
// text's end, so "pcscd\0-f\0" gives {"pcscd", "-f"} with no empty last argument.
std::vector<std::string> arguments(pid_t pid) {
    const std::string text = readFile("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> args;
    for (size_t from = 0; from < text.size();) {
        const size_t end = text.find('\0', from);
        args.push_back(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
        if (end == std::string::npos)
            break;
        from = end + 1;
    }
    return args;
}

// The argument after `option`, when it ends with "/<leaf>": the folder before it.
std::string folderBefore(const std::vector<std::string>& args, const char* option, const std::string& leaf) {
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] != option)
            continue;
        const std::string& value = args[i + 1];
        const std::string tail = "/" + leaf;
        if (value.size() > tail.size() && value.compare(value.size() - tail.size(), tail.size(), tail) == 0) {
            return value.substr(0, value.size() - tail.size());
        }
    }
    return std::string();
}

// The owner of a process is read from the uid of its /proc directory and compared with the
// effective uid.
bool ownedByUs(pid_t pid) {
    struct stat info {};
    return ::stat(("/proc/" + std::to_string(pid)).c_str(), &info) == 0 && info.st_uid == ::geteuid();
}

// EPERM from a signal-0 probe still means the process exists.
bool alive(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

// Non-numeric /proc entries and the calling process are skipped. The reader server is matched by
// prefix because the kernel truncates comm to 15 characters, which cuts "tesmar-vreader-server"
// short.
std::vector<TestbedProcess> testbedProcesses() {
    std::vector<TestbedProcess> found;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return found;
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long number = std::strtol(entry->d_name, &end, 10);
        if (number <= 0 || *end != '\0' || number == ::getpid())
            continue;
        const auto pid = static_cast<pid_t>(number);
        if (!ownedByUs(pid))
            continue;
        const std::string name = firstLine(readFile("/proc/" + std::to_string(pid) + "/comm"));
        const std::vector<std::string> args = arguments(pid);
        TestbedProcess process;
        process.pid = pid;
        if (name == "pcscd") {
            process.pcscd = true;
            process.stateDir = folderBefore(args, "-c", CONFIG_FOLDER);
        } else if (name.rfind("tesmar-vreader", 0) == 0) {
            process.stateDir = folderBefore(args, "--socket", SERVER_SOCKET);
        }
        // A process whose command line lacks the expected path, such as a system pcscd, is not
        // reported.
        if (!process.stateDir.empty())
            found.push_back(process);
    }
    ::closedir(proc);
    return found;
}

std::vector<pid_t> processesOf(const std::string& stateDir) {
    std::vector<pid_t> pids;
    for (const auto& process : testbedProcesses()) {
        if (process.stateDir == stateDir)
            pids.push_back(process.pid);
    }
    return pids;
}

// Waits up to 50 × 100 ms, about five seconds. Reaping inside the wait matters: a child that has
// exited but is unreaped still answers the signal-0 probe as alive.
void terminate(const std::vector<pid_t>& pids) {
    for (pid_t pid : pids)
        ::kill(pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        bool any = false;
        for (pid_t pid : pids) {
            ::waitpid(pid, nullptr, WNOHANG);  // our own children would stay as zombies
            any = any || alive(pid);
        }
        if (!any)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (pid_t pid : pids) {
        if (alive(pid))
            ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, WNOHANG);
    }
}

// The closing parenthesis is searched from the end, so a process name that itself contains ")"
// does not shift the field count. The loop numbers fields from 3 because the text after the name
// starts at field 3.
std::string processIdentity(pid_t pid) {
    // Field 22 of /proc/PID/stat is the start time; the name in field 2 may hold blanks
    // and parentheses, so the fields are counted after its closing parenthesis.
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (pid <= 0 || close == std::string::npos)
        return std::string();
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22 && (fields >> field); ++i) {
        if (i == 22)
            return std::to_string(pid) + " " + field;
    }
    return std::string();
}

// The owner file is overwritten each time. For a process that is gone the identity is empty, so
// the file holds a blank line and `ownerOf` returns empty.
void recordOwner(const std::string& stateDir, pid_t owner) {
    std::ofstream(stateDir + "/" + OWNER_FILE) << processIdentity(owner) << "\n";
}

std::string ownerOf(const std::string& stateDir) {
    return firstLine(readFile(stateDir + "/" + OWNER_FILE));
}

bool ownerAlive(const std::string& stateDir) {
    const std::string owner = ownerOf(stateDir);
    if (owner.empty())
        return false;
    // atol stops at the blank, so only the pid part of "pid start-time" is read.
    const pid_t pid = static_cast<pid_t>(std::atol(owner.c_str()));
    return processIdentity(pid) == owner;
}

// An identical record already in the run folder counts as written. Otherwise mkstemp picks a
// unique file name, so test beds started at the same time never overwrite each other's record.
bool recordInRun(const std::string& runDir, const std::string& stateDir, const std::string& owner) {
    if (::mkdir(runDir.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    for (const auto& record : runRecords(runDir)) {
        if (record.stateDir == stateDir && record.owner == owner)
            return true;
    }
    std::string path = runDir + "/" + RUN_RECORD_PREFIX + "XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0)
        return false;
    const std::string text = stateDir + "\n" + owner + "\n";
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// Only files starting with "bed." are read. A record with an empty first line is skipped, and a
// missing second line leaves the owner empty.
std::vector<RunRecord> runRecords(const std::string& runDir) {
    std::vector<RunRecord> records;
    DIR* dir = ::opendir(runDir.c_str());
    if (dir == nullptr)
        return records;
    while (dirent* entry = ::readdir(dir)) {
        if (std::string(entry->d_name).rfind(RUN_RECORD_PREFIX, 0) != 0)
            continue;
        std::istringstream lines(readFile(runDir + "/" + entry->d_name));
        RunRecord record;
        if (std::getline(lines, record.stateDir) && !record.stateDir.empty()) {
            std::getline(lines, record.owner);
            records.push_back(record);
        }
    }
    ::closedir(dir);
    return records;
}

}  // namespace testbed
