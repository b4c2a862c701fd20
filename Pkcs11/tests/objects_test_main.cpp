// main of the object tests: the machine hive names a trace file before anything traces,
// since the trace writer is obtained once per process.
#include <gtest/gtest.h>

#include "objects_test_util.h"
#include "support/report.h"
#include "support/trace.h"
#include "temp_hives.h"

namespace {
TempHives* g_hives = nullptr;
}

std::string objectsTraceSoFar() {
    constructReport()->flush();
    return readFile(findSingleFile(g_hives->folder(), "objects_"));
}

namespace {
std::string traceSection() {
    return std::string(MACHINE_TRACE) + "\"LogLevel\"=dword:00000080\n\"Filename\"=\"" + g_hives->folder() +
           "/objects.log\"\n";
}
}  // namespace

void setObjectsMachineValues(const std::string& clientValues) {
    g_hives->writeMachine(std::string(MACHINE_CLIENT) + clientValues + "\n" + traceSection());
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    TempHives hives;
    g_hives = &hives;
    setObjectsMachineValues("");
    logText("object tests\n", 4, 0);
    return RUN_ALL_TESTS();
}
