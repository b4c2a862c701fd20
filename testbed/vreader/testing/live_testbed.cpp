/*
 * Wraps an external testbed tool, run as a child process, behind one object per test. run spawns
 * the tool at the fixed path TESMAR_TESTBED_TOOL with the given subcommand, collects its standard
 * output and standard error through pipes, waits for it and returns its exit code. The constructor
 * creates a state folder for this process, exports it as TESMAR_TESTBED_DIR so every later tool
 * call finds it, starts the readers, points PC/SC clients at the socket the tool reports and keeps
 * the reader names it prints. The action methods go through must, which throws with the tool's
 * standard error on any nonzero result, and the destructor stops everything and deletes the
 * folder.
 */
#include "live_testbed.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace {
// Reads until end of file or a read error, so it returns only once every write end of the pipe is
// closed.
std::string slurp(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
}
}  // namespace

int LiveTestbed::run(const std::vector<std::string>& args, std::string* out, std::string* err) {
    int outPipe[2], errPipe[2];
    // O_CLOEXEC keeps the raw pipe ends out of the child; only the dup2 copies on descriptors 1
    // and 2 survive the exec.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    std::vector<std::string> all{TESMAR_TESTBED_TOOL};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // argv[0] is used as a path as it stands, with no PATH search; the child inherits this
    // process's environment, including the variables the constructor sets.
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // The tool's output is small; read standard output first, then standard error.
    std::string o = slurp(outPipe[0]);
    std::string e = slurp(errPipe[0]);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    // A failed spawn still reads both pipes (they hit end of file at once) but skips waitpid and
    // returns -1.
    if (rc != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (out != nullptr) *out = o;
    if (err != nullptr) *err = e;
    // A tool killed by a signal also gives -1, so must treats it as a failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void LiveTestbed::must(const std::vector<std::string>& args) {
    std::string err;
    // args[0] is the subcommand, so the message reads like "tesmar-testbed insert: <stderr>".
    if (run(args, nullptr, &err) != 0) throw std::runtime_error("tesmar-testbed " + args[0] + ": " + err);
}

LiveTestbed::LiveTestbed(int readers) {
    // One state folder per test process: the PC/SC library reads the socket of an
    // isolated pcscd once per process, so every testbed of this process must use the same
    // one.
    m_stateDir = "/tmp/tesmar-testbed-p" + std::to_string(::getpid());
    std::error_code ignored;
    // Clears what an earlier process with the same pid may have left behind.
    std::filesystem::remove_all(m_stateDir, ignored);
    if (!std::filesystem::create_directory(m_stateDir, ignored)) throw std::runtime_error("no state folder");
    ::setenv("TESMAR_TESTBED_DIR", m_stateDir.c_str(), 1);
    std::string out, err;
    // On a failed start, stop is run first to undo a partial start, and only then is the folder
    // removed.
    if (run({"start", "--readers", std::to_string(readers)}, &out, &err) != 0) {
        run({"stop"});
        std::filesystem::remove_all(m_stateDir);
        throw std::runtime_error("tesmar-testbed start: " + err);
    }
    // The testbed's pcscd may run isolated: this process (and the module it loads) must
    // use its socket, before the first PC/SC call.
    std::ifstream socketFile(m_stateDir + "/pcsc-socket");
    std::string socket;
    // Set only when the file's first line is non-empty; it must happen before this process makes
    // its first PC/SC call.
    if (std::getline(socketFile, socket) && !socket.empty()) ::setenv("PCSCLITE_CSOCK_NAME", socket.c_str(), 1);
    std::istringstream lines(out);
    // Each non-empty line of start's output is one reader name, and its position is the index
    // readerName takes.
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) m_readers.push_back(line);
    }
}

LiveTestbed::~LiveTestbed() {
    // stop's result is ignored and the error_code overload is used, so the destructor never
    // throws.
    run({"stop"});
    std::error_code ignored;
    std::filesystem::remove_all(m_stateDir, ignored);
}

void LiveTestbed::insert(int index, const std::string& cardType) { must({"insert", std::to_string(index), cardType}); }

void LiveTestbed::remove(int index) { must({"remove", std::to_string(index)}); }

void LiveTestbed::restartPcscd() { must({"restart-pcscd"}); }

void LiveTestbed::fault(int index, const std::string& kind, int nth, int amount) {
    must({"fault", std::to_string(index), kind, std::to_string(nth), std::to_string(amount)});
}

void LiveTestbed::pinpad(int index, const std::string& keys, const std::string& features) {
    must({"pinpad", std::to_string(index), keys, "--features", features});
}

std::string LiveTestbed::apduLog() const {
    // A missing log file yields an empty string.
    std::ifstream in(m_stateDir + "/apdu.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
