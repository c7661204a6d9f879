// bench_app: start-up of scrivo until the application pipe answers, its resident memory once idle,
// and its CPU time and wake-ups over 10 idle seconds; each against a bare tray program (the
// baseline) measured in the same run. Needs a display (run under xvfb-run when there is none).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/pipe.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Figures {
    double startMs = 0;
    double rssKiB = 0;
    double cpuMs = 0;    // user + system over the idle window
    double wakeups = 0;  // context switches of all threads over the idle window
};

long statusField(pid_t pid, const std::string& task, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + task + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(field, 0) == 0) {
            return std::atol(line.c_str() + std::strlen(field));
        }
    }
    return 0;
}

long switches(pid_t pid) {
    long total = 0;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        const std::string t = "/task/" + task.path().filename().string();
        total += statusField(pid, t, "voluntary_ctxt_switches:") +
                 statusField(pid, t, "nonvoluntary_ctxt_switches:");
    }
    return total;
}

double cpuMs(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; rest >> field; ++i) {
        if (i == 14)
            utime = std::atol(field.c_str());
        if (i == 15) {
            stime = std::atol(field.c_str());
            break;
        }
    }
    return (utime + stime) * 1000.0 / sysconf(_SC_CLK_TCK);
}

Figures measure(const char* program, const fs::path& work, int idleSeconds) {
    fs::remove_all(work);
    fs::create_directories(work);
    setenv("SCRIVO_RUNTIME_DIR", (work / "run").c_str(), 1);
    setenv("SCRIVO_CONFIG_DIR", (work / "config").c_str(), 1);
    setenv("SCRIVO_LOG_DIR", (work / "log").c_str(), 1);
    setenv("SCRIVO_CERTSTORE_DIR", (work / "certstore").c_str(), 1);
    setenv("SCRIVO_MACHINE_CONFIG_DIR", (work / "machine").c_str(), 1);

    Figures f;
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        execl(program, program, static_cast<char*>(nullptr));
        _exit(127);
    }
    // "Answers": a message written on the pipe gets its reply (any reply, even a refusal).
    for (;;) {
        if (auto c = ovik::pcsign::platform::openPipe("scrivoapp")) {
            c->write(std::string("\x0a\x00", 2));
            c->setReadTimeout(std::chrono::milliseconds(2000));
            const auto r = c->read();
            if (r.status == ovik::pcsign::platform::PipeReadStatus::Ok ||
                r.status == ovik::pcsign::platform::PipeReadStatus::Disconnected) {
                break;
            }
        }
        if (Clock::now() - start > std::chrono::seconds(30)) {
            std::fprintf(stderr, "%s did not answer within 30 s\n", program);
            kill(pid, SIGKILL);
            std::exit(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    f.startMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();

    std::this_thread::sleep_for(std::chrono::seconds(2));  // settle
    f.rssKiB = statusField(pid, "", "VmRSS:");
    const double cpu0 = cpuMs(pid);
    const long sw0 = switches(pid);
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    f.cpuMs = cpuMs(pid) - cpu0;
    f.wakeups = switches(pid) - sw0;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return f;
}

}  // namespace

int main() {
    const fs::path work = fs::temp_directory_path() / ("bench-app-" + std::to_string(getpid()));
    const Figures base = measure(SCRIVO_BENCH_BASELINE, work / "baseline", 10);
    const Figures app = measure(SCRIVO_BENCH_PROGRAM, work / "scrivo", 10);
    fs::remove_all(work);
    auto row = [](const char* what, double a, double b, const char* unit) {
        std::printf("%-32s scrivo %9.1f %-4s baseline %9.1f %-4s ratio %5.2f\n", what, a, unit, b,
                    unit, b > 0 ? a / b : 0.0);
    };
    row("start until the pipe answers", app.startMs, base.startMs, "ms");
    row("resident memory, idle", app.rssKiB, base.rssKiB, "KiB");
    row("CPU over 10 s idle", app.cpuMs, base.cpuMs, "ms");
    row("wake-ups over 10 s idle", app.wakeups, base.wakeups, "");
    return 0;
}
