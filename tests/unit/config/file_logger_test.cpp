/*
 * Exercises the file logger through its public calls with a fake clock, UTC as the time zone, and
 * log, user and machine configuration folders placed under a temporary directory, so file names
 * and timestamps are fixed. Each fixture test starts from shutdown, stores a level in the user
 * hive and initialises; it then checks lines in the daily file and captures the copy sent to
 * standard output. Rotation, cleanup of old files, the switch at midnight and locking between
 * processes are driven by resizing files, setting modification times and forking children that
 * share the log file. Helpers for error codes and level names are checked on their own.
 */
#include "config/file_logger.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "platform/log_files.h"
#include "platform/registry.h"
#include "tests/support/blocked.h"
#include "tests/support/case_name.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"

namespace ovik::pcsign {
namespace {

namespace fs = std::filesystem;
namespace registry = platform::registry;
using namespace std::chrono;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::readFile;
using testing::writeFile;

// Read by fakeNow on every clock query; atomic because any thread that logs may read it.
std::atomic<system_clock::time_point> g_now;
system_clock::time_point fakeNow() {
    return g_now.load();
}

// 2026-01-31 14:05:09.042 in UTC, the zone the fixture runs in.
const system_clock::time_point kStart =
    sys_days(year(2026) / January / 31) + hours(14) + minutes(5) + seconds(9) + milliseconds(42);

// The rotation threshold: a file may end at exactly this many bytes, and only a larger one is
// rotated first.
constexpr std::uintmax_t kMiB = 1048576;

class FileLoggerTest : public ::testing::Test {
  protected:
    // Shutting down first means no open file or level from an earlier test carries over. The
    // environment variables put every logger and registry path under the temporary folder, and
    // TZ=UTC with tzset makes local-time formatting match kStart.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        FileLogger::shutdown();
        logDir_ = dir_.path() / "state" / "log";
        ::setenv("SCRIVO_LOG_DIR", logDir_.c_str(), 1);
        ::setenv("SCRIVO_CONFIG_DIR", (dir_.path() / "user").c_str(), 1);
        ::setenv("SCRIVO_MACHINE_CONFIG_DIR", (dir_.path() / "machine").c_str(), 1);
        // The clock is set before any initialise, so the file name chosen at start already uses
        // the fixed time.
        g_now = kStart;
        FileLogger::setClockForTesting(&fakeNow);
    }
    void TearDown() override {
        FileLogger::shutdown();
        FileLogger::setClockForTesting(nullptr);
    }

    // The user hive goes through the registry API. The machine hive is written straight into
    // registry.ini in the machine folder, so the load tests can set each hive on its own and
    // observe the lookup order.
    void storeLevel(registry::Hive hive, const std::string& text) {
        if (hive == registry::Hive::CurrentUser) {
            ASSERT_EQ(registry::writeString(hive, "SOFTWARE\\OVIK\\Penhold", "log_level", text),
                      0u);
        } else {
            writeFile(dir_.path() / "machine" / "registry.ini",
                      "[SOFTWARE\\OVIK\\Penhold]\n\"log_level\"=\"" + text + "\"\n");
        }
    }

    // Initialises at the given stored level and returns stdout of the call.
    void start(const std::string& level = "DEBUG") {
        // Stored before initialize, which reads the level while starting; its first lines report
        // it as loaded from the registry.
        storeLevel(registry::Hive::CurrentUser, level);
        ASSERT_TRUE(FileLogger::initialize());
    }

    // Daily file name for kStart's day; tests that move the clock past midnight build the next
    // name themselves.
    fs::path today() const { return logDir_ / "Penhold_2026-01-31.log"; }
    std::string todayText() const { return readFile(today()); }

    testing::TempDir dir_;
    fs::path logDir_;
};

TEST_F(FileLoggerTest, WritesLinesInTheDailyFileWithPrivatePermissions) {
    start();
    EXPECT_EQ(FileLogger::getLogFilePath(), today().string());
    // An embedded newline is written unchanged; only the end of the whole line becomes CRLF.
    logMessage("hello\nworld", Error);
    const std::string text = todayText();
    EXPECT_THAT(text, HasSubstr("[2026-01-31 14:05:09.042] [ERROR] hello\nworld\r\n"));
    EXPECT_THAT(text, HasSubstr("[2026-01-31 14:05:09.042] [DEBUG] Log level loaded from "
                                "registry: DEBUG\r\n"));
    EXPECT_THAT(text, HasSubstr("[DEBUG] FileLogger initialized successfully. Log file: " +
                                today().string() + "\r\n"));
    // Permissions are masked with 0777: the file must be owner-only (0600) and its folder 0700.
    struct stat st {};
    ASSERT_EQ(::stat(today().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(logDir_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A second initialize while running must not reopen the file or log again; even the startup lines
// must not repeat, so the size stays exactly the same.
TEST_F(FileLoggerTest, InitializeIsIdempotent) {
    start();
    const auto size = fs::file_size(today());
    EXPECT_TRUE(FileLogger::initialize());
    EXPECT_EQ(fs::file_size(today()), size);
}

TEST_F(FileLoggerTest, DebugOutputHasThePrefixAndNeverTouchesTheFile) {
    start();
    const auto size = fs::file_size(today());
    ::testing::internal::CaptureStdout();
    // debugOutput goes only to standard output, prefixed with the bracketed program tag and ended
    // by a plain newline.
    debugOutput("just for the debugger");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[Penhold] just for the debugger\n");
    EXPECT_EQ(fs::file_size(today()), size);
}

// One filter row: the level text stored before start, the level of the probe message, and whether
// the probe should reach the file.
struct FilterCase {
    const char* stored;
    LogLevel message;
    bool inFile;
};

// Lower-case names feed only the generated case names; any level other than Error or Warning
// prints as debug.
const char* levelName(LogLevel level) {
    return level == Error ? "error" : level == Warning ? "warning" : "debug";
}

class FileLoggerFilter : public FileLoggerTest, public ::testing::WithParamInterface<FilterCase> {};

// The rows show the order Error, Warning, Debug. A message reaches the file when its level is at
// or before the stored one, so a stored WARNING drops a Debug probe and a stored DEBUG keeps an
// Error one.
TEST_P(FileLoggerFilter, OnlyLevelsUpToTheCurrentOneReachTheFile) {
    const auto& c = GetParam();
    start(c.stored);
    ::testing::internal::CaptureStdout();
    logMessage("probe line", c.message);
    // The debugger output gets every message, whatever the level.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[Penhold] probe line\n");
    EXPECT_EQ(todayText().find("probe line") != std::string::npos, c.inFile);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, FileLoggerFilter,
    ::testing::Values(FilterCase{"ERROR", Error, true}, FilterCase{"ERROR", Warning, false},
                      FilterCase{"ERROR", Debug, false}, FilterCase{"WARNING", Warning, true},
                      FilterCase{"WARNING", Debug, false}, FilterCase{"DEBUG", Debug, true},
                      FilterCase{"DEBUG", Error, true}),
    [](const auto& info) {
        const FilterCase& c = info.param;
        // The spaced description goes through caseName to become each case's name.
        return testsupport::caseName(std::string("level ") + c.stored + " " + levelName(c.message) +
                                     (c.inFile ? " written" : " dropped"));
    });

TEST_F(FileLoggerTest, OwnLinesBypassTheFilter) {
    start("ERROR");
    // Setting the level it already has still writes its change line, tagged DEBUG although the
    // level is ERROR.
    FileLogger::setLogLevel(Error);
    // Shutdown writes its own last line, then stops writing, so the file read afterwards is
    // complete.
    FileLogger::shutdown();
    const std::string text = todayText();
    EXPECT_THAT(text, HasSubstr("[DEBUG] Log level loaded from registry: ERROR\r\n"));
    EXPECT_THAT(text, HasSubstr("[DEBUG] Log level changed to: ERROR\r\n"));
    EXPECT_THAT(text, HasSubstr("[DEBUG] FileLogger shutting down\r\n"));
    // After shutdown lines are dropped; initialize runs again from the start.
    logMessage("after shutdown", Error);
    EXPECT_THAT(todayText(), Not(HasSubstr("after shutdown")));
    ASSERT_TRUE(FileLogger::initialize());
    logMessage("after restart", Error);
    EXPECT_THAT(todayText(), HasSubstr("[ERROR] after restart\r\n"));
}

// One load row: the texts for the two hives and the level loadLogLevel must pick.
struct LoadCase {
    const char* user;     // nullptr: absent
    const char* machine;  // nullptr: absent
    LogLevel expected;
};

class FileLoggerLoad : public FileLoggerTest, public ::testing::WithParamInterface<LoadCase> {};

// The user hive wins whenever it holds any value, even an invalid one, so "bogus" over a machine
// DEBUG gives Error. Only exact upper-case names match, so "debug" and "DEBUG " fall back to
// Error. The machine hive is read only when the user hive is empty, and Error is the default when
// neither hive holds a value.
TEST_P(FileLoggerLoad, ReadsTheUserHiveThenTheMachineHive) {
    const auto& c = GetParam();
    if (c.user) {
        storeLevel(registry::Hive::CurrentUser, c.user);
    }
    if (c.machine) {
        storeLevel(registry::Hive::LocalMachine, c.machine);
    }
    EXPECT_EQ(FileLogger::loadLogLevel(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Registry, FileLoggerLoad,
    ::testing::Values(LoadCase{nullptr, nullptr, Error}, LoadCase{"DEBUG", nullptr, Debug},
                      LoadCase{"WARNING", nullptr, Warning}, LoadCase{"debug", nullptr, Error},
                      LoadCase{"DEBUG ", nullptr, Error}, LoadCase{nullptr, "WARNING", Warning},
                      LoadCase{"ERROR", "DEBUG", Error}, LoadCase{"bogus", "DEBUG", Error}),
    [](const auto& info) {
        // The stored text as it is: "DEBUG " differs from "DEBUG" by its space.
        const auto hive = [](const char* text) {
            if (!text) {
                return std::string("Absent");
            }
            const std::string t(text);
            // Without the suffix, the DEBUG row and the DEBUG row with a trailing space could get
            // the same name, which gtest rejects.
            return testsupport::caseName(t) + (t.back() == ' ' ? "WithSpace" : "");
        };
        return "User" + hive(info.param.user) + "Machine" + hive(info.param.machine);
    });

// setAndSaveLogLevel applies the level at once and writes its upper-case name to the user hive,
// where loadLogLevel then finds it.
TEST_F(FileLoggerTest, SetAndSaveStoresTheLevelForTheNextStart) {
    start("ERROR");
    FileLogger::setAndSaveLogLevel(Warning);
    EXPECT_EQ(FileLogger::getLogLevel(), Warning);
    std::string stored;
    ASSERT_EQ(registry::readString(registry::Hive::CurrentUser, "SOFTWARE\\OVIK\\Penhold",
                                   "log_level", stored),
              0u);
    EXPECT_EQ(stored, "WARNING");
    EXPECT_EQ(FileLogger::loadLogLevel(), Warning);
    EXPECT_THAT(todayText(), HasSubstr("[DEBUG] Log level successfully saved to registry: "
                                       "WARNING\r\n"));
}

TEST_F(FileLoggerTest, FailedSaveIsReportedAndTheLevelStillApplies) {
    start("ERROR");
    // The user's configuration folder cannot be created: a file sits where it should be.
    fs::remove_all(dir_.path() / "user");
    writeFile(dir_.path() / "user", "not a folder");
    ::testing::internal::CaptureStdout();
    // The failed save shows on standard output and as a WARNING line in the file. The call does
    // not fail, and the new level is still applied.
    FileLogger::setAndSaveLogLevel(Debug);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("[Penhold] Failed to create/open registry key: "
                               "SOFTWARE\\OVIK\\Penhold Error code: "));
    EXPECT_EQ(FileLogger::getLogLevel(), Debug);
    EXPECT_THAT(todayText(), HasSubstr("[WARNING] Failed to save log level to registry. Settings "
                                       "will not persist across restarts. Level: DEBUG\r\n"));
}

// The exact bytes one Error line takes at the fixed clock; the rotation tests size files from it.
std::string lineFor(const std::string& message) {
    return "[2026-01-31 14:05:09.042] [ERROR] " + message + "\r\n";
}

class FileLoggerRotation : public FileLoggerTest,
                           public ::testing::WithParamInterface<std::pair<int, bool>> {};

TEST_P(FileLoggerRotation, RotatesOnlyPastOneMebibyte) {
    // extra is how far past one mebibyte the file would go with the line appended. With 0 it ends
    // at exactly 1048576 bytes and stays; with 1 it would reach 1048577, so it rotates first.
    const auto [extra, rotates] = GetParam();
    start("ERROR");
    const std::string message = "rotation probe";
    const auto lineSize = lineFor(message).size();
    const fs::path rotated = logDir_ / "Penhold_2026-01-31.1.log";
    // A .1 file that already exists shows whether rotation replaced it or left it alone.
    writeFile(rotated, "an older rotated file");
    // before + lineSize equals kMiB + extra, so the sign of extra alone decides the case.
    const auto before = kMiB - lineSize + extra;
    fs::resize_file(today(), before);
    logMessage(message, Error);
    if (rotates) {
        // On rotation the full file becomes .1 at its old size, and the line starts a fresh daily
        // file.
        EXPECT_EQ(fs::file_size(rotated), before) << "the old .1 file is replaced";
        EXPECT_EQ(todayText(), lineFor(message));
    } else {
        EXPECT_EQ(fs::file_size(today()), before + lineSize);
        EXPECT_EQ(readFile(rotated), "an older rotated file");
    }
    // After rotation the path is still the daily name; only the renamed copy carries .1.
    EXPECT_EQ(FileLogger::getLogFilePath(), today().string());
}

// Exactly 1048576 bytes after the line stays; one byte more rotates first.
INSTANTIATE_TEST_SUITE_P(Sizes, FileLoggerRotation,
                         ::testing::Values(std::pair{0, false}, std::pair{1, true},
                                           std::pair{-1, false}, std::pair{4096, true}));

// True once pid waits for a flock (a "->" line of /proc/locks names it).
// Another process rotates the file between this process's size check and its own rotation: the
// size is checked again under the folder's lock, so the megabyte just rotated is not deleted by
// a second rotation.
TEST_F(FileLoggerTest, RotationByAnotherProcessIsNotRepeated) {
    start("ERROR");
    const std::string message = "crossing";
    const fs::path rotated = logDir_ / "Penhold_2026-01-31.1.log";
    // One byte over the limit, so the child decides to rotate before it needs the lock.
    const auto prefill = kMiB - lineFor(message).size() + 1;
    fs::resize_file(today(), prefill);
    // The test holds the folder lock itself, so the child blocks at the rotation lock after its
    // first size check.
    std::optional<platform::logfiles::FolderLock> other(std::in_place, logDir_);
    ASSERT_TRUE(other->held());

    // Flushing before fork keeps buffered output from being written twice, once by each process.
    std::fflush(stdout);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(1);  // its debug output is of no interest
        logMessage(message, Error);
        ::_exit(0);
    }
    // Waiting until the child blocks on the lock makes the rename below fall between its size
    // check and its own rotation.
    EXPECT_TRUE(testing::eventually([&] { return testing::waitsForFlock(pid); }))
        << "the child never reached the rotation lock";
    // The daily path is now gone. Releasing the lock lets the child check again under it, find no
    // full file and simply append.
    fs::rename(today(), rotated);  // the other process's rotation
    other.reset();
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Still prefill bytes: a second rotation would have replaced .1 with the new short file.
    EXPECT_EQ(fs::file_size(rotated), prefill);
    EXPECT_EQ(todayText(), lineFor(message));
}

// Cleanup runs during initialize. It deletes only regular files that have the exact case-sensitive
// prefix, end in lower-case .log and are older than 604800 seconds (seven days). An age of exactly
// 604800 s is kept and 604801 s is removed. The other prefixes, the other extensions, the
// upper-case extension and the directory are kept.
TEST_F(FileLoggerTest, CleanupRemovesOnlyExpiredLogFiles) {
    fs::create_directories(logDir_);
    // Turns an age into a file time that many seconds before kStart, the logger's current time.
    const auto age = [](seconds s) { return std::chrono::file_clock::from_sys(kStart - s); };
    struct Entry {
        const char* name;
        seconds age;
        bool directory;
        bool kept;
    } entries[] = {
        {"Penhold_2026-01-01.log", hours(24 * 30), false, false},
        {"Penhold_2026-01-01.1.log", hours(24 * 30), false, false},
        {"Penhold_2026-01-23.log", seconds(604801), false, false},
        {"Penhold_2026-01-24.log", seconds(604800), false, true},
        {"Penhold_2026-01-30.log", hours(24), false, true},
        {"penhold_old.log", hours(24 * 30), false, true},
        {"Penhold_x.txt", hours(24 * 30), false, true},
        {"Penhold_x.LOG", hours(24 * 30), false, true},
        {"Other_2026-01-01.log", hours(24 * 30), false, true},
        {"Penhold_folder.log", hours(24 * 30), true, true},
    };
    for (const auto& e : entries) {
        const fs::path p = logDir_ / e.name;
        if (e.directory) {
            fs::create_directory(p);
        } else {
            writeFile(p, "x");
        }
        // Set after writing, since writing the file would update its modification time.
        fs::last_write_time(p, age(e.age));
    }
    start();
    for (const auto& e : entries) {
        EXPECT_EQ(fs::exists(logDir_ / e.name), e.kept) << e.name;
    }
}

// The first line stamped after midnight leaves the old daily file and goes into one named for the
// new day, and the switch also runs cleanup. The expiring file is dated midnight seven days before
// the new day: just under seven days old at start, and 100 ms past seven days after the switch.
TEST_F(FileLoggerTest, FirstLineAfterMidnightGoesToTheNewDaysFile) {
    g_now = sys_days(year(2026) / January / 31) + hours(23) + minutes(59) + seconds(59) +
            milliseconds(900);
    start();
    logMessage("before midnight", Error);
    // A file that expires at the turn of the day goes with the switch of files.
    const fs::path expiring = logDir_ / "Penhold_2026-01-24.log";
    writeFile(expiring, "x");
    fs::last_write_time(
        expiring,
        file_clock::from_sys(system_clock::time_point(sys_days(year(2026) / January / 25))));
    g_now = sys_days(year(2026) / February / 1) + milliseconds(100);
    logMessage("after midnight", Error);
    const fs::path next = logDir_ / "Penhold_2026-02-01.log";
    EXPECT_THAT(todayText(), HasSubstr("[2026-01-31 23:59:59.900] [ERROR] before midnight\r\n"));
    EXPECT_THAT(todayText(), Not(HasSubstr("after midnight")));
    EXPECT_EQ(readFile(next), "[2026-02-01 00:00:00.100] [ERROR] after midnight\r\n");
    EXPECT_EQ(FileLogger::getLogFilePath(), next.string());
    EXPECT_FALSE(fs::exists(expiring));
}

// A removed file is created again on the next line and holds only that line, not the earlier
// startup lines.
TEST_F(FileLoggerTest, FileDeletedByAnotherProcessIsCreatedAgain) {
    start();
    fs::remove(today());
    logMessage("after delete", Error);
    EXPECT_EQ(todayText(), lineFor("after delete"));
}

TEST_F(FileLoggerTest, VanishedFolderOnlyProducesDebugOutput) {
    start();
    fs::remove_all(logDir_);
    ::testing::internal::CaptureStdout();
    EXPECT_NO_THROW(logMessage("nowhere to go", Error));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("[Penhold] nowhere to go\n"));
    // With the folder gone, the line still reaches standard output; the open failure is reported
    // there with a numbered message and the formatted error code, and nothing throws.
    EXPECT_THAT(out, HasSubstr("[Penhold] [8002] Failed to open log file " + today().string() +
                               ": 0x00000002\n"));
}

// A file in place of the state folder keeps the log folder from being created: initialize returns
// false, later lines reach only standard output, and no daily file appears.
TEST_F(FileLoggerTest, UnusableFolderFailsInitialisationQuietly) {
    writeFile(dir_.path() / "state", "a file where the folder should be");
    storeLevel(registry::Hive::CurrentUser, "DEBUG");
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(FileLogger::initialize());
    EXPECT_NO_THROW(logMessage("dropped", Error));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("[Penhold] Failed to open log file: " + today().string() + "\n"));
    EXPECT_THAT(out, HasSubstr("[Penhold] dropped\n"));
    EXPECT_FALSE(fs::exists(today()));
}

// A full disk, played by a file size limit in a child process: the line that crosses the limit
// is written short, the next one not at all; both are reported, neither reaches the caller.
TEST_F(FileLoggerTest, FullDiskIsReportedAsWriteFault) {
    start();
    const fs::path out = dir_.path() / "child-stdout";
    std::fflush(stdout);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        // Ignoring SIGXFSZ makes writes past the limit fail instead of killing the child.
        std::signal(SIGXFSZ, SIG_IGN);
        // The limit is 10 bytes above the current size, so the first line, longer than that, is
        // written only in part, and the second finds no room at all.
        const rlimit limit{static_cast<rlim_t>(fs::file_size(today()) + 10),
                           static_cast<rlim_t>(fs::file_size(today()) + 10)};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        logMessage("crosses the limit", Error);
        logMessage("beyond the limit", Error);
        std::fflush(stdout);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The child must exit normally with 0, which shows that neither write failure escaped
    // logMessage.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string text = readFile(out);
    EXPECT_THAT(text, HasSubstr("[Penhold] [8003] Failed to write log file: 0x0000001D\n"));
    EXPECT_THAT(text, HasSubstr("[Penhold] [8003] Failed to write log file: 0x000000DF\n"));
}

// Standard output redirected to a file: each line is there as soon as it is written, even when
// the program is stopped without a chance to flush.
TEST(StandardOutput, LinesReachARedirectedFileOneByOne) {
    // The probe program, named at build time by STDOUT_PROBE, runs with its standard output sent
    // to a file.
    testing::TempDir dir;
    const fs::path out = dir.path() / "stdout";
    std::fflush(stdout);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::execl(STDOUT_PROBE, STDOUT_PROBE, nullptr);
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The probe must end by a signal, so a line still held in a buffer would never reach the file.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the probe did not run: " << status;
    EXPECT_EQ(readFile(out), "[Penhold] probe line\n");
}

// Threads of two processes append to one file: every line arrives whole.
TEST_F(FileLoggerTest, ConcurrentWritersNeverInterleaveWithinALine) {
    start("ERROR");
    constexpr int kThreads = 4;
    constexpr int kLines = 300;
    // 120 padding bytes make each line long, so a split or mixed write would show as a broken
    // line.
    const std::string padding(120, 'p');
    auto writeAll = [&](const char* who) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kLines; ++i) {
                    logMessage(std::string(who) + "-" + std::to_string(t) + "-" +
                                   std::to_string(i) + " " + padding,
                               Error);
                }
            });
        }
        for (auto& th : threads) {
            th.join();
        }
    };
    ::testing::internal::CaptureStdout();  // keep the debug output out of the test log
    // Flushed before fork so nothing already buffered is written by both processes.
    std::fflush(stdout);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        writeAll("child");
        ::_exit(0);
    }
    writeAll("parent");
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const std::string text = todayText();
    // Every line must match the whole format; the DEBUG lines are the startup lines.
    const std::regex line(R"(\[2026-01-31 14:05:09\.042\] \[(ERROR|DEBUG)\] [^\r\n]*)");
    std::set<std::string> seen;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        const std::string l = text.substr(start, end - start);
        ASSERT_TRUE(std::regex_match(l, line)) << l;
        // A line holding the padding must end with it; any other bytes spliced in would break
        // that.
        if (l.find(padding) != std::string::npos) {
            EXPECT_TRUE(l.ends_with(" " + padding)) << l;
            seen.insert(l);
        }
        start = end + 2;
    }
    // 2 × 4 × 300 = 2400 distinct lines: four threads in each process wrote 300 each, and none was
    // lost or merged.
    EXPECT_EQ(seen.size(), 2u * kThreads * kLines);
}

// Codes print as 0x with eight zero-padded upper-case hex digits, keeping all 32 bits even when
// the high bit is set.
TEST(FormatErrorCode, EightUpperCaseHexDigits) {
    const std::pair<std::uint32_t, const char*> cases[] = {{0, "0x00000000"},
                                                           {5, "0x00000005"},
                                                           {0x1D, "0x0000001D"},
                                                           {0xDEADBEEF, "0xDEADBEEF"},
                                                           {0x8010001D, "0x8010001D"}};
    for (const auto& [code, text] : cases) {
        EXPECT_EQ(formatErrorCode(code), text);
    }
}

// Values outside the three levels, above or below, give UNKNOWN rather than failing.
TEST(LogLevelText, NamesAndUnknown) {
    EXPECT_STREQ(logLevelText(Error), "ERROR");
    EXPECT_STREQ(logLevelText(Warning), "WARNING");
    EXPECT_STREQ(logLevelText(Debug), "DEBUG");
    EXPECT_STREQ(logLevelText(3), "UNKNOWN");
    EXPECT_STREQ(logLevelText(-1), "UNKNOWN");
}

TEST(FileLoggerFresh, NoPathBeforeTheFirstFile) {
    // The threadsafe style runs the test again in a fresh copy of the binary, so the logger in the
    // child has never been initialised by an earlier test.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            logMessage("not initialised", Error);
            std::exit(FileLogger::getLogFilePath().empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ovik::pcsign
