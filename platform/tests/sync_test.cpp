#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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

// Like a Windows mutex, a named mutex belongs to the thread that obtained it, even when
// several threads share one handle.
TEST(NamedMutex, OwnershipBelongsToTheWaitingThread) {
    auto m = NamedMutex::create(uniqueName("threads"), false);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->wait(0), WaitResult::Signaled);
    ASSERT_EQ(m->wait(0), WaitResult::Signaled);  // the owner again: counted

    std::atomic<int> stage{0};
    WaitResult whileOwned = WaitResult::Failed, afterRelease = WaitResult::Failed;
    bool releasedByOther = true;
    std::thread other([&] {
        whileOwned = m->wait(50);
        releasedByOther = m->release();
        stage = 1;
        while (stage != 2) std::this_thread::yield();
        afterRelease = m->wait(5000);
        if (afterRelease == WaitResult::Signaled) m->release();
    });
    while (stage != 1) std::this_thread::yield();
    EXPECT_EQ(whileOwned, WaitResult::Timeout);
    EXPECT_FALSE(releasedByOther);
    stage = 2;
    EXPECT_TRUE(m->release());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(m->release());  // the second wait is released only now
    other.join();
    EXPECT_EQ(afterRelease, WaitResult::Signaled);
    EXPECT_FALSE(m->release());
}

// "Global\" names are shared by every user: the lock folder and its files are made for
// all users whatever the creator's umask.
TEST(NamedMutex, SharedWithAnotherUserWhateverTheUmask) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
    const std::string name = uniqueName("users");
    const mode_t saved = umask(022);
    auto mine = NamedMutex::create(name, true);
    umask(saved);
    ASSERT_TRUE(mine);
    struct stat st {};
    ASSERT_EQ(stat("/run/lock/tesmar-client", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01777u);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // 1: the other user does not see the mutex; 2: sees it but does not wait for it.
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(3);
        if (!NamedMutex::exists(name)) _exit(1);
        auto theirs = NamedMutex::create(name, false);
        if (!theirs || theirs->wait(50) != WaitResult::Timeout) _exit(2);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    mine->release();
}
