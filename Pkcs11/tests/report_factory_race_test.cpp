// The trace writers' factory asked for the first time by several threads at once.
// Built with ThreadSanitizer (see CMakeLists.txt): a factory pointer read outside the
// lock without ordering shows as a data race, and the program then fails.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/report_factory.h"

TEST(CReportFactory, FirstRequestsFromManyThreadsShareOneFactory) {
    char folder[] = "/tmp/tesmar-report-factory-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    constexpr int THREADS = 6;
    for (int round = 0; round < 10; ++round) {
        std::vector<CReport*> writers(THREADS, nullptr);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < THREADS; ++i) {
            threads.emplace_back([&, i] {
                ++ready;
                while (ready.load() < THREADS) {
                }
                writers[i] = CReportFactory::getReport(std::string(folder) + "/r" + std::to_string(round) + "_" +
                                                       std::to_string(i % 2) + ".log");
            });
        }
        for (auto& t : threads) t.join();
        // Threads asking for one name share its writer; the two names have two writers.
        for (int i = 0; i < THREADS; ++i) {
            ASSERT_NE(writers[i], nullptr);
            EXPECT_EQ(writers[i], writers[i % 2]) << i;
        }
        EXPECT_NE(writers[0], writers[1]);
        CReportFactory::destroy();
    }
    std::filesystem::remove_all(folder);
}
