// What the watchdog asks of the process layer and the single-instance guard, on both platforms.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "platform/single_instance.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#endif

namespace ovik::pcsign::platform {
namespace {

TEST(Process, OwnProcessIsListedWithItsNameSessionAndPath) {
    std::string own = currentExecutablePath();
    ASSERT_FALSE(own.empty());
    EXPECT_TRUE(isRegularFile(own));
    std::string name = own.substr(own.find_last_of("\\/") + 1);

    auto all = listProcesses();
    ASSERT_TRUE(all.has_value());
    auto pid = static_cast<std::uint32_t>(testing::processId());
    auto me = std::find_if(all->begin(), all->end(), [&](const auto& p) { return p.pid == pid; });
    ASSERT_NE(me, all->end());
    EXPECT_TRUE(sameFileName(me->name, name)) << me->name << " vs " << name;
    EXPECT_TRUE(sameFileName(processImagePath(pid), own));

    auto session = currentSession();
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(processSession(pid), session);
    EXPECT_FALSE(processSession(0xFFFFFFF0u).has_value());
    EXPECT_EQ(processImagePath(0xFFFFFFF0u), "");
}

TEST(Process, NamesCompareAsTheFileSystemDoes) {
    EXPECT_TRUE(sameFileName("scrivo.exe", "scrivo.exe"));
    EXPECT_FALSE(sameFileName("scrivo.exe", "scrivo.ex"));
#ifdef _WIN32
    EXPECT_TRUE(sameFileName("C:\\Program Files\\OvikApp.EXE", "c:\\program files\\ovikapp.exe"));
#else
    EXPECT_FALSE(sameFileName("/opt/OvikApp", "/opt/ovikapp"));
#endif
}

TEST(Process, FoldersAreNotRegularFiles) {
    testing::TempDir dir("proc");
    EXPECT_FALSE(isRegularFile(dir.path().string()));
    EXPECT_FALSE(isRegularFile((dir.path() / "absent").string()));
}

class SingleInstanceTest : public ::testing::Test {
  protected:
#ifndef _WIN32
    void SetUp() override {
        ::chmod(runtime_.path().c_str(), 0700);
        ::setenv("SCRIVO_RUNTIME_DIR", runtime_.path().c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("SCRIVO_RUNTIME_DIR");
    }
    testing::TempDir runtime_{"run"};
#endif
    std::string name_ = testing::uniqueName("instance");
};

TEST_F(SingleInstanceTest, OneHolderAtATimeAndFreeAfterwards) {
    auto first = std::make_unique<SingleInstance>(name_);
    ASSERT_EQ(first->state(), SingleInstance::State::Acquired);
    {
        SingleInstance second(name_);
        EXPECT_EQ(second.state(), SingleInstance::State::HeldElsewhere);
    }
    // The refused attempt did not take the guard away from the holder.
    EXPECT_EQ(SingleInstance(name_).state(), SingleInstance::State::HeldElsewhere);
    SingleInstance other(testing::uniqueName("other"));
    EXPECT_EQ(other.state(), SingleInstance::State::Acquired);
    first.reset();
    EXPECT_EQ(SingleInstance(name_).state(), SingleInstance::State::Acquired);
}

#ifndef _WIN32
// A program running from `path` (a copy of sleep), killed at the end of the test.
class RunningCopy {
  public:
    explicit RunningCopy(const std::filesystem::path& path) {
        std::filesystem::copy_file("/bin/sleep", path);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl(path.c_str(), path.c_str(), "60", nullptr);
            ::_exit(127);
        }
        // Running once its image is the copy, no longer this test program.
        testing::eventually([&] { return processImagePath(pid()) == path.string(); });
    }
    ~RunningCopy() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

  private:
    pid_t pid_ = -1;
};

std::string listedName(std::uint32_t pid) {
    auto all = listProcesses();
    auto it = std::find_if(all->begin(), all->end(), [&](const auto& p) { return p.pid == pid; });
    return it == all->end() ? std::string("<not listed>") : it->name;
}

// An update replaces the program file by renaming the new one onto it; the running copy then
// still runs the program of that path, as far as the watchdog is concerned.
TEST(Process, ProgramReplacedByRenameKeepsItsPathAndName) {
    testing::TempDir dir("proc");
    const auto target = dir.path() / "scrivo";
    RunningCopy running(target);
    ASSERT_EQ(processImagePath(running.pid()), target.string());

    std::filesystem::copy_file("/bin/sleep", dir.path() / "scrivo.new");
    std::filesystem::rename(dir.path() / "scrivo.new", target);
    EXPECT_EQ(processImagePath(running.pid()), target.string());
    EXPECT_EQ(listedName(running.pid()), "scrivo");

    // A program removed without a replacement is the same case.
    std::filesystem::remove(target);
    EXPECT_EQ(processImagePath(running.pid()), target.string());
}

// The mark is the system's only for a file without a name; a file called so keeps its name.
TEST(Process, FileNamedAsTheDeletedMarkIsTakenAsItIs) {
    testing::TempDir dir("proc");
    const auto target = dir.path() / "scrivo (deleted)";
    RunningCopy running(target);
    EXPECT_EQ(processImagePath(running.pid()), target.string());
    EXPECT_EQ(listedName(running.pid()), "scrivo (deleted)");
}

TEST_F(SingleInstanceTest, RuntimeFolderOpenToOthersFails) {
    ::chmod(runtime_.path().c_str(), 0777);
    EXPECT_EQ(SingleInstance(name_).state(), SingleInstance::State::Failed);
}
#endif

}  // namespace
}  // namespace ovik::pcsign::platform
