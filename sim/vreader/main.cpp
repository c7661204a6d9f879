// scrivo-vreader-sim: the virtual reader service of the tests and the demo.
//
//   scrivo-vreader-sim [--control-pipe NAME] [--sign-pipe NAME] [--command-pipe NAME|none]
//                      [--max-cards N] [--propagation-delay MS] [--sign-timeout MS]
//       Serves the reader pipes until "quit", SIGINT or SIGTERM. Prints "ready" once both pipes
//       are served, then answers each command line read from standard input (see
//       vreader_service.h) with one line. The same commands are accepted as messages on the
//       command pipe (default "ovik_vreader_sim"), one reply message each.
//
//   scrivo-vreader-sim --tell "COMMAND" [--command-pipe NAME]
//       Sends one command to a running service, prints the answer; exit status 0 for "ok".
//
// On Windows (the wine tests) it ends on "quit" or with the session; there is no SIGTERM to take.
#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "platform/pipe.h"
#include "sim/vreader/vreader_service.h"

namespace {

using ovik::pcsign::sim::VReaderOptions;
using ovik::pcsign::sim::VReaderService;
namespace platform = ovik::pcsign::platform;

std::mutex g_quitMutex;
std::condition_variable g_quitCv;
bool g_quit = false;

void requestQuit() {
    {
        std::lock_guard lock(g_quitMutex);
        g_quit = true;
    }
    g_quitCv.notify_all();
}

void printLine(const std::string& line) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int usage(const char* why) {
    std::fprintf(stderr, "scrivo-vreader-sim: %s\n", why);
    return 2;
}

bool parseMs(const char* text, std::chrono::milliseconds& out) {
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    if (!text[0] || *end || v < 0) {
        return false;
    }
    out = std::chrono::milliseconds(v);
    return true;
}

int tell(const std::string& pipe, const std::string& command, std::chrono::milliseconds wait) {
    auto connection = platform::openPipe(pipe);
    if (!connection) {
        std::fprintf(stderr, "scrivo-vreader-sim: no service on %s\n", pipe.c_str());
        return 1;
    }
    if (connection->write(command) != static_cast<long>(command.size())) {
        std::fprintf(stderr, "scrivo-vreader-sim: sending failed\n");
        return 1;
    }
    connection->setReadTimeout(wait);
    auto read = connection->read();
    if (read.status != platform::PipeReadStatus::Ok) {
        std::fprintf(stderr, "scrivo-vreader-sim: no answer\n");
        return 1;
    }
    printLine(read.message);
    return read.message.rfind("ok", 0) == 0 ? 0 : 1;
}

void serveCommands(platform::PipeServer* server, VReaderService* service) {
    while (auto connection = server->accept()) {
        // A client that stays connected must not keep the service from quitting.
        connection->setReadTimeout(std::chrono::milliseconds(200));
        for (;;) {
            auto read = connection->read();
            if (read.status == platform::PipeReadStatus::TimedOut) {
                std::lock_guard lock(g_quitMutex);
                if (g_quit) {
                    return;
                }
                continue;
            }
            if (read.status != platform::PipeReadStatus::Ok) {
                break;
            }
            bool quit = false;
            std::string answer = service->command(read.message, &quit);
            connection->write(answer);
            if (quit) {
                requestQuit();
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    VReaderOptions options;
    std::string commandPipe = "ovik_vreader_sim";
    std::string toTell;
    bool telling = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (arg == "--control-pipe" && (v = value())) {
            options.controlPipe = v;
        } else if (arg == "--sign-pipe" && (v = value())) {
            options.signPipe = v;
        } else if (arg == "--command-pipe" && (v = value())) {
            commandPipe = v;
        } else if (arg == "--max-cards" && (v = value())) {
            options.maxCards = std::atoi(v);
        } else if (arg == "--propagation-delay" && (v = value())) {
            if (!parseMs(v, options.propagationDelay)) {
                return usage("bad --propagation-delay");
            }
        } else if (arg == "--sign-timeout" && (v = value())) {
            if (!parseMs(v, options.signTimeout)) {
                return usage("bad --sign-timeout");
            }
        } else if (arg == "--tell" && (v = value())) {
            toTell = v;
            telling = true;
        } else {
            return usage(("unknown or incomplete argument " + arg).c_str());
        }
    }
    if (telling) {
        return tell(commandPipe, toTell, options.signTimeout + std::chrono::seconds(5));
    }

#ifndef _WIN32
    // SIGINT and SIGTERM are taken by one thread with sigwait; every other thread blocks them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
#endif

    VReaderService service(options);
    std::string reason;
    if (!service.start(&reason)) {
        printLine("error " + reason);
        return 1;
    }
    std::unique_ptr<platform::PipeServer> commands;
    std::thread commandThread;
    if (commandPipe != "none") {
        commands = platform::createPipeServer(commandPipe);
        if (!commands) {
            printLine("error cannot serve " + commandPipe);
            return 1;
        }
        commandThread = std::thread(serveCommands, commands.get(), &service);
    }
#ifndef _WIN32
    std::thread([signals] {
        int sig = 0;
        sigwait(&signals, &sig);
        requestQuit();
    }).detach();
#endif
    printLine("ready");

    // Standard input may be closed at once (a background service); serving goes on until told to
    // quit.
    std::thread([&service] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line.empty()) {
                continue;
            }
            bool quit = false;
            printLine(service.command(line, &quit));
            if (quit) {
                requestQuit();
                return;
            }
        }
    }).detach();

    {
        std::unique_lock lock(g_quitMutex);
        g_quitCv.wait(lock, [] { return g_quit; });
    }
    if (commands) {
        commands->shutdown();
        commandThread.join();
        commands.reset();
    }
    service.stop();
    std::fflush(stdout);
    // The standard-input reader may still be blocked in a read; it ends with the process.
    std::_Exit(0);
}
