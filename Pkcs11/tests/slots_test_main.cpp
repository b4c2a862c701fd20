// main of the token tests: the machine hive names a trace file before anything traces,
// since the trace writer is obtained once per process. Tests that need further machine
// values rewrite the hive through slotsUseMachineValues().
#include <gtest/gtest.h>

#include "slots_test_util.h"
#include "support/konfigurator.h"
#include "support/report.h"
#include "support/trace.h"
#include "temp_hives.h"

namespace {
TempHives* g_hives = nullptr;

std::string traceSection() {
    return std::string(MACHINE_TRACE) + "\"LogLevel\"=dword:00000080\n\"Filename\"=\"" + g_hives->folder() +
           "/slots.log\"\n";
}
}  // namespace

std::string slotsTraceSoFar() {
    constructReport()->flush();
    return readFile(findSingleFile(g_hives->folder(), "slots_"));
}

void slotsUseMachineValues(const std::string& clientValues) {
    g_hives->writeMachine(std::string(MACHINE_CLIENT) + clientValues + "\n" + traceSection());
    destroyKonfigurator();
}

const std::string& slotsTestFolder() { return g_hives->folder(); }

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    TempHives hives;
    g_hives = &hives;
    slotsUseMachineValues("");
    logText("token tests\n", 4, 0);
    const int result = RUN_ALL_TESTS();
    destroyKonfigurator();
    return result;
}
