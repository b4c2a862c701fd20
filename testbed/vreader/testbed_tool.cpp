// tesmar-testbed: starts and stops a pcscd of its own with virtual readers whose
// cards are simulated, and inserts and removes cards. See usage() for the commands.
#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "card_types.h"
#include "line_protocol.h"
#include "testbed_processes.h"

namespace {

// Friendly name prefix of every virtual reader. The reader index follows it, and `listedReaders`
// and `readerName` match on it.
const char* const READER_PREFIX = "Tesmar Virtual Reader ";
// The system pcscd's pid file and socket are used only to detect a pcscd that this tool did not
// start.
const char* const SYSTEM_PID_FILE = "/run/pcscd/pcscd.pid";
const char* const SYSTEM_SOCKET = "/run/pcscd/pcscd.comm";
const char* const UNSHARE = "/usr/bin/unshare";
// When this variable is set, start records the test bed in the run folder it names.
const char* const RUN_VARIABLE = "TESMAR_TESTBED_RUN";
using testbed::CONFIG_FOLDER;

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: tesmar-testbed COMMAND\n"
                 "\n"
                 "  start --readers N [--pinpad I,J,...]\n"
                 "                          start pcscd with N virtual readers (1..16) and print their\n"
                 "                          names; returns when pcscd lists them. Readers I, J, ...\n"
                 "                          get a PIN pad with all features\n"
                 "  insert I TYPE           put a fresh simulated card of TYPE into reader I\n"
                 "  remove I                take the card out of reader I\n"
                 "  pinpad I KEYS [--features LIST]\n"
                 "                          give reader I a PIN pad (LIST: all (default), direct,\n"
                 "                          start, verify-direct, modify-direct, verify-start,\n"
                 "                          modify-start, key-pressed, mct, properties, none) on which\n"
                 "                          KEYS will be typed: digits, E (OK), B (correction),\n"
                 "                          X (clear), C (cancel), T (timeout); after the last key\n"
                 "                          the pad times out\n"
                 "  fault I KIND N [AMOUNT] the N-th command from now to reader I's card fails:\n"
                 "                          transmit-error, removed-during, truncated, one-byte,\n"
                 "                          wrong-tag, oversized, slow (AMOUNT ms), status-word\n"
                 "                          (not executed, answered with AMOUNT, decimal)\n"
                 "  status                  readers and the cards in them\n"
                 "  restart-pcscd           stop pcscd and start it again; the cards stay in the\n"
                 "                          readers (returns when pcscd sees them again)\n"
                 "  env                     the environment PC/SC clients need to see the readers\n"
                 "                          (PCSCLITE_CSOCK_NAME when pcscd runs isolated)\n"
                 "  stop                    stop pcscd and the reader server\n"
                 "  stop --run DIR          stop every test bed that was started with\n"
                 "                          TESMAR_TESTBED_RUN=DIR and still runs (what the tests of\n"
                 "                          one run left behind); other test beds stay\n"
                 "\n"
                 "Card types:");
    // Appends the card type names accepted by INSERT.
    for (const auto& t : cardTypeNames()) std::fprintf(out, " %s", t.c_str());
    std::fprintf(out,
                 "\n\n"
                 "State lives in $TESMAR_TESTBED_DIR (default /tmp/tesmar-testbed): the APDU log of\n"
                 "the cards (PINs masked) is apdu.log there, pcscd's output pcscd.log. With\n"
                 "TESMAR_TESTBED_RUN=DIR, start also records the test bed in the run folder DIR.\n"
                 "As root, pcscd runs in a mount namespace of its own (a private /run/pcscd), so a\n"
                 "system pcscd may keep running; clients then need the environment of\n"
                 "`tesmar-testbed env` (eval \"$(tesmar-testbed env)\"). Otherwise (not root, or\n"
                 "TESMAR_TESTBED_SHARED_PCSCD set) no other pcscd may run.\n"
                 "\n"
                 "To let the module use the virtual readers, point its machine hive at them:\n"
                 "  export TESMAR_MACHINE_HIVE=/path/to/machine.reg\n"
                 "with reader entries naming the PC/SC readers, for example\n"
                 "  [HKEY_LOCAL_MACHINE\\SOFTWARE\\Kolmara GmbH\\Tesmar Client\\Reader0]\n"
                 "  \"Reader\"=\"PCSC Reader\"\n"
                 "  \"ReaderName\"=\"Tesmar Virtual Reader*\"\n");
}

// An absolute path: the processes of a test bed are recognised by the paths on their
// command lines.
std::string absolute(const std::string& path) {
    // Relative paths get the current directory in front. If getcwd fails, the path is returned
    // unchanged.
    if (path.empty() || path[0] == '/') return path;
    char cwd[4096];
    if (::getcwd(cwd, sizeof(cwd)) == nullptr) return path;
    return std::string(cwd) + "/" + path;
}

// Trailing slashes are removed so that "/tmp/bed/" and "/tmp/bed" name the same test bed, because
// processes are matched to state folders by exact string comparison.
std::string stateDir() {
    const char* dir = std::getenv("TESMAR_TESTBED_DIR");
    std::string path = absolute(dir != nullptr && *dir != '\0' ? dir : "/tmp/tesmar-testbed");
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string socketPathIn(const std::string& dir) { return dir + "/" + testbed::SERVER_SOCKET; }
std::string socketPath() { return socketPathIn(stateDir()); }

// readlink does not add a NUL, so the string is built from the returned length. On failure "." is
// used, and the server and driver paths are then relative to the current directory.
std::string ownFolder() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return ".";
    std::string self(path, static_cast<size_t>(n));
    return self.substr(0, self.rfind('/'));
}

// A missing file or unreadable content gives 0, which every caller treats as "no process".
pid_t readPid(const std::string& file) {
    std::ifstream in(file);
    long pid = 0;
    in >> pid;
    return pid > 0 ? static_cast<pid_t>(pid) : 0;
}

// The pid > 0 guard matters: `kill(0, …)` would signal the whole process group, and `readPid`
// returns 0 for no pid.
bool alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

std::string processName(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// The pid file is removed even when its process had already gone.
void stopProcess(const std::string& pidFile) {
    const pid_t pid = readPid(pidFile);
    if (alive(pid)) {
        ::kill(pid, SIGTERM);
        for (int i = 0; i < 50 && alive(pid); ++i) {
            ::waitpid(pid, nullptr, WNOHANG);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (alive(pid)) ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, WNOHANG);
    }
    ::unlink(pidFile.c_str());
}

// Starts `argv` detached from us (own session), output to `logFile`; returns its pid.
pid_t spawn(const std::vector<std::string>& argv, const std::string& logFile) {
    // The parent gets the child's pid, or -1 when fork fails. The child starts a new session, so
    // it is not ended with the caller's terminal or process group. stdin becomes /dev/null, and
    // stdout and stderr go to the log. The copies made by dup2 do not carry O_CLOEXEC, so they
    // survive exec. execv does no PATH search, so argv[0] must be a path.
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::setsid();
    const int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) ::dup2(null, 0);
    if (log >= 0) {
        ::dup2(log, 1);
        ::dup2(log, 2);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    // Only reached when exec failed; the message lands in the log file and exit code 127 follows.
    std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
    ::_exit(127);
}

void writePid(const std::string& file, pid_t pid) { std::ofstream(file) << pid << "\n"; }

// Readers of ours that pcscd lists now.
std::vector<std::string> listedReaders() {
    // The first call gets the buffer size and the second fills it. The list is NUL-separated names
    // ending with an empty name.
    std::vector<std::string> names;
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) return names;
    DWORD length = 0;
    if (SCardListReaders(context, nullptr, nullptr, &length) == SCARD_S_SUCCESS && length > 0) {
        std::vector<char> buffer(length);
        if (SCardListReaders(context, nullptr, buffer.data(), &length) == SCARD_S_SUCCESS) {
            for (const char* p = buffer.data(); *p != '\0'; p += std::strlen(p) + 1) {
                if (std::strncmp(p, READER_PREFIX, std::strlen(READER_PREFIX)) == 0) names.emplace_back(p);
            }
        }
    }
    SCardReleaseContext(context);
    return names;
}

// Waits until PC/SC shows reader `name` with (or without) a card.
bool waitForCardState(const std::string& name, bool present, int timeoutMs) {
    // Starting from SCARD_STATE_UNAWARE makes the first call return at once with the reader's
    // current state.
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) return false;
    bool reached = false;
    SCARD_READERSTATE state{};
    state.szReader = name.c_str();
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        const LONG rc = SCardGetStatusChange(context, 200, &state, 1);
        if (rc == SCARD_S_SUCCESS || rc == SCARD_E_TIMEOUT) {
            const bool isPresent = (state.dwEventState & SCARD_STATE_PRESENT) != 0;
            // The wait ends only when the presence matches and the state did not change in this
            // call, meaning the reported state is settled.
            if (isPresent == present && (state.dwEventState & SCARD_STATE_CHANGED) == 0) {
                reached = true;
                break;
            }
            // The observed state, without the CHANGED bit, is fed back so the next call blocks
            // until a further change or the 200 ms timeout.
            state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
        } else {
            // Errors such as a reader pcscd does not know yet are retried until the deadline.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    SCardReleaseContext(context);
    return reached;
}

std::string readerName(const std::string& index) {
    for (const auto& name : listedReaders()) {
        // The text right after the prefix must be the index followed by a blank. The blank keeps
        // index "1" from matching "Tesmar Virtual Reader 10 …".
        if (name.compare(std::strlen(READER_PREFIX), index.size() + 1, index + " ") == 0) return name;
    }
    return std::string();
}

// Stops the test bed in `dir`: its reader server, its pcscd, and any other process of
// this user that was started for that folder (also when the pid files are gone). Returns
// how many processes were still running.
size_t stopTestbedIn(const std::string& dir) {
    // Counted before anything is stopped, so the return value tells whether anything was still
    // running.
    const size_t running = testbed::processesOf(dir).size();
    // The order runs from gentle to forceful. The server is first asked to QUIT, then the pid
    // files are followed, then whatever still serves this folder is terminated. The socket file is
    // always removed.
    vreader::request(socketPathIn(dir), "QUIT");
    stopProcess(dir + "/pcscd.pid");
    stopProcess(dir + "/server.pid");
    testbed::terminate(testbed::processesOf(dir));
    ::unlink(socketPathIn(dir).c_str());
    return running;
}

int stop() {
    stopTestbedIn(stateDir());
    return 0;
}

// Stops the test beds recorded in the run folder `runDir` that still run. A state folder
// that meanwhile belongs to a test bed of another owner (a reused process id gave another
// test the same folder) is left alone.
int stopRun(const std::string& runDir) {
    // A record whose folder now has a different owner is skipped. A folder with no owner file is
    // still stopped.
    for (const auto& record : testbed::runRecords(runDir)) {
        const std::string owner = testbed::ownerOf(record.stateDir);
        if (!owner.empty() && owner != record.owner) continue;
        if (stopTestbedIn(record.stateDir) > 0) {
            std::fprintf(stderr, "tesmar-testbed: stopped the test bed left running in %s\n", record.stateDir.c_str());
        }
    }
    return 0;
}

// Whether pcscd can get a private /run/pcscd (a mount namespace needs root).
bool canIsolate() {
    // Isolation needs root for the mount namespace and an executable unshare, and it is turned off
    // by TESMAR_TESTBED_SHARED_PCSCD.
    return ::geteuid() == 0 && ::access(UNSHARE, X_OK) == 0 && std::getenv("TESMAR_TESTBED_SHARED_PCSCD") == nullptr;
}

// The PC/SC socket of the testbed in the state folder, when its pcscd runs isolated.
std::string isolatedSocket() {
    // The file exists only while the test bed runs isolated. It holds the socket path, so empty
    // means a shared pcscd.
    std::ifstream in(stateDir() + "/pcsc-socket");
    std::string path;
    std::getline(in, path);
    return path;
}

// A pcscd that we did not start would take the readers' place (or refuse to start).
bool foreignPcscdRunning(std::string* why) {
    // The process name is checked so that a stale system pid file whose pid now belongs to another
    // program does not count.
    const pid_t pid = readPid(SYSTEM_PID_FILE);
    if (alive(pid) && processName(pid) == "pcscd") {
        *why = "pcscd (pid " + std::to_string(pid) + ") is already running";
        return true;
    }
    const int fd = vreader::connectTo(SYSTEM_SOCKET);
    if (fd >= 0) {
        ::close(fd);
        *why = std::string("something listens on ") + SYSTEM_SOCKET + " (systemd's pcscd.socket?)";
        return true;
    }
    return false;
}

int forward(const std::string& line, const std::string& index, int waitForPresence);

// Starts the testbed's pcscd on the reader configuration in the state folder and waits
// until it lists `readers` virtual readers (their names in `names`).
bool launchPcscd(bool isolated, int readers, std::vector<std::string>* names) {
    // In both modes the pid written is the process that becomes pcscd. Without --fork, unshare
    // execs the shell in the same process, and the shell execs pcscd.
    const std::string dir = stateDir();
    const std::string configDir = dir + "/" + CONFIG_FOLDER;
    if (isolated) {
        // pcscd in a mount namespace of its own, with a private folder over /run/pcscd:
        // several testbeds (and a system pcscd) can run side by side. Clients reach it
        // through PCSCLITE_CSOCK_NAME.
        const std::string runDir = dir + "/run";
        ::mkdir(runDir.c_str(), 0755);
        ::mkdir("/run/pcscd", 0755);
        // Later commands read this file to point PCSCLITE_CSOCK_NAME at the private socket. The
        // variable is also set here so the reader polling below reaches it.
        std::ofstream(dir + "/pcsc-socket") << runDir << "/pcscd.comm\n";
        ::setenv("PCSCLITE_CSOCK_NAME", (runDir + "/pcscd.comm").c_str(), 1);
        // The paths are handed to the shell as $1 and $2 ("sh" is $0), so blanks in them are not
        // split. Private propagation keeps the bind mount over /run/pcscd inside the namespace.
        writePid(dir + "/pcscd.pid",
                 spawn({UNSHARE, "--mount", "--propagation", "private", "/bin/sh", "-c",
                        "mount --bind \"$1\" /run/pcscd && exec /usr/sbin/pcscd -f -c \"$2\"", "sh", runDir,
                        configDir},
                       dir + "/pcscd.log"));
    } else {
        ::unlink((dir + "/pcsc-socket").c_str());
        ::unlink(SYSTEM_SOCKET);  // stale, nobody listens on it (checked before)
        writePid(dir + "/pcscd.pid", spawn({"/usr/sbin/pcscd", "-f", "-c", configDir}, dir + "/pcscd.log"));
    }
    // Polls up to 150 × 100 ms, about 15 seconds, for exactly `readers` virtual readers.
    for (int i = 0; i < 150; ++i) {
        *names = listedReaders();
        if (static_cast<int>(names->size()) == readers) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::fprintf(stderr, "tesmar-testbed: pcscd lists %zu of %d virtual readers (see %s/pcscd.log)\n",
                 names->size(), readers, dir.c_str());
    return false;
}

// Stops the testbed's pcscd and starts it again; the reader server and its cards stay.
// Returns when pcscd lists the readers again with the cards that are in them.
int restartPcscd() {
    const std::string dir = stateDir();
    // The server's STATUS gives the reader count and each reader's card type. It also proves that
    // the reader server, which keeps the cards, is still up.
    const auto status = vreader::words(vreader::request(socketPath(), "STATUS"));
    if (status.size() < 2 || status[0] != "OK") {
        std::fprintf(stderr, "tesmar-testbed: the testbed is not running (tesmar-testbed start)\n");
        return 1;
    }
    // The new pcscd keeps the isolation mode of the old one, read from the pcsc-socket file.
    const bool isolated = !isolatedSocket().empty();
    stopProcess(dir + "/pcscd.pid");
    const int readers = std::atoi(status[1].c_str());
    std::vector<std::string> names;
    if (!launchPcscd(isolated, readers, &names)) return 1;
    // Reader i's card type is word i + 2 of the STATUS answer, and "-" marks an empty reader that
    // needs no wait.
    for (int i = 0; i < readers && static_cast<size_t>(i) + 2 < status.size(); ++i) {
        if (status[static_cast<size_t>(i) + 2] == "-") continue;
        const std::string name = readerName(std::to_string(i));
        if (name.empty() || !waitForCardState(name, true, 10000)) {
            std::fprintf(stderr, "tesmar-testbed: pcscd does not see the card in reader %d\n", i);
            return 1;
        }
    }
    return 0;
}

// The order matters. Leftovers are cleared, the owner and run records are written, the server is
// started and answers, then the reader configuration is written, then pcscd is launched and lists
// the readers, and only then are PIN pads enabled. A failure after the server is up stops
// everything that was started.
int start(int readers, const std::string& pinpads) {
    if (readers < 1 || readers > 16) {
        std::fprintf(stderr, "tesmar-testbed: --readers takes 1 to 16\n");
        return 2;
    }
    const std::string dir = stateDir();
    stop();  // a testbed left over from an earlier run in this folder
    const bool isolated = canIsolate();
    if (!isolated) {
        // Sharing the system's PC/SC socket: the pcscd of a test bed whose owner has
        // ended (a test that died) holds it and goes, with its reader server. The test
        // bed of a running test or script stays: starting here has to wait for it.
        for (const auto& process : testbed::testbedProcesses()) {
            if (!process.pcscd) continue;
            if (testbed::ownerAlive(process.stateDir)) {
                std::fprintf(stderr,
                             "tesmar-testbed: the test bed in %s (pcscd pid %d) is in use; with a shared pcscd\n"
                             "only one test bed can run.\n",
                             process.stateDir.c_str(), static_cast<int>(process.pid));
                return 3;
            }
            stopTestbedIn(process.stateDir);
        }
    }
    std::string why;
    // Checked after the cleanup above, so a pcscd of a test bed with a dead owner has already been
    // stopped and does not count as foreign.
    if (!isolated && foreignPcscdRunning(&why)) {
        std::fprintf(stderr,
                     "tesmar-testbed: %s. The virtual readers need a pcscd of their own: stop it first\n"
                     "(systemctl stop pcscd.socket pcscd.service, or kill it) and try again.\n",
                     why.c_str());
        return 3;
    }
    ::mkdir(dir.c_str(), 0755);
    // The test bed belongs to the program that started this tool, and to the run.
    testbed::recordOwner(dir, ::getppid());
    if (const char* run = std::getenv(RUN_VARIABLE); run != nullptr && *run != '\0') {
        // `ownerOf` rereads the identity just written, so the run record and the owner file hold
        // the same text.
        if (!testbed::recordInRun(absolute(run), dir, testbed::ownerOf(dir))) {
            std::fprintf(stderr, "tesmar-testbed: cannot record the test bed in the run folder %s\n", run);
            return 1;
        }
    }
    const std::string configDir = dir + "/" + CONFIG_FOLDER;
    ::mkdir(configDir.c_str(), 0755);
    const std::string folder = ownFolder();
    const std::string server = folder + "/tesmar-vreader-server";
    // The driver is expected in ../lib next to the folder of this executable.
    const std::string driver = folder + "/../lib/libtesmar_vreader_ifd.so";

    writePid(dir + "/server.pid", spawn({server, "--socket", socketPath(), "--readers", std::to_string(readers),
                                         "--log", dir + "/apdu.log"},
                                        dir + "/server.log"));
    bool serverUp = false;
    // Polls STATUS up to 100 × 50 ms, about five seconds, until the server answers with a line
    // starting "OK".
    for (int i = 0; i < 100 && !serverUp; ++i) {
        serverUp = vreader::request(socketPath(), "STATUS").rfind("OK", 0) == 0;
        if (!serverUp) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!serverUp) {
        std::fprintf(stderr, "tesmar-testbed: the reader server did not start (see %s/server.log)\n", dir.c_str());
        stop();
        return 1;
    }

    // One pcscd reader entry per virtual reader. DEVICENAME is "<socket>:<index>" and CHANNELID is
    // the index. The file must be complete before pcscd launches.
    std::ofstream conf(configDir + "/tesmar-vreader");
    for (int i = 0; i < readers; ++i) {
        conf << "FRIENDLYNAME \"" << READER_PREFIX << i << "\"\n"
             << "DEVICENAME " << socketPath() << ":" << i << "\n"
             << "LIBPATH " << driver << "\n"
             << "CHANNELID " << i << "\n\n";
    }
    conf.close();
    std::vector<std::string> names;
    if (!launchPcscd(isolated, readers, &names)) {
        stop();
        return 1;
    }
    // The comma-separated indexes each get all PIN-pad features. For example, "1,3" sends "PINPAD
    // 1 all" and then "PINPAD 3 all". A trailing comma ends the loop without another request.
    size_t from = 0;
    while (from < pinpads.size()) {
        size_t comma = pinpads.find(',', from);
        if (comma == std::string::npos) comma = pinpads.size();
        const std::string index = pinpads.substr(from, comma - from);
        if (vreader::request(socketPath(), "PINPAD " + index + " all") != "OK") {
            std::fprintf(stderr, "tesmar-testbed: no reader %s for a PIN pad\n", index.c_str());
            stop();
            return 2;
        }
        from = comma + 1;
    }
    for (const auto& name : names) std::printf("%s\n", name.c_str());
    return 0;
}

// Any answer that does not start with "OK" is an error. An empty answer means the server could not
// be reached. The text after "OK " is printed, so STATUS "OK 2 - TYPE" prints "2 - TYPE".
// `waitForPresence` is -1 for no wait, 0 to wait until the card is gone and 1 to wait until it is
// there.
int forward(const std::string& line, const std::string& index, int waitForPresence) {
    const std::string answer = vreader::request(socketPath(), line);
    if (answer.rfind("OK", 0) != 0) {
        std::fprintf(stderr, "tesmar-testbed: %s\n",
                     answer.empty() ? "the testbed is not running (tesmar-testbed start)" : answer.c_str());
        return 1;
    }
    if (answer.size() > 2) std::printf("%s\n", answer.substr(3).c_str());
    if (waitForPresence >= 0) {
        const std::string name = readerName(index);
        if (name.empty() || !waitForCardState(name, waitForPresence == 1, 10000)) {
            std::fprintf(stderr, "tesmar-testbed: pcscd did not see the change in reader %s\n", index.c_str());
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> a(argv + 1, argv + argc);
    // Without arguments the usage goes to stderr with exit code 2. An explicit help request prints
    // it to stdout with exit code 0.
    if (a.empty() || a[0] == "--help" || a[0] == "-h" || a[0] == "help") {
        usage(a.empty() ? stderr : stdout);
        return a.empty() ? 2 : 0;
    }
    const std::string& command = a[0];
    // Talk to the testbed's own pcscd when it runs isolated (before any PC/SC call).
    if (command != "start" && !isolatedSocket().empty()) {
        ::setenv("PCSCLITE_CSOCK_NAME", isolatedSocket().c_str(), 1);
    }
    // Prints nothing when pcscd is shared, so eval of the output changes nothing.
    if (command == "env") {
        if (!isolatedSocket().empty()) std::printf("PCSCLITE_CSOCK_NAME=%s\n", isolatedSocket().c_str());
        return 0;
    }
    if (command == "start") {
        int readers = 1;
        std::string pinpads;
        // Options are scanned one position at a time, and unknown words are ignored. A non-numeric
        // --readers value becomes 0, which `start` rejects.
        for (size_t i = 1; i + 1 < a.size(); ++i) {
            if (a[i] == "--readers") readers = std::atoi(a[i + 1].c_str());
            if (a[i] == "--pinpad") pinpads = a[i + 1];
        }
        return start(readers, pinpads);
    }
    if (command == "stop" && a.size() == 1) return stop();
    if (command == "stop" && a.size() == 3 && a[1] == "--run") return stopRun(absolute(a[2]));
    if (command == "stop" && a.size() == 2 && a[1] == "--all") {
        std::fprintf(stderr,
                     "tesmar-testbed: stop --all is gone (it stopped every test bed on the machine); stop a\n"
                     "test bed with TESMAR_TESTBED_DIR=... tesmar-testbed stop, a run's with stop --run DIR\n");
        return 2;
    }
    if (command == "status") return forward("STATUS", "", -1);
    if (command == "restart-pcscd") return restartPcscd();
    if (command == "insert" && a.size() == 3) {
        // A card already in the reader is taken out first, so that pcscd sees the change.
        if (int rc = forward("REMOVE " + a[1], a[1], 0)) return rc;
        // The insert waits until pcscd reports the card present in that reader.
        return forward("INSERT " + a[1] + " " + a[2], a[1], 1);
    }
    if (command == "remove" && a.size() == 2) return forward("REMOVE " + a[1], a[1], 0);
    if (command == "pinpad" && (a.size() == 3 || (a.size() == 5 && a[3] == "--features"))) {
        // Features are set before the key script. Neither step waits for pcscd, because no card
        // state changes.
        if (int rc = forward("PINPAD " + a[1] + " " + (a.size() == 5 ? a[4] : std::string("all")), a[1], -1)) {
            return rc;
        }
        return forward("KEYS " + a[1] + " " + a[2], a[1], -1);
    }
    if (command == "fault" && (a.size() == 4 || a.size() == 5)) {
        // AMOUNT is passed on only when given.
        return forward("FAULT " + a[1] + " " + a[2] + " " + a[3] + (a.size() == 5 ? " " + a[4] : ""), a[1], -1);
    }
    usage(stderr);
    return 2;
}
