// scrivoBroker.exe with the real PenholdClient.dll under wine, with this test as the plug-in (its
// parent) and a stand-in of scrivo on the application pipe that records the requests it receives.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "broker/channel_format.h"
#include "broker/services.h"
#include "code.pb.h"
#include "platform/pipe.h"
#include "tests/integration/broker/win32_fake_scrivo.h"
#include "tests/integration/broker/win32_window_shot.h"
#include "tests/support/eventually.h"

using namespace ovik::pcsign;
using namespace ovik::pcsign::broker;
using namespace std::chrono_literals;
using FakeScrivo = testsupport::Win32FakeScrivo;

namespace {

constexpr DWORD kPatienceMs = 30000;

class Program {
  public:
    explicit Program(const std::string& commandLine) {
        std::wstring cmd(commandLine.begin(), commandLine.end());
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi{};
        if (::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                             &pi)) {
            ::CloseHandle(pi.hThread);
            process_ = pi.hProcess;
            pid_ = pi.dwProcessId;
        }
    }
    ~Program() {
        if (process_) {
            if (!exitCode(0)) {
                ::TerminateProcess(process_, 9);
                ::WaitForSingleObject(process_, kPatienceMs);
            }
            ::CloseHandle(process_);
        }
    }
    DWORD pid() const { return pid_; }
    std::optional<int> exitCode(DWORD waitMs = kPatienceMs) {
        if (!process_ || ::WaitForSingleObject(process_, waitMs) != WAIT_OBJECT_0) {
            return std::nullopt;
        }
        DWORD code = 0;
        ::GetExitCodeProcess(process_, &code);
        return static_cast<int>(code);
    }
    void kill() { ::TerminateProcess(process_, 9); }

  private:
    HANDLE process_ = nullptr;
    DWORD pid_ = 0;
};

std::string brokerLine(const std::string& channel, DWORD parent) {
    return std::string("\"") + BROKER_EXE + "\" --ipc=" + channel +
           " --proc=" + std::to_string(parent);
}

// The plug-in's end of a channel (synchronous I/O, as a plug-in may well do).
class Plugin {
  public:
    explicit Plugin(HANDLE h) : h_(h) {}
    ~Plugin() { ::CloseHandle(h_); }
    static std::unique_ptr<Plugin> connect(const std::string& channel, Program& broker) {
        std::string name = "\\\\.\\pipe\\" + channel;
        std::wstring wide(name.begin(), name.end());
        for (int i = 0; i < 3000 && !broker.exitCode(0); ++i) {
            HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
            if (h != INVALID_HANDLE_VALUE) {
                return std::make_unique<Plugin>(h);
            }
            ::Sleep(10);
        }
        return nullptr;
    }
    bool sendRaw(const std::string& bytes) {
        DWORD n = 0;
        return ::WriteFile(h_, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) &&
               n == bytes.size();
    }
    std::optional<Message> receive() {
        for (;;) {
            auto r = decoder_.next();
            if (r.outcome == FrameDecoder::Outcome::Message) {
                return r.message;
            }
            char buffer[4096];
            DWORD n = 0;
            const auto want = static_cast<DWORD>(std::min(sizeof(buffer), decoder_.room()));
            if (r.outcome == FrameDecoder::Outcome::Malformed ||
                !::ReadFile(h_, buffer, want, &n, nullptr) || n == 0) {
                return std::nullopt;
            }
            decoder_.feed(std::string_view(buffer, n));
        }
    }
    std::unique_ptr<Plugin> ownChannel() {
        if (!sendRaw(encodeFrame({kGetHandleToPluginChannelId, Kind::Request, {}}))) {
            return nullptr;
        }
        auto reply = receive();
        if (!reply || reply->id != 3 || !reply->channel(0) || reply->channel(0)->value == 0) {
            return nullptr;
        }
        return std::make_unique<Plugin>(
            reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(reply->channel(0)->value)));
    }
    std::optional<Message> request(std::uint64_t window) {
        if (!sendRaw(encodeFrame({kDisplayMessageId, Kind::Request, {window, std::string("x")}}))) {
            return std::nullopt;
        }
        return receive();
    }

  private:
    HANDLE h_;
    FrameDecoder decoder_;
};

std::string uniqueChannel() {
    static int n = 0;
    return "scrivo-broker-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
           std::to_string(++n);
}

// Nobody serves NAME: the name is free to be claimed.
bool nameIsFree(const std::string& name) {
    auto server = platform::createPipeServer(name);
    return server != nullptr;
}

// The channel's one instance is connected: another client would have to wait.
bool channelHeldByAClient(const std::string& channel) {
    const std::string name = "\\\\.\\pipe\\" + channel;
    const std::wstring wide(name.begin(), name.end());
    return !::WaitNamedPipeW(wide.c_str(), 1) && ::GetLastError() == ERROR_SEM_TIMEOUT;
}

TEST(BrokerWin32, StartUpFailuresEndWithOneAndClaimNoNameButThePlugins) {
    const std::string self = std::to_string(::GetCurrentProcessId());
    const std::string exe = std::string("\"") + BROKER_EXE + "\"";
    DWORD session = 0;
    ASSERT_TRUE(::ProcessIdToSessionId(::GetCurrentProcessId(), &session));
    const std::string sessionName = "scrivoapp-" + std::to_string(session);
    for (const std::string& line :
         {exe, exe + " --ipc=" + uniqueChannel(), exe + " --proc=" + self,
          exe + " --proc=" + self + " --ipc=" + uniqueChannel(), exe + " --ipc= --proc=" + self,
          exe + " --ipc=" + uniqueChannel() + " --proc=4000000000",
          // scrivo's and the virtual reader's pipes, a path, an over-long name
          exe + " --ipc=scrivoapp --proc=" + self, exe + " --ipc=SCRIVOAPP --proc=" + self,
          exe + " --ipc=" + sessionName + " --proc=" + self,
          exe + " --ipc=ovik_vreader_pipe --proc=" + self,
          exe + " --ipc=ovik_vreader_pipe2 --proc=" + self,
          exe + " --ipc=..\\scrivoapp --proc=" + self,
          exe + " --ipc=" + std::string(129, 'c') + " --proc=" + self}) {
        Program broker(line);
        EXPECT_EQ(broker.exitCode(), 1) << line;
    }
    for (const std::string& name :
         {std::string("scrivoapp"), sessionName, std::string("ovik_vreader_pipe"),
          std::string("ovik_vreader_pipe2")}) {
        EXPECT_TRUE(nameIsFree(name)) << name;
    }
}

TEST(BrokerWin32, OnlyTheParentIsServedAndGetsHandles) {
    // The broker's parent is another process than this test, which connects first.
    Program parent(std::string("\"") + SLEEPER_EXE + "\"");
    std::string channel = uniqueChannel();
    Program broker(brokerLine(channel, parent.pid()));
    auto intruder = Plugin::connect(channel, broker);
    ASSERT_TRUE(intruder);
    // It asks for a channel of its own: no handle comes, the connection is dropped.
    EXPECT_FALSE(intruder->ownChannel());
    EXPECT_FALSE(broker.exitCode(0)) << "the broker waits on for its plug-in";
    parent.kill();
    EXPECT_EQ(broker.exitCode(), 1) << "the parent ended before it connected";
}

TEST(BrokerWin32, EndsWithZeroWhenTheParentEndsWhileIdle) {
    // The parent is the plug-in: it holds the channel open and asks for nothing.
    std::string channel = uniqueChannel();
    Program parent(std::string("\"") + SLEEPER_EXE + "\" " + channel);
    Program broker(brokerLine(channel, parent.pid()));
    EXPECT_FALSE(parent.exitCode(0)) << "the parent could not open the channel";
    // Its connection is what makes the broker serve; without it the parent's end counts as a
    // failure to start (exit 1, checked above).
    ASSERT_TRUE(ovik::pcsign::testing::eventually([&] { return channelHeldByAClient(channel); }));
    EXPECT_FALSE(broker.exitCode(200));
    parent.kill();
    EXPECT_EQ(broker.exitCode(), 0);
}

TEST(BrokerWin32, CertificateRequestsReachTheApplicationPipe) {
    FakeScrivo scrivo;
    ASSERT_TRUE(scrivo.up());
    std::string channel = uniqueChannel();
    Program broker(brokerLine(channel, ::GetCurrentProcessId()));
    auto plugin = Plugin::connect(channel, broker);
    ASSERT_TRUE(plugin);
    auto own = plugin->ownChannel();
    ASSERT_TRUE(own);
    for (auto [channel, window] : {std::pair{own.get(), 0x10044ull}, {plugin.get(), 0ull}}) {
        auto reply = channel->request(window);
        ASSERT_TRUE(reply);
        ASSERT_TRUE(reply->bytes(0));
        EXPECT_EQ(*reply->bytes(0), "OK button was selected.");
    }
    EXPECT_EQ(scrivo.windows(), (std::vector<std::uint64_t>{0x10044, 0}));
    own.reset();
    plugin.reset();
    EXPECT_EQ(broker.exitCode(), 0);
}

// The plug-in's window on a thread of its own that dispatches its messages, as the reader's UI
// thread does: a box owned by it talks to it while it opens and closes.
class PluginWindow {
  public:
    PluginWindow() {
        thread_ = std::thread([this] {
            HWND w =
                ::CreateWindowExW(0, L"STATIC", L"PDF reader", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0,
                                  0, 400, 300, nullptr, nullptr, nullptr, nullptr);
            threadId_ = ::GetCurrentThreadId();
            window_ = w;
            created_ = true;
            MSG msg;
            while (w && ::GetMessageW(&msg, nullptr, 0, 0) > 0) {
                ::TranslateMessage(&msg);
                ::DispatchMessageW(&msg);
            }
            if (w) {
                ::DestroyWindow(w);
            }
        });
        while (!created_) {
            ::Sleep(1);
        }
    }
    ~PluginWindow() {
        while (window_ && !::PostThreadMessageW(threadId_, WM_QUIT, 0, 0)) {
            ::Sleep(1);
        }
        thread_.join();
    }
    HWND get() const { return window_; }

  private:
    std::atomic<bool> created_{false};
    std::atomic<HWND> window_{nullptr};
    std::atomic<DWORD> threadId_{0};
    std::thread thread_;
};

// Wine shows windows only on an X display, which scripts/test-win32 gives the wine session: run
// without one, the box cases cannot run. Anywhere else a window that cannot be made is a failure.
bool wineWithoutDisplay() {
    const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version") && !std::getenv("DISPLAY");
}

TEST(BrokerWin32Box, WithoutScrivoTheBoxIsShownOverThePluginsWindowAndTheChannelStaysOpen) {
    if (wineWithoutDisplay()) {
        GTEST_SKIP() << "wine without an X display";
    }
    PluginWindow window;
    ASSERT_TRUE(window.get()) << "the plug-in's window could not be made";
    std::filesystem::create_directories(SHOT_DIR);
    const std::string shot = std::string(SHOT_DIR) + "/wine-broker-box.bmp";
    std::filesystem::remove(shot);
    std::string channel = uniqueChannel();
    Program broker(brokerLine(channel, ::GetCurrentProcessId()));
    auto plugin = Plugin::connect(channel, broker);
    ASSERT_TRUE(plugin);
    auto own = plugin->ownChannel();
    ASSERT_TRUE(own);
    for (int request = 1; request <= 2; ++request) {
        std::atomic<bool> seen{false};
        bool shotSaved = false;
        std::wstring text;
        HWND owner = nullptr;
        // The box holds the reply back: find it, read it and press OK from another thread.
        std::thread user([&] {
            for (int i = 0; i < 3000; ++i) {
                HWND box = ::FindWindowW(L"#32770", L"scrivo plugin");
                if (box && ::IsWindowVisible(box)) {
                    wchar_t buffer[256] = {};
                    ::GetDlgItemTextW(box, 0xFFFF, buffer, 256);
                    text = buffer;
                    owner = ::GetWindow(box, GW_OWNER);
                    if (request == 1) {
                        shotSaved = testsupport::saveWindowShot(box, shot);
                    }
                    seen = true;
                    ::PostMessageW(box, WM_COMMAND, IDOK, 0);
                    return;
                }
                ::Sleep(10);
            }
        });
        auto reply = own->request(reinterpret_cast<std::uintptr_t>(window.get()));
        user.join();
        ASSERT_TRUE(seen) << "no box for request " << request;
        EXPECT_EQ(text, L"Couldn't connect to the service");
        EXPECT_EQ(owner, window.get());
        ASSERT_TRUE(reply);
        EXPECT_EQ(*reply->bytes(0), "OK button was selected.");
        if (request == 1) {
            EXPECT_TRUE(shotSaved) << "the box never showed a settled picture";
        }
    }
    EXPECT_FALSE(broker.exitCode(0));
}

// scrivo answered, with an error it has shown the user itself: the broker adds no box of its own
// (3 from the client library means "not reachable" only).
TEST(BrokerWin32Box, AnErrorAnsweredByScrivoBringsNoBox) {
    if (wineWithoutDisplay()) {
        GTEST_SKIP() << "wine without an X display";
    }
    PluginWindow window;
    ASSERT_TRUE(window.get()) << "the plug-in's window could not be made";
    FakeScrivo scrivo;
    ASSERT_TRUE(scrivo.up());
    scrivo.answerWith(INTERNAL_ERROR);
    std::string channel = uniqueChannel();
    Program broker(brokerLine(channel, ::GetCurrentProcessId()));
    auto plugin = Plugin::connect(channel, broker);
    ASSERT_TRUE(plugin);
    std::atomic<bool> answered{false};
    std::atomic<bool> seen{false};
    // A box would hold the reply back: it is looked for (and closed) until the reply is there.
    std::thread user([&] {
        while (!answered) {
            HWND box = ::FindWindowW(L"#32770", L"scrivo plugin");
            if (box) {
                seen = true;
                ::PostMessageW(box, WM_COMMAND, IDOK, 0);
            }
            ::Sleep(10);
        }
    });
    auto reply = plugin->request(reinterpret_cast<std::uintptr_t>(window.get()));
    answered = true;
    user.join();
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply->bytes(0), "OK button was selected.");
    EXPECT_FALSE(seen) << "a \"Couldn't connect\" box after scrivo's own answer";
    EXPECT_EQ(scrivo.windows().size(), 1u);
}

TEST(BrokerWin32, AnythingButAKnownRequestEndsTheLoop) {
    FakeScrivo scrivo;
    for (const std::string& bytes :
         {encodeFrame({7, Kind::Request, {}}), encodeFrame({6, Kind::Reply, {}}),
          encodeFrame({6, Kind::Request, {std::string("no window")}}),
          std::string("GET / HTTP/1.1\r\n\r\n"), std::string(64, '\xFF')}) {
        std::string channel = uniqueChannel();
        Program broker(brokerLine(channel, ::GetCurrentProcessId()));
        auto plugin = Plugin::connect(channel, broker);
        ASSERT_TRUE(plugin);
        ASSERT_TRUE(plugin->sendRaw(bytes));
        EXPECT_FALSE(plugin->receive());
        EXPECT_EQ(broker.exitCode(), 0);
    }
    EXPECT_TRUE(scrivo.windows().empty());
}

}  // namespace
