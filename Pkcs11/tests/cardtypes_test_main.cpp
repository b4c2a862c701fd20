// Main of the card-type tests: the machine hive points the trace at a file of the test's
// own folder (the trace writer is obtained once per process), so that the tests can read
// what was traced and check that no PIN reached it.
#include <gtest/gtest.h>

#include "cardtypes_test_util.h"
#include "support/konfigurator.h"
#include "support/report.h"
#include "support/trace.h"

namespace {
TempHives* g_hives = nullptr;

std::string traceSection() {
    return std::string(MACHINE_TRACE) + "\"LogLevel\"=dword:00000080\n\"Filename\"=\"" + g_hives->folder() +
           "/cardtypes.log\"\n";
}
}  // namespace

std::string traceSoFar() {
    constructReport()->flush();
    return readFile(findSingleFile(g_hives->folder(), "cardtypes"));
}

void setMachineValues(const std::string& clientValues) {
    g_hives->writeMachine(std::string(MACHINE_CLIENT) + clientValues + "\n" + traceSection());
    destroyKonfigurator();
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    TempHives hives;
    g_hives = &hives;
    setMachineValues("");
    logText("card type tests\n", 4, 0);
    const int result = RUN_ALL_TESTS();
    destroyKonfigurator();
    return result;
}
