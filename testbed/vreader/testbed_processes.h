// Which running processes belong to which test bed, and who started a test bed.
//
// A test bed lives in a state folder. Its pcscd is started on the reader folder
// `<state>/tesmar-testbed-readers` and its reader server on the socket `<state>/vreader.sock`;
// both paths are on their command lines, so the processes of a test bed are found even
// when its pid files (or the whole folder) are gone. Only processes of the calling user
// count: another user's test beds are never touched.
//
// The owner of a test bed is the process that ran `tesmar-testbed start` (a test, a
// script), identified by its pid and start time so that a reused pid is not mistaken for
// it. A run (TESMAR_TESTBED_RUN, for example one `make test`) is a folder in which every
// test bed started during the run leaves a record: its state folder and its owner.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testbed {

// The reader configuration folder inside a state folder.
extern const char* const CONFIG_FOLDER;
// The reader server's socket inside a state folder.
extern const char* const SERVER_SOCKET;

struct TestbedProcess {
    pid_t pid = 0;
    bool pcscd = false;    // else the reader server
    std::string stateDir;  // the state folder it was started for
};

// Every test bed process of this user (never the calling process).
std::vector<TestbedProcess> testbedProcesses();
// The processes of this user that belong to the test bed in `stateDir`.
std::vector<pid_t> processesOf(const std::string& stateDir);
// SIGTERM, up to five seconds for them to end, then SIGKILL.
void terminate(const std::vector<pid_t>& pids);

// Identity of a process: "<pid> <start time>"; empty when it does not run.
std::string processIdentity(pid_t pid);

// Writes the owner record of the test bed in `stateDir`: the identity of `owner`.
void recordOwner(const std::string& stateDir, pid_t owner);
// The owner record of the test bed in `stateDir`; empty when there is none.
std::string ownerOf(const std::string& stateDir);
// Whether the owner recorded for `stateDir` still runs (false without a record).
bool ownerAlive(const std::string& stateDir);

struct RunRecord {
    std::string stateDir;
    std::string owner;  // the owner's identity when the test bed was started
};

// Records in the run folder `runDir` (made 0700 when missing) that the test bed in
// `stateDir` with owner identity `owner` was started. False when it cannot be written.
bool recordInRun(const std::string& runDir, const std::string& stateDir, const std::string& owner);
// The records of the run folder `runDir`.
std::vector<RunRecord> runRecords(const std::string& runDir);

}  // namespace testbed
