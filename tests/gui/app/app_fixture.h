#pragma once
// Runs the real application object inside the GUI harness: its OnInit, its main loop and OnExit,
// with the program's folders moved to a private temporary tree. The flows can be replaced per test
// (that is where the later flows plug in).
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/log.h>
#include <wx/timer.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>

#include "app/my_app.h"
#include "config/file_logger.h"
#include "core/app_state.h"
#include "gui_harness.h"
#include "tests/support/temp_dir.h"
#include "vcard/vreader_client.h"

namespace ovik::pcsign::apptest {

namespace fs = std::filesystem;

// The folders are process-wide because the settings store and the listener are: set once.
inline const fs::path& testRoot() {
    static const testing::TempDir folder("gui_app");
    static const fs::path root = [] {
        const fs::path& p = folder.path();
        for (const char* sub : {"config", "machine", "log", "certstore", "work"}) {
            fs::create_directories(p / sub);
        }
        setenv("SCRIVO_RUNTIME_DIR", (p / "run").c_str(), 1);
        setenv("SCRIVO_CONFIG_DIR", (p / "config").c_str(), 1);
        setenv("SCRIVO_MACHINE_CONFIG_DIR", (p / "machine").c_str(), 1);
        setenv("SCRIVO_LOG_DIR", (p / "log").c_str(), 1);
        setenv("SCRIVO_CERTSTORE_DIR", (p / "certstore").c_str(), 1);
        setenv("SCRIVO_PKCS11_MODULE", (p / "no-module.so").c_str(), 1);
        setenv("SCRIVO_BACKEND_HOST", "127.0.0.1:9", 1);
        setenv("SCRIVO_VERSIONS_HOST", "127.0.0.1:9", 1);
        return p;
    }();
    return root;
}

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class TestApp : public MyApp {
  public:
    std::function<void(bool)> retrieve;
    std::function<void()> account;
    std::function<void(const BulkSignData&)> sign;

  protected:
    void runRetrieveFlow(bool fromPipe) override {
        retrieve ? retrieve(fromPipe) : MyApp::runRetrieveFlow(fromPipe);
    }
    void runAccountFlow() override { account ? account() : MyApp::runAccountFlow(); }
    void runSigningFlow(const BulkSignData& work) override {
        sign ? sign(work) : MyApp::runSigningFlow(work);
    }
};

// Standard output of the process while it lives (debugOutput and logMessage echo there).
class StdoutCapture {
  public:
    StdoutCapture() : path_(testRoot() / "stdout.txt") {
        std::fflush(stdout);
        saved_ = dup(1);
        FILE* f = std::fopen(path_.c_str(), "w");
        dup2(fileno(f), 1);
        std::fclose(f);
    }
    ~StdoutCapture() { stop(); }
    std::string stop() {
        if (saved_ >= 0) {
            std::fflush(stdout);
            std::cout.flush();
            dup2(saved_, 1);
            close(saved_);
            saved_ = -1;
            text_ = readFile(path_);
        }
        return text_;
    }

  private:
    fs::path path_;
    int saved_ = -1;
    std::string text_;
};

class AppFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        testRoot();
        // No virtual reader service runs here: one attempt per eject instead of 30.
        VirtualReaderOptions once;
        once.attempts = 1;
        virtualReaderClient().setOptions(once);
        // Log records compare by their text alone.
        wxLog::DisableTimestamp();
        harness_ = wxApp::GetInstance();
        app_ = new TestApp;
        wxApp::SetInstance(app_);
        app_->SetAppName("scrivo");
    }
    void TearDown() override {
        if (initialised_ && !exited_) {
            // The test failed midway: take the program down the normal way.
            wxQueueEvent(app_, new wxCommandEvent(wxEVT_MENU, wxID_EXIT));
            runLoop(5000);
            app_->OnExit();
        }
        gui_test::settle();
        delete app_;
        wxApp::SetInstance(harness_);
    }

    bool init() {
        initialised_ = app_->OnInit();
        return initialised_;
    }

    // Runs the application's main loop with `script` as its first queued call, until the program
    // leaves the loop (through the exit command) or timeoutMs passes; then OnExit. Returns whether
    // the program left the loop by itself.
    bool run(std::function<void()> script, int timeoutMs = 10000) {
        app_->CallAfter(std::move(script));
        const bool left = runLoop(timeoutMs);
        app_->OnExit();
        exited_ = true;
        return left;
    }

    // Queues the exit command as the tray's "Restart" does.
    void queueExit() { wxQueueEvent(app_, new wxCommandEvent(wxEVT_MENU, wxID_EXIT)); }

    std::string logFile() const { return readFile(FileLogger::getLogFilePath()); }

    TestApp* app_ = nullptr;

  private:
    bool runLoop(int timeoutMs) {
        bool timedOut = false;
        wxTimer guard;
        guard.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            timedOut = true;
            // End whatever modal loop is stuck, then the main loop.
            for (wxWindow* w : wxTopLevelWindows) {
                if (auto* d = dynamic_cast<wxDialog*>(w); d && d->IsModal()) {
                    d->EndModal(wxID_CANCEL);
                }
            }
            app_->ExitMainLoop();
        });
        guard.StartOnce(timeoutMs);
        app_->OnRun();
        guard.Stop();
        return !timedOut;
    }

    wxAppConsole* harness_ = nullptr;
    bool initialised_ = false;
    bool exited_ = false;
};

}  // namespace ovik::pcsign::apptest
