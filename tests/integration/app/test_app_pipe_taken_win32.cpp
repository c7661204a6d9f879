// scrivo's start when another process holds its machine-wide pipe name. Windows then refuses the
// creation of the first instance; wine never does (it lets a second server create a "first"
// instance of a held name), so the refusal Windows gives is injected into the creation of that one
// name, and everything after it is the program's own: the listener, the report, the log file and
// the signing tool's client.
#include <windows.h>
// (needs windows.h above)
#include <gtest/gtest.h>
#include <wx/init.h>
#include <wx/log.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_pipe_failures.h"
#include "client/scrivo_client.h"
#include "config/file_logger.h"
#include "ipc/listener_service.h"
#include "platform/pipe.h"
#include "platform/win32/pipe_trust.h"
#include "tests/integration/ipc/fake_app.h"
#include "tests/support/temp_dir.h"

namespace ovik::pcsign {
namespace {

using namespace std::chrono_literals;

const std::string kTold =
    "Another program holds the connection through which signing tools reach scrivo. Some signing "
    "tools may not reach scrivo until that program ends. Sign out and in again if this persists.";

// What would reach the user: the program's log target shows each error in a box.
class ErrorsToTheUser : public wxLog {
  public:
    ErrorsToTheUser() : previous_(wxLog::SetActiveTarget(this)) {}
    ~ErrorsToTheUser() override { wxLog::SetActiveTarget(previous_); }
    std::vector<std::string> errors;

  protected:
    void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo&) override {
        if (level == wxLOG_Error) {
            errors.push_back(message.utf8_string());
        }
    }

  private:
    wxLog* previous_;
};

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The log's lines about the name NAME, each ending in what the log says of it.
std::vector<std::string> linesAbout(const std::string& log, const std::string& name) {
    const std::string about = "The application pipe " + name + " is not served: CreateNamedPipe ";
    std::vector<std::string> found;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (const auto at = line.find(about); at != std::string::npos) {
            found.push_back(line.substr(at + about.size()));
        }
    }
    return found;
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

const std::string kHeld = "(another process holds the name)";

class AppPipeTaken : public ::testing::Test {
  protected:
    void SetUp() override {
        ::_wputenv_s(L"SCRIVO_LOG_DIR", logs_.path().wstring().c_str());
        FileLogger::shutdown();
        ASSERT_TRUE(FileLogger::initialize());
    }
    void TearDown() override {
        platform::win32::overridePipeCreationForTesting(nullptr);
        FileLogger::shutdown();
        ::_wputenv_s(L"SCRIVO_LOG_DIR", L"");
    }

    wxInitializer toolkit_;
    testing::TempDir logs_{"logs"};
};

TEST_F(AppPipeTaken, LoggedToldOnceAndTheSessionsNameServed) {
    struct Case {
        const char* what;
        DWORD refusal;
        bool sessionNameRefused;
    } cases[] = {
        {"access denied, as Windows answers a held name", ERROR_ACCESS_DENIED, false},
        {"pipe busy", ERROR_PIPE_BUSY, false},
        {"both names held", ERROR_ACCESS_DENIED, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(toolkit_.IsOk());
        const std::string plain = testing::uniqueName("app");
        const std::vector<std::string> names = platform::sessionPipeNames(plain);
        ASSERT_EQ(names.size(), 2u);
        platform::win32::overridePipeCreationForTesting([&](std::string_view name) -> DWORD {
            return name == plain || (c.sessionNameRefused && name == names[0]) ? c.refusal : 0;
        });

        state::StateMachine machine;
        testsupport::FakeApp app{machine};
        ListenerOptions options;
        options.appPipe = plain;
        options.readerSignPipe = testing::uniqueName("reader");
        ListenerService listener(machine, app, options);
        listener.start();
        std::vector<std::string> errors;
        {
            ErrorsToTheUser user;
            reportAppPipeFailures(listener.appPipeFailures());
            wxLog::FlushActive();
            errors = user.errors;
        }
        EXPECT_EQ(errors, std::vector<std::string>{kTold}) << "told once";

        const std::string log = readAll(FileLogger::getLogFilePath());
        const auto plainLines = linesAbout(log, plain);
        ASSERT_EQ(plainLines.size(), 1u) << log;
        EXPECT_TRUE(endsWith(plainLines[0], kHeld)) << plainLines[0];
        const auto sessionLines = linesAbout(log, names[0]);
        ASSERT_EQ(sessionLines.size(), c.sessionNameRefused ? 1u : 0u) << log;
        if (c.sessionNameRefused) {
            EXPECT_TRUE(endsWith(sessionLines[0], kHeld)) << sessionLines[0];
        }

        // A signing tool reaches scrivo through the session's name, and nothing of scrivo's is
        // under the held one.
        client::Options toScrivo;
        toScrivo.pipeName = plain;
        toScrivo.busyWait = 30s;
        const client::Result answer = client::retrieveSignCertificate(0, toScrivo);
        EXPECT_EQ(listener.servingAppPipe(), !c.sessionNameRefused);
        if (c.sessionNameRefused) {
            EXPECT_EQ(answer.delivery, client::Delivery::Unreachable);
        } else {
            EXPECT_EQ(answer.delivery, client::Delivery::Replied);
            EXPECT_EQ(answer.code, OK);
            EXPECT_EQ(app.flowsStarted.load(), 1);
        }
        EXPECT_FALSE(platform::pipeExists(plain));
        listener.stop();
    }
}

// A name that failed for any other reason is logged, but nobody holds it: the user is not told.
TEST_F(AppPipeTaken, AnotherFailureIsLoggedOnly) {
    ASSERT_TRUE(toolkit_.IsOk());
    const std::string plain = testing::uniqueName("app");
    platform::win32::overridePipeCreationForTesting([&](std::string_view name) -> DWORD {
        return name == plain ? ERROR_INVALID_PARAMETER : 0;
    });
    state::StateMachine machine;
    testsupport::FakeApp app{machine};
    ListenerOptions options;
    options.appPipe = plain;
    options.readerSignPipe = testing::uniqueName("reader");
    ListenerService listener(machine, app, options);
    listener.start();
    ErrorsToTheUser user;
    reportAppPipeFailures(listener.appPipeFailures());
    wxLog::FlushActive();
    EXPECT_TRUE(user.errors.empty());
    const auto lines = linesAbout(readAll(FileLogger::getLogFilePath()), plain);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_FALSE(endsWith(lines[0], kHeld)) << lines[0];
    listener.stop();
}

}  // namespace
}  // namespace ovik::pcsign
