#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/process.h"
#include "platform/sync.h"

using platform::NamedMutex;
using platform::Semaphore;
using platform::WaitResult;

TEST(Semaphore, BinarySemaphoreTimesOutAndRefusesToExceedItsMaximum) {
    Semaphore sem(1, 1);
    EXPECT_EQ(sem.wait(0), WaitResult::Signaled);
    const uint64_t start = platform::tickCountMs();
    EXPECT_EQ(sem.wait(50), WaitResult::Timeout);
    EXPECT_GE(platform::tickCountMs() - start, 45u);
    EXPECT_TRUE(sem.release());
    EXPECT_FALSE(sem.release());  // count already at the maximum
    EXPECT_EQ(sem.wait(0), WaitResult::Signaled);
}

TEST(Semaphore, ReleaseFromAnotherThreadWakesAWaiter) {
    Semaphore sem(0, 1);
    std::thread releaser([&] {
        platform::sleepMs(20);
        sem.release();
    });
    EXPECT_EQ(sem.wait(5000), WaitResult::Signaled);
    releaser.join();
}

TEST(TimedMutex, SecondThreadGivesUpAfterItsTimeout) {
    platform::TimedMutex mutex;
    ASSERT_EQ(mutex.wait(), WaitResult::Signaled);
    EXPECT_EQ(mutex.wait(0), WaitResult::Signaled);  // recursive for the owner
    mutex.release();
    WaitResult other = WaitResult::Signaled;
    std::thread t([&] { other = mutex.wait(30); });
    t.join();
    EXPECT_EQ(other, WaitResult::Timeout);
    mutex.release();
}

namespace {
std::string uniqueName(const char* tag) {
    return std::string("Global\\tesmar test ") + tag + " " + std::to_string(platform::processId());
}
}  // namespace

TEST(NamedMutex, ExistsWhileAnotherProcessHoldsAHandle) {
    const std::string name = uniqueName("exists");
    EXPECT_FALSE(NamedMutex::exists(name));
    int toChild[2], toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto m = NamedMutex::create(name, true);
        char c = m ? 'y' : 'n';
        (void)!write(toParent[1], &c, 1);
        (void)!read(toChild[0], &c, 1);  // hold until told to go
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_TRUE(NamedMutex::exists(name));

    bool existed = false;
    auto mine = NamedMutex::create(name, false, &existed);
    ASSERT_TRUE(mine);
    EXPECT_TRUE(existed);
    EXPECT_EQ(mine->wait(50), WaitResult::Timeout);  // the child owns it

    c = 'g';
    ASSERT_EQ(write(toChild[1], &c, 1), 1);
    int status = 0;
    waitpid(child, &status, 0);
    // The child died holding it: ownership passes on, like an abandoned mutex.
    EXPECT_EQ(mine->wait(2000), WaitResult::Signaled);
    EXPECT_TRUE(mine->release());
    EXPECT_FALSE(mine->release());
    mine.reset();
    EXPECT_FALSE(NamedMutex::exists(name));
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

TEST(NamedMutex, NamesCannotEscapeTheLockFolder) {
    auto m = NamedMutex::create("Global\\..\\..\\etc\\passwd", true);
    ASSERT_TRUE(m);
    EXPECT_TRUE(NamedMutex::exists("Global\\..\\..\\etc\\passwd"));
    EXPECT_EQ(access("/etc/passwd.owner", F_OK), -1);
}
