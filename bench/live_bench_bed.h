// The live bench bed: a test bed of its own (pcscd with virtual readers, started in this
// process's state folder and stopped at the end), machine and user hives that give the
// module every virtual reader, and the built module loaded with dlopen. The APDU log of
// the simulated cards is read from a cursor, so that a benchmark counts the commands of
// one call.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cryptoki/cryptoki.h"
#include "live_testbed.h"
#include "temp_hives.h"

class LiveBenchBed {
public:
    // `readers` virtual readers, `cards` put into the first readers (card types of the
    // test bed); `machineValues` are extra values below the client key of the machine hive.
    // Throws std::runtime_error when the test bed or the module does not start.
    LiveBenchBed(int readers, const std::vector<std::string>& cards, const std::string& machineValues = "");
    ~LiveBenchBed();
    LiveBenchBed(const LiveBenchBed&) = delete;
    LiveBenchBed& operator=(const LiveBenchBed&) = delete;

    CK_FUNCTION_LIST_PTR operator->() const { return m_list; }
    LiveTestbed& testbed() { return m_bed; }
    // Rewrites the machine values; the module reads value lookups like CacheCertificates
    // again on its next call.
    void setMachineValues(const std::string& values);

    // C_Initialize, a session on slot 0 and, with a PIN, C_Login as user.
    CK_SESSION_HANDLE openSession(const std::string& pin = "");
    // The one object labelled `label` (0 when there is not exactly one).
    CK_OBJECT_HANDLE object(CK_SESSION_HANDLE session, const std::string& label);

    // The commands (hexadecimal, "> " lines) the cards received since the last call.
    std::vector<std::string> newCommands();

private:
    LiveTestbed m_bed;
    TempHives m_hives;
    void* m_handle = nullptr;
    CK_FUNCTION_LIST_PTR m_list = nullptr;
    bool m_initialized = false;
    size_t m_logOffset = 0;
};
