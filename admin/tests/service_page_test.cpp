// The PC/SC service page and the service restart against a scripted service manager
// whose clock only advances when the waits sleep.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "services/service_page.h"

namespace {

using Kolmara::ServiceState;
using Kolmara::ServiceStatus;

// Time moves only when the code under test sleeps, so elapsed time equals the sum of the waits and
// the tests take no real time.
class FakeClock : public Kolmara::iClock {
public:
    uint64_t nowMs() override { return now; }
    void sleepMs(uint32_t ms) override { now += ms; }
    // Starts well above zero, so a start time taken from the clock is never 0.
    uint64_t now = 1000000;
};

// Answers queries from a script; the last status repeats. Records the calls.
class FakeManager : public Kolmara::iServiceManager {
public:
    bool reachable() override { return isReachable; }
    bool installed(const std::string& service) override {
        calls.push_back("installed " + service);
        return isInstalled;
    }
    // Each query consumes the front answer; the last one stays and repeats for every later query,
    // and an empty script makes every query fail.
    bool query(const std::string&, ServiceStatus* status) override {
        ++queries;
        if (script.empty()) return false;
        *status = script.front();
        if (script.size() > 1) script.pop_front();
        return true;
    }
    bool stop(const std::string& service) override {
        calls.push_back("stop " + service);
        return acceptStop;
    }
    bool start(const std::string& service) override {
        calls.push_back("start " + service);
        return acceptStart;
    }

    bool isReachable = true;
    bool isInstalled = true;
    bool acceptStop = true;
    bool acceptStart = true;
    std::deque<ServiceStatus> script;
    std::vector<std::string> calls;
    int queries = 0;
};

// The default wait hint is 1000 ms and the checkpoint 0.
ServiceStatus status(ServiceState state, uint32_t checkpoint = 0, uint32_t waitHint = 1000) {
    return ServiceStatus{state, checkpoint, waitHint};
}

// The last two texts are the error box's text and title, which the failure tests expect as "Dienst
// Fehler: Fehler beim Starten".
Kolmara::ServiceTexts texts() {
    return {"gestartet", "nicht gestartet", "installiert", "nicht installiert", "neustarten", "starten",
            "nicht erreichbar", "Fehler beim Starten", "Dienst Fehler"};
}

struct Boxes {
    std::vector<std::string> shown;
    Kolmara::ErrorBox box() {
        // Records title and text as one string, so a test can compare every box shown with one
        // vector.
        return [this](const std::string& text, const std::string& title) { shown.push_back(title + ": " + text); };
    }
};

TEST(ServicePage, RunningStoppedNotInstalledAndUnreachable) {
    FakeManager manager;
    manager.script = {status(ServiceState::Running)};
    auto page = Kolmara::queryServicePage(manager, texts());
    // A running service gives two green lights, a restart button and no install button.
    EXPECT_TRUE(page.installGreen && page.serviceGreen && page.buttonEnabled);
    EXPECT_FALSE(page.installButtonEnabled);
    EXPECT_EQ(page.serviceText + "/" + page.buttonLabel, "gestartet/neustarten");

    manager.script = {status(ServiceState::Stopped)};
    page = Kolmara::queryServicePage(manager, texts());
    EXPECT_TRUE(page.installGreen && page.buttonEnabled);
    EXPECT_FALSE(page.serviceGreen);
    EXPECT_EQ(page.serviceText + "/" + page.buttonLabel, "nicht gestartet/starten");

    // The script still answers Stopped, but a service that is not installed disables the service
    // button anyway.
    manager.isInstalled = false;
    page = Kolmara::queryServicePage(manager, texts());
    EXPECT_EQ(page.installText, "nicht installiert");
    EXPECT_TRUE(page.installButtonEnabled);
    EXPECT_FALSE(page.installGreen || page.serviceGreen || page.buttonEnabled);

    FakeManager absent;
    absent.isReachable = false;
    page = Kolmara::queryServicePage(absent, texts());
    EXPECT_EQ(page.installText, "nicht erreichbar");
    EXPECT_FALSE(page.installButtonEnabled || page.buttonEnabled || page.serviceGreen);
    // An unreachable manager is never queried for a status.
    EXPECT_EQ(absent.queries, 0);
}

TEST(ServiceRestart, RunningServiceIsStoppedThenStarted) {
    FakeManager manager;
    FakeClock clock;
    int pumps = 0;
    // Seven answers cover the whole restart: Running before the stop, the wait through StopPending
    // to Stopped, then the wait through StartPending to Running.
    manager.script = {status(ServiceState::Running), status(ServiceState::Running), status(ServiceState::StopPending),
                      status(ServiceState::Stopped), status(ServiceState::Stopped),
                      status(ServiceState::StartPending), status(ServiceState::Running)};
    Boxes boxes;
    Kolmara::restartServices(manager, clock, texts(), [&] { ++pumps; }, boxes.box());
    EXPECT_EQ(manager.calls, (std::vector<std::string>{"stop pcscd.service", "start pcscd.service"}));
    EXPECT_TRUE(boxes.shown.empty());
    // The pump callback ran four times during the two waits.
    EXPECT_EQ(pumps, 4);
}

TEST(ServiceRestart, StoppedServiceIsOnlyStarted) {
    FakeManager manager;
    FakeClock clock;
    manager.script = {status(ServiceState::Stopped), status(ServiceState::Stopped), status(ServiceState::Running)};
    Boxes boxes;
    // A null pump callback is accepted.
    Kolmara::restartServices(manager, clock, texts(), nullptr, boxes.box());
    EXPECT_EQ(manager.calls, (std::vector<std::string>{"start pcscd.service"}));
    EXPECT_TRUE(boxes.shown.empty());
}

TEST(ServiceRestart, AdvancingCheckpointsMayTakeLongerThanThirtySeconds) {
    FakeManager manager;
    FakeClock clock;
    // Nine StartPending answers with rising checkpoints and a 10000 ms hint; each advance keeps
    // the wait going, so the start takes at least 90000 ms.
    manager.script = {status(ServiceState::Stopped), status(ServiceState::Stopped, 0, 10000)};
    for (uint32_t checkpoint = 1; checkpoint <= 9; ++checkpoint)
        manager.script.push_back(status(ServiceState::StartPending, checkpoint, 10000));
    manager.script.push_back(status(ServiceState::Running));
    const uint64_t begin = clock.now;
    Boxes boxes;
    Kolmara::restartServices(manager, clock, texts(), nullptr, boxes.box());
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_GE(clock.now - begin, 90000u);
}

TEST(ServiceRestart, FailuresShowTheOneMessageBox) {
    struct Case {
        const char* what;
        std::deque<ServiceStatus> script;
        bool acceptStop, acceptStart;
    } cases[] = {
        // A start whose checkpoint stands still gives up a little after 30 seconds.
        {"stuck start", {status(ServiceState::Stopped), status(ServiceState::Stopped),
                         status(ServiceState::StartPending, 3, 1000)}, true, true},
        {"refused start", {status(ServiceState::Stopped)}, true, false},
        {"stop that never ends", {status(ServiceState::Running), status(ServiceState::Running),
                                  status(ServiceState::StopPending, 1, 2000)}, true, true},
        {"refused stop", {status(ServiceState::Running)}, false, true},
        {"query fails", {}, true, true},
    };
    for (const Case& c : cases) {
        FakeManager manager;
        FakeClock clock;
        manager.script = c.script;
        manager.acceptStop = c.acceptStop;
        manager.acceptStart = c.acceptStart;
        Boxes boxes;
        const uint64_t begin = clock.now;
        Kolmara::restartServices(manager, clock, texts(), nullptr, boxes.box());
        EXPECT_EQ(boxes.shown, (std::vector<std::string>{"Dienst Fehler: Fehler beim Starten"})) << c.what;
        // The bound allows two waits, one for the stop and one for the start, each up to the limit
        // plus 2000 ms.
        EXPECT_LE(clock.now - begin, 2 * (Kolmara::SERVICE_WAIT_LIMIT_MS + 2000)) << c.what;
    }
}

TEST(ServiceRestart, StuckStartEndsRightAfterThirtySeconds) {
    FakeManager manager;
    FakeClock clock;
    manager.script = {status(ServiceState::Stopped), status(ServiceState::Stopped),
                      status(ServiceState::StartPending, 3, 1000)};
    const uint64_t begin = clock.now;
    // startService returns false when it gives up waiting.
    EXPECT_FALSE(Kolmara::startService(manager, clock, "pcscd.service", nullptr));
    // The first pending answer raises the checkpoint from 0 to 3 and restarts the clock
    // once; from then on nothing moves.
    EXPECT_GT(clock.now - begin, Kolmara::SERVICE_WAIT_LIMIT_MS + 1000);
    // The upper bound shows the limit is measured from the one checkpoint change, not from
    // repeated restarts of the clock.
    EXPECT_LE(clock.now - begin, Kolmara::SERVICE_WAIT_LIMIT_MS + 3000);
}

}  // namespace
