// scrivo-plugin-sim: the PDF reader's sandboxed signing plug-in as far as the broker sees it.
//   scrivo-plugin-sim BROKER [--window] [--hwnd N] [--requests N]
// Starts BROKER with " --ipc=<channel> --proc=<own pid>", connects to the channel, asks for a
// channel of its own (message 3), sends the certificate request (message 6) with the window handle
// on it N times (default 1), closes the channels and waits for the broker to end. Prints one line
// per step; exits 0 when the channel came and every request was answered, 1 otherwise.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "broker/channel_format.h"

#ifdef _WIN32
#include <windows.h>

#include <future>
#else
#include <X11/Xlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "broker/posix/channel_socket.h"
#include "broker/posix/framed_socket.h"
#endif

using namespace ovik::pcsign::broker;
using namespace std::chrono_literals;

namespace {

constexpr auto kPatience = 30s;

// Draws two 32-bit values from std::random_device and prints each as eight hex digits, so every
// run gets its own channel name of the prefix plus sixteen hex characters.
std::string channelName() {
    std::random_device random;
    char name[64];
    std::snprintf(name, sizeof(name), "scrivo-plugin-%08x%08x", random(), random());
    return name;
}

#ifdef _WIN32

// Owns one pipe handle and closes it on destruction; frames go out through encodeFrame and come in
// through a FrameDecoder that keeps any bytes left over between calls.
class Link {
  public:
    explicit Link(HANDLE h) : h_(h) {}
    ~Link() { ::CloseHandle(h_); }
    // Fails when encodeFrame yields an empty frame, when WriteFile fails, or when fewer bytes were
    // written than the frame holds.
    bool send(const Message& m) {
        std::string frame = encodeFrame(m);
        DWORD written = 0;
        return !frame.empty() &&
               ::WriteFile(h_, frame.data(), static_cast<DWORD>(frame.size()), &written, nullptr) &&
               written == frame.size();
    }
    // Frames already buffered in the decoder are returned before the pipe is read again; a
    // malformed frame, a failed read or a zero-byte read (the other end closed) all end with no
    // message.
    std::optional<Message> receive() {
        for (;;) {
            FrameDecoder::Result r = decoder_.next();
            if (r.outcome == FrameDecoder::Outcome::Message) {
                return std::move(r.message);
            }
            if (r.outcome == FrameDecoder::Outcome::Malformed) {
                return std::nullopt;
            }
            char buffer[4096];
            DWORD got = 0;
            // No more than the decoder takes (it holds one frame at most).
            const auto want = static_cast<DWORD>(std::min(sizeof(buffer), decoder_.room()));
            if (!::ReadFile(h_, buffer, want, &got, nullptr) || got == 0) {
                return std::nullopt;
            }
            decoder_.feed(std::string_view(buffer, got));
        }
    }
    // The channel a reply handed over: a handle the broker put into this process.
    std::unique_ptr<Link> channelOf(const Message& reply) {
        // The reply's first channel argument carries a handle value; zero or a missing argument
        // means no channel was handed over.
        const ChannelArg* c = reply.channel(0);
        if (!c || c->value == 0) {
            return nullptr;
        }
        // The new Link owns the handle from here and closes it when destroyed.
        return std::make_unique<Link>(
            reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(c->value)));
    }

  private:
    HANDLE h_;
    FrameDecoder decoder_;
};

// Holds the broker's process handle; the thread handle from CreateProcessW is closed at once
// because nothing here waits on the thread.
class Broker {
  public:
    bool start(const std::string& program, const std::string& channel) {
        std::wstring app(program.begin(), program.end());
        // The program path is quoted so a path with spaces stays one argument; cmd is passed as a
        // writable buffer, which CreateProcessW needs.
        std::string line = "\"" + program + "\" --ipc=" + channel +
                           " --proc=" + std::to_string(::GetCurrentProcessId());
        std::wstring cmd(line.begin(), line.end());
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi{};
        if (!::CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &si, &pi)) {
            return false;
        }
        ::CloseHandle(pi.hThread);
        process_ = pi.hProcess;
        pid_ = pi.dwProcessId;
        return true;
    }
    unsigned long pid() const { return pid_; }
    // Returns nullopt while the process still runs after the wait; otherwise it returns the exit
    // code, truncated to int.
    std::optional<int> exitCode(std::chrono::milliseconds wait) {
        if (::WaitForSingleObject(process_, static_cast<DWORD>(wait.count())) != WAIT_OBJECT_0) {
            return std::nullopt;
        }
        DWORD code = 0;
        ::GetExitCodeProcess(process_, &code);
        return static_cast<int>(code);
    }
    // The pipe exists only once the broker has created it, so opening is retried until kPatience
    // runs out; each failed try waits 10ms on the broker instead of sleeping.
    std::unique_ptr<Link> connect(const std::string& channel) {
        std::string name = "\\\\.\\pipe\\" + channel;
        std::wstring wide(name.begin(), name.end());
        auto until = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < until) {
            HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
            if (h != INVALID_HANDLE_VALUE) {
                return std::make_unique<Link>(h);
            }
            // Any exit ends the loop, even with code 0, since the test is whether the optional
            // holds a value.
            if (exitCode(10ms)) {
                return nullptr;
            }
        }
        return nullptr;
    }
    // A broker still running when the simulation ends is terminated with code 9 so it does not
    // outlive the run.
    ~Broker() {
        if (process_) {
            if (!exitCode(0ms)) {
                ::TerminateProcess(process_, 9);
            }
            ::CloseHandle(process_);
        }
    }

  private:
    HANDLE process_ = nullptr;
    unsigned long pid_ = 0;
};

// A top-level window of the stand-in's own, as the PDF reader has one, on a thread that dispatches
// its messages: a box owned by it talks to it while the main thread waits for the broker.
std::uint64_t makeWindow() {
    // The promise hands the window handle from the window thread to the caller, and get() blocks
    // until the window was created.
    std::promise<HWND> created;
    auto window = created.get_future();
    // The detached thread pumps messages for the rest of the process, so a box owned by this
    // window keeps working while main waits; if creation fails, w is null, the loop is skipped and
    // 0 is returned.
    std::thread([&created] {
        HWND w = ::CreateWindowExW(0, L"STATIC", L"PDF reader (plug-in stand-in)",
                                   WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 480, 320, nullptr,
                                   nullptr, ::GetModuleHandleW(nullptr), nullptr);
        created.set_value(w);
        MSG msg;
        while (w && ::GetMessageW(&msg, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }).detach();
    return reinterpret_cast<std::uintptr_t>(window.get());
}

#else

// Wraps a FramedSocket, which both decodes frames and receives descriptors that travel alongside a
// message.
class Link {
  public:
    explicit Link(UniqueFd fd) : socket_(std::move(fd)) {}
    bool send(const Message& m) { return socket_.send(m); }
    std::optional<Message> receive() {
        for (;;) {
            FrameDecoder::Result r = socket_.next();
            if (r.outcome == FrameDecoder::Outcome::Message) {
                return std::move(r.message);
            }
            // Anything readSome reports other than Data, such as the peer closing, ends the wait
            // with no message.
            if (r.outcome == FrameDecoder::Outcome::Malformed ||
                socket_.readSome() != FramedSocket::Read::Data) {
                return std::nullopt;
            }
        }
    }
    // The channel a reply handed over: the descriptor that came with it.
    std::unique_ptr<Link> channelOf(const Message& reply) {
        // A reply with a channel argument is expected to carry a descriptor; if none came with it,
        // no Link is made.
        if (!reply.channel(0)) {
            return nullptr;
        }
        auto fd = socket_.takeDescriptor();
        return fd ? std::make_unique<Link>(std::move(*fd)) : nullptr;
    }

  private:
    FramedSocket socket_;
};

class Broker {
  public:
    // The argument strings are built before fork so the child only calls execv; if execv fails,
    // the child exits with 127, which exitCode later reports.
    bool start(const std::string& program, const std::string& channel) {
        std::string ipc = "--ipc=" + channel;
        std::string proc = "--proc=" + std::to_string(::getpid());
        pid_ = ::fork();
        if (pid_ == 0) {
            char* argv[] = {const_cast<char*>(program.c_str()), ipc.data(), proc.data(), nullptr};
            ::execv(program.c_str(), argv);
            ::_exit(127);
        }
        // fork returns -1 on failure, which start reports as false.
        return pid_ > 0;
    }
    unsigned long pid() const { return static_cast<unsigned long>(pid_); }
    // waitpid can reap the child only once, so the first result is cached in code_ and returned by
    // every later call; until then it polls every 5ms until the wait runs out.
    std::optional<int> exitCode(std::chrono::milliseconds wait) {
        if (code_) {
            return code_;
        }
        auto until = std::chrono::steady_clock::now() + wait;
        for (;;) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // A child ended by a signal reports 128 plus the signal number, e.g. 137 after
                // SIGKILL.
                code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return code_;
            }
            if (std::chrono::steady_clock::now() >= until) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(5ms);
        }
    }
    std::unique_ptr<Link> connect(const std::string& channel) {
        auto until = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < until) {
            // connectChannel yields an empty descriptor until the broker listens, so the loop
            // retries, stopping early if the broker has already exited.
            if (UniqueFd fd = connectChannel(channel)) {
                return std::make_unique<Link>(std::move(fd));
            }
            if (exitCode(10ms)) {
                return nullptr;
            }
        }
        return nullptr;
    }
    // After SIGKILL the child is reaped with a bounded wait so no zombie is left behind.
    ~Broker() {
        if (pid_ > 0 && !exitCode(0ms)) {
            ::kill(pid_, SIGKILL);
            exitCode(kPatience);
        }
    }

  private:
    pid_t pid_ = -1;
    std::optional<int> code_;
};

// Stays open for the whole run, since closing the connection would destroy the window whose id was
// sent to the broker.
Display* display = nullptr;

// Returns the X window id as the handle sent with each request, or 0 when no display can be
// opened.
std::uint64_t makeWindow() {
    display = XOpenDisplay(nullptr);
    if (!display) {
        return 0;
    }
    int screen = DefaultScreen(display);
    Window w = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 480, 320, 0,
                                   BlackPixel(display, screen), WhitePixel(display, screen));
    XStoreName(display, w, "PDF reader (plug-in stand-in)");
    XMapWindow(display, w);
    // Flushes and waits for the server so the window exists before its id reaches the broker.
    XSync(display, False);
    return w;
}

#endif

// Exit code 2 keeps bad usage apart from a failed run, which exits 1.
int usage() {
    std::fprintf(stderr, "usage: scrivo-plugin-sim BROKER [--window] [--hwnd N] [--requests N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return usage();
    }
    std::string program = argv[1];
    std::uint64_t window = 0;
    int requests = 1;
    // Options are taken in order, so a later --window or --hwnd replaces the handle set by an
    // earlier one.
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--window") {
            window = makeWindow();
            if (window == 0) {
                std::printf("no window: there is no display\n");
            }
        } else if (a == "--hwnd" && i + 1 < argc) {
            // Base 0 accepts decimal, 0x-prefixed hex and 0-prefixed octal handle values.
            window = std::strtoull(argv[++i], nullptr, 0);
        } else if (a == "--requests" && i + 1 < argc) {
            // A non-numeric count gives 0, so no request is sent and the run can still succeed.
            requests = std::atoi(argv[++i]);
        } else {
            return usage();
        }
    }
    // Line buffering makes each step's line appear at once even when stdout is a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (window) {
        std::printf("window 0x%llx\n", static_cast<unsigned long long>(window));
    }

    std::string channel = channelName();
    Broker broker;
    if (!broker.start(program, channel)) {
        std::printf("broker did not start\n");
        return 1;
    }
    std::printf("broker started: pid %lu, channel %s\n", broker.pid(), channel.c_str());
    bool ok = true;
    {
        // Both links live only inside this block, so their channels close before the broker's exit
        // is awaited.
        std::unique_ptr<Link> main = broker.connect(channel);
        if (!main) {
            std::printf("channel: no connection\n");
            ok = false;
        }
        std::unique_ptr<Link> own;
        if (main) {
            std::optional<Message> reply;
            // Message 3 goes out with no arguments; a send failure leaves reply empty.
            if (main->send(Message{3, Kind::Request, {}})) {
                reply = main->receive();
            }
            // Only a Reply with id 3 may carry the own channel; any other answer counts as not
            // received.
            if (reply && reply->id == 3 && reply->kind == Kind::Reply) {
                own = main->channelOf(*reply);
            }
            std::printf("own channel: %s\n", own ? "received" : "not received");
            ok = ok && own;
        }
        // Runs only when the own channel arrived, and stops at the first request without a reply.
        for (int i = 1; own && i <= requests; ++i) {
            // Arguments are the window handle (0 when none was set) and the text "Sign".
            Message request{6, Kind::Request, {window, std::string("Sign")}};
            std::optional<Message> reply;
            if (own->send(request)) {
                reply = own->receive();
            }
            // A reply counts when it has id 6 and text as its first argument; its kind is not
            // checked here.
            const std::string* text = reply ? reply->bytes(0) : nullptr;
            if (reply && reply->id == 6 && text) {
                std::printf("request %d: reply \"%s\"\n", i, text->c_str());
            } else {
                std::printf("request %d: no reply\n", i);
                ok = false;
                break;
            }
        }
    }
    // Both channels are closed now: the broker's channel has ended.
    if (auto code = broker.exitCode(kPatience)) {
        std::printf("broker exit %d\n", *code);
    } else {
        // The broker did not end within kPatience; the Broker destructor then kills it.
        std::printf("broker still running\n");
        ok = false;
    }
    return ok ? 0 : 1;
}
