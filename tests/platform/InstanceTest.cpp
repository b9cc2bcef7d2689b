// Single instance and command sink: the lock, a second holder refused, a
// lock and socket left by a killed holder, commands answered, peers of
// another user refused.
#include "platform/Instance.h"
#include "support/Process.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using lumora_test::CScopedEnv;
using lumora_test::CTempFolder;
using lumora_test::WaitFor;

namespace {

// Serves the sink on a thread until told to stop, answering "did <command>".
class CSinkServer {
public:
    // Starts serving at once. The sink is used by reference on the other thread, so it must
    // outlive this object; the tests declare the server after the sink, which destroys the server
    // first.
    explicit CSinkServer(CCommandSink& sink)
        : thread_([this, &sink] {
              while (!stop_) {
                  // The wait of at most 50 ms lets the loop notice stop_ even when no peer
                  // connects, and ServeOne is entered only when poll reports something.
                  pollfd poller{sink.Fd(), POLLIN, 0};
                  if (::poll(&poller, 1, 50) > 0)
                      sink.ServeOne([](const std::string& c) { return "did " + c; },
                                    [this](const std::string& line) {
                                        // This callback runs on the serving thread while the test
                                        // reads the line through Logged(), hence the lock. Only
                                        // the latest line is kept.
                                        std::lock_guard<std::mutex> guard(loggedLock_);
                                        logged_ = line;
                                    });
              }
          })
    {
    }
    ~CSinkServer()
    {
        // The flag must be set before the join, or the loop would never end and join would block.
        stop_ = true;
        thread_.join();
    }
    std::string Logged() const
    {
        std::lock_guard<std::mutex> guard(loggedLock_);
        return logged_;
    }

private:
    std::atomic<bool> stop_{false};
    mutable std::mutex loggedLock_;
    std::string logged_;
    // Declared last because members are built in order of declaration: the thread starts running
    // in the constructor and uses the flag, the mutex and the string at once.
    std::thread thread_;
};

} // namespace

TEST(InstanceLock, SecondHolderIsToldItRunsAndReleaseFreesIt)
{
    CTempFolder folder("instance");
    CInstanceLock first;
    ASSERT_EQ(first.Acquire(folder.Path()), CInstanceLock::Result::Acquired);
    CInstanceLock second; // another descriptor: flock treats it like another process
    EXPECT_EQ(second.Acquire(folder.Path()), CInstanceLock::Result::Running);
    first.Release();
    // A second release must do no harm, and it must not keep the other holder from acquiring the
    // lock on the next line.
    first.Release();
    EXPECT_EQ(second.Acquire(folder.Path()), CInstanceLock::Result::Acquired);
    EXPECT_EQ(CInstanceLock().Acquire(folder / "missing"), CInstanceLock::Result::Failed);
}

TEST(InstanceLock, KilledHolderLeavesNothingThatBlocks)
{
    CTempFolder folder("instance");
    // The child reports through this pipe, so the parent goes on only when lock and socket are
    // really held, without guessing a delay.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // Taken after the fork on purpose: a flock belongs to the open file, and a descriptor
        // inherited across the fork would share it between both processes.
        CInstanceLock lock;
        CCommandSink sink;
        const bool ok = lock.Acquire(folder.Path()) == CInstanceLock::Result::Acquired && sink.Open(folder.Path());
        (void)!::write(ready[1], ok ? "1" : "0", 1);
        ::pause();
        ::_exit(0);
    }
    char flag = 0;
    // Blocks until the child has tried both steps. The child then pauses with the lock held until
    // it is killed, so its destructors never run and the socket file stays behind.
    ASSERT_EQ(::read(ready[0], &flag, 1), 1);
    ASSERT_EQ(flag, '1');
    CInstanceLock lock;
    EXPECT_EQ(lock.Acquire(folder.Path()), CInstanceLock::Result::Running);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);

    // The waitpid above matters: once the child has been reaped, its descriptors are closed and
    // the kernel has dropped its lock.
    struct stat st;
    ASSERT_EQ(::stat((folder / kCommandSinkName).c_str(), &st), 0) << "the killed holder left its socket";
    // The socket file exists but nobody listens on it, which must count as not running and not as
    // an error or a timeout.
    EXPECT_EQ(SendInstanceCommand(folder.Path(), "close", 1000), SendResult::NotRunning);
    // The same object that was told Running before can try again and succeed.
    ASSERT_EQ(lock.Acquire(folder.Path()), CInstanceLock::Result::Acquired);
    CCommandSink sink;
    ASSERT_TRUE(sink.Open(folder.Path()));
    CSinkServer server(sink);
    std::string answer;
    EXPECT_EQ(SendInstanceCommand(folder.Path(), "options", 5000, &answer), SendResult::Answered);
    EXPECT_EQ(answer, "did options");
}

TEST(CommandSink, AnswersAndCleansUp)
{
    CTempFolder folder("instance");
    EXPECT_EQ(SendInstanceCommand(folder.Path(), "close", 1000), SendResult::NotRunning);
    {
        // The inner scope ends the server thread first and then destroys the sink, so the check
        // after it sees the state once the sink has gone.
        CCommandSink sink;
        ASSERT_TRUE(sink.Open(folder.Path()));
        struct stat st;
        ASSERT_EQ(::stat((folder / kCommandSinkName).c_str(), &st), 0);
        // The mask 077 selects the permission bits of the group and of others; none of them may be
        // set.
        EXPECT_EQ(st.st_mode & 077, 0u) << "others must not reach the socket";
        CSinkServer server(sink);
        std::string answer;
        EXPECT_EQ(SendInstanceCommand(folder.Path(), "close", 5000, &answer), SendResult::Answered);
        EXPECT_EQ(answer, "did close");
    }
    EXPECT_NE(::access((folder / kCommandSinkName).c_str(), F_OK), 0) << "Close removes the socket file";
}

TEST(CommandSink, SilentPeerDoesNotHoldTheSinkLong)
{
    CTempFolder folder("instance");
    CCommandSink sink;
    ASSERT_TRUE(sink.Open(folder.Path()));
    // A peer that connects and says nothing is given up after its second.
    std::thread silent([&] { SendInstanceCommand(folder.Path(), std::string(300, 'x'), 3000); });
    // No server thread here: the test waits for the connection and then serves it itself, so
    // ServeOne runs on this thread and the plain bool needs no lock.
    pollfd poller{sink.Fd(), POLLIN, 0};
    ASSERT_GT(::poll(&poller, 1, 5000), 0);
    bool handled = false;
    // The peer sends a line of 300 characters, which must be dropped without reaching the command
    // callback. The null second argument shows that the log callback may be left out.
    sink.ServeOne(
        [&](const std::string&) {
            handled = true;
            return std::string("x");
        },
        nullptr);
    silent.join();
    EXPECT_FALSE(handled) << "an overlong line is not a command";
}

TEST(CommandSink, RefusesAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to send as another user id";
    // Under /tmp: the other user must be able to reach the folder.
    CScopedEnv env;
    env.Unset("LUMORA_TEST_TMP");
    CTempFolder folder("instance");
    ::chmod(folder.Path().c_str(), 0755);
    CCommandSink sink;
    ASSERT_TRUE(sink.Open(folder.Path()));
    // Open the socket file to the other user: only the peer check stands.
    ::chmod((folder / kCommandSinkName).c_str(), 0777);
    CSinkServer server(sink);
    // The child gets a copy of the calling thread only, so the parent's server thread answers it.
    // The child leaves through _exit, which skips the destructors of its copies, such as that of
    // the folder.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group is changed first, because after setuid the process no longer has the right to
        // change it. Exit status 3 tells a failed switch from a wrong answer, which gives 1.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        std::string answer;
        const SendResult sent = SendInstanceCommand(folder.Path(), "close", 5000, &answer);
        ::_exit(sent == SendResult::Answered && answer == "refused" ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The log line is written on the server thread and may come after the child has its answer, so
    // it is waited for.
    EXPECT_TRUE(WaitFor([&] {
        return server.Logged().find("Refused a command from user id 65534") != std::string::npos;
    })) << server.Logged();
}

TEST(InstanceRuntimeFolder, PrefersRuntimeDirAndFallsBackToAPrivateFolderInTheUsersCache)
{
    CTempFolder folder("runtime");
    CTempFolder cache("cache");
    CScopedEnv env;
    env.Set("XDG_RUNTIME_DIR", folder.Path()).Set("XDG_CACHE_HOME", cache.Path());
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0700), 0);
    EXPECT_EQ(InstanceRuntimeFolder(), folder.Path());
    // A runtime folder shared by all users is not trusted.
    for (const mode_t shared : {01777, 0755}) {
        // 01777 lets every user write, and 0755 lets others only read and enter. Either one is
        // enough to make the function turn to the cache folder.
        ASSERT_EQ(::chmod(folder.Path().c_str(), shared), 0);
        EXPECT_EQ(InstanceRuntimeFolder(), cache / "lumora") << std::oct << shared;
    }
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0700), 0);

    // Without a runtime folder: one of the user's own, where no other user
    // can make it first.
    env.Set("XDG_RUNTIME_DIR", "relative").Set("XDG_CACHE_HOME", cache / "deeper");
    const std::string fallback = InstanceRuntimeFolder();
    EXPECT_EQ(fallback, cache / "deeper/lumora");
    struct stat st;
    ASSERT_EQ(::stat(fallback.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
    CInstanceLock lock;
    EXPECT_EQ(lock.Acquire(fallback), CInstanceLock::Result::Acquired);
    lock.Release();

    // Loosens the existing fallback folder: unlike the shared runtime folder, this one is repaired
    // and used again.
    ASSERT_EQ(::chmod(fallback.c_str(), 0755), 0);
    EXPECT_EQ(InstanceRuntimeFolder(), fallback);
    ASSERT_EQ(::stat(fallback.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << "an open folder is made private again";

    // A link or a file in its place is refused, and says so.
    env.Set("XDG_CACHE_HOME", cache / "linked");
    ::mkdir((cache / "linked").c_str(), 0700);
    // The link leads to a folder of the same user with mode 0700, so its target would pass; it is
    // refused because it is a link.
    ASSERT_EQ(::symlink(folder.Path().c_str(), (cache / "linked/lumora").c_str()), 0);
    std::string why;
    // An empty result means that no folder can be used, and the reason then names the path at
    // fault.
    EXPECT_EQ(InstanceRuntimeFolder(&why), "");
    EXPECT_NE(why.find(cache / "linked/lumora"), std::string::npos) << why;
    env.Set("XDG_CACHE_HOME", cache / "file");
    ::mkdir((cache / "file").c_str(), 0700);
    // A plain file holds the name that the folder needs, so creating the folder must fail with a
    // reason.
    std::ofstream(cache / "file/lumora") << "x";
    why.clear();
    EXPECT_EQ(InstanceRuntimeFolder(&why), "");
    EXPECT_NE(why.find("cannot create"), std::string::npos) << why;
}

TEST(InstanceLock, AFailureSaysWhy)
{
    std::string why;
    CInstanceLock lock;
    EXPECT_EQ(lock.Acquire("/nonexistent/folder", &why), CInstanceLock::Result::Failed);
    // The reason holds the full path of the lock file and not just the folder that was passed in.
    EXPECT_NE(why.find("/nonexistent/folder/LumoraMutex.lock"), std::string::npos) << why;
    EXPECT_EQ(lock.Acquire("", &why), CInstanceLock::Result::Failed);
    EXPECT_FALSE(why.empty());
}
