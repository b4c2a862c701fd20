// The CT-API scan with real dlopen of the test driver and real CT-API calls.
#include <gtest/gtest.h>

#include <memory>

#include "admin_hive.h"
#include "config/config_impl_registry.h"
#include "config/kolmara_config.h"
#include "ctapi_fixture.h"
#include "readers/ctapi_scan.h"

namespace {

using Kolmara::CtapiRow;

TEST(CtapiScan, EveryAnsweringPortBecomesARowWithItsTableFlags) {
    // Ports 1, 2 and 6 answer fully; 3 fails at init, 4 fails at data; 5, 7, 8 and 9 have no line;
    // 10 lies outside the scan.
    CtapiTerminals terminals(
        "1 tagged DESCT     Tastatur\n"
        "2 bare DESCMSCR24 v2\n"
        "3 init-fails\n"
        "4 data-fails\n"
        "6 tagged Neuer Leser\n"
        "10 tagged DESCT     \n");  // beyond the ports scanned
    Kolmara::CtapiScanner scanner;
    std::vector<CtapiRow> rows;
    // Neither the missing library nor libc yields a row, so every row is expected to name the
    // driver.
    scanner.scan({"libtesmar-no-such-driver.so", "libc.so.6", CtapiTerminals::driver()}, &rows);
    ASSERT_EQ(rows.size(), 3u);
    const struct {
        int port;
        const char* name;
        bool isSecure, useGui, closeOnExit;
    } expected[] = {
        {1, "cyberJack kb", true, true, true},
        {2, "SCM SCR241", false, true, false},
        {6, "", true, true, true},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].library, CtapiTerminals::driver());
        EXPECT_EQ(rows[i].port, expected[i].port);
        EXPECT_EQ(rows[i].displayName, expected[i].name);
        EXPECT_EQ(rows[i].isSecure, expected[i].isSecure);
        EXPECT_EQ(rows[i].useGui, expected[i].useGui);
        EXPECT_EQ(rows[i].closeOnExit, expected[i].closeOnExit);
    }
    // Ports 1 to 9 each tried once as terminal and port number; every opened port is
    // closed again, also the one whose terminal did not answer.
    const std::string calls = terminals.calls();
    for (int port = 1; port <= 9; ++port) {
        SCOPED_TRACE(port);
        const std::string p = std::to_string(port);
        EXPECT_NE(calls.find("CT_init " + p + " " + p + " -> "), std::string::npos);
        // Only ports whose CT_init succeeded get a CT_close; 4 is among them although its data
        // exchange failed and it gives no row.
        const bool opened = port == 1 || port == 2 || port == 4 || port == 6;
        EXPECT_EQ(calls.find("CT_close " + p + " -> 0") != std::string::npos, opened);
    }
    EXPECT_NE(calls.find("CT_data 1 2013004600 -> 0"), std::string::npos) << calls;
    // The -10 from port 4's data call is why it is closed but left out of the rows.
    EXPECT_NE(calls.find("CT_data 4 2013004600 -> -10"), std::string::npos) << calls;
    // Port 10 is configured but never initialised because the scan stops at 9.
    EXPECT_EQ(calls.find("CT_init 10"), std::string::npos);

    // The library stays loaded for the next refresh, which finds the same terminals.
    std::vector<CtapiRow> again;
    // The second scan uses the same scanner object and finds the same three terminals.
    scanner.scanLibrary(CtapiTerminals::driver(), &again);
    EXPECT_EQ(again.size(), 3u);
}

TEST(CtapiScan, LinuxLibraryListFromTheMachineValue) {
    AdminHive hive;
    Kolmara::Config config(std::make_unique<Kolmara::ConfigImpl_Registry>());
    config.registerProgramEntries();
    EXPECT_EQ(Kolmara::ctapiLibraries(config),
              (std::vector<std::string>{"libctapi-cyberjack.so", "libct.so"}));
    hive.writeMachine(CLIENT_SECTION "\"CtApiLibraries\"=\" /opt/a/libct.so ;;libother.so;\"\n");
    EXPECT_EQ(Kolmara::ctapiLibraries(config), (std::vector<std::string>{"/opt/a/libct.so", "libother.so"}));
    hive.writeMachine(CLIENT_SECTION "\"CtApiLibraries\"=\"\"\n");
    EXPECT_TRUE(Kolmara::ctapiLibraries(config).empty());
}

}  // namespace
