// bench_app: start-up of scrivo until the application pipe answers, its memory once idle (resident
// and proportional: RSS counts every shared page whole, PSS only this process's share of it, which
// for a program of many libraries is the figure that adds up) and the number of libraries it has
// mapped, and its CPU time and wake-ups over 10 idle seconds; each against a bare tray program (the
// baseline) measured in the same run. Needs a display (run under xvfb-run when there is none) and
// may start pcscd (scripts/peers, in a peers folder of its own; stopped again before it ends).
//
// The program is measured in two settings:
//   present  pcscd and the virtual reader service run, as on a real desktop: the reader signing
//            thread holds its connection and the card monitor blocks in the smart-card service;
//   absent   neither runs: the reader signing thread retries its connection once a second and
//            the card monitor pauses 500 ms after each failed attempt on the smart-card service.
// The idle window starts only once start-up work is over: the pipe answers, at least 3 s have
// passed, and the GUI thread (which runs the start-up clean-up, e.g. ejecting virtual cards) has
// been quiet for a whole second. Wake-ups are the voluntary and involuntary context switches of
// each thread over the window; threads are listed by id in creation order (the GUI thread first;
// `gdb -p PID -batch -ex "thread apply all bt"` names the code each one runs).
//
// With the peers present, the HTTPS test service runs as well (its wallet app stand-in scans and
// confirms as soon as a code is shown), and after the idle window the program is used as a signing
// tool uses it: a wallet retrieval of the certificate, then a bulk signing of one hash. After each
// answer, once the GUI thread is quiet again (as for the idle window), the memory and the mapped
// libraries are read again: what a retrieval or a signing leaves behind is paid for the rest of
// the day.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "client/scrivo_client.h"
#include "ipc/base64.h"
#include "platform/pipe.h"
#include "sim/service/test_service.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int kIdleSeconds = 10;

struct ThreadCount {
    std::string name;
    long wakeups = 0;
};

// Memory and libraries at one moment.
struct Footprint {
    double rssKiB = 0;
    double pssKiB = 0;
    // PSS split: the anonymous part is the process's own heap and stacks; the file-backed part
    // also moves when other processes start or stop sharing the same library pages.
    double pssAnonKiB = 0;
    double pssFileKiB = 0;
    double privateKiB = 0;  // pages no other process shares (USS): moves with this process only
    long libraries = 0;     // distinct shared-library files mapped
};

struct Figures {
    double startMs = 0;
    double settleMs = 0;  // from the pipe's first answer until the idle window opens
    Footprint idle;
    double cpuMs = 0;                     // user + system over the idle window
    long wakeups = 0;                     // all threads over the idle window
    std::map<long, ThreadCount> threads;  // by thread id
    // With the peers present: once each answer has come and the program has settled again.
    std::optional<Footprint> afterRetrieval;
    std::optional<Footprint> afterSigning;
    // The baseline's footprint read at the same moment as `idle`, both running: a library page
    // that both map then counts half to each, whatever other processes share it, so the PSS
    // ratio no longer moves with what else runs on the machine.
    std::optional<Footprint> baselineBeside;
};

long statusField(const fs::path& status, const char* field) {
    std::ifstream in(status);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(field, 0) == 0) {
            return std::atol(line.c_str() + std::strlen(field));
        }
    }
    return 0;
}

long taskSwitches(const fs::path& task) {
    return statusField(task / "status", "voluntary_ctxt_switches:") +
           statusField(task / "status", "nonvoluntary_ctxt_switches:");
}

// Context switches of every thread, by thread id.
std::map<long, ThreadCount> threadSwitches(pid_t pid) {
    std::map<long, ThreadCount> out;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        const long tid = std::atol(task.path().filename().c_str());
        std::ifstream comm(task.path() / "comm");
        ThreadCount t;
        std::getline(comm, t.name);
        if (tid == pid) {
            t.name = "GUI thread (" + t.name + ")";
        }
        t.wakeups = taskSwitches(task.path());
        out[tid] = t;
    }
    return out;
}

// Pss: from smaps_rollup (the kernel's sum over every mapping).
double pssKiB(pid_t pid) {
    return statusField("/proc/" + std::to_string(pid) + "/smaps_rollup", "Pss:");
}

long mappedLibraries(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> files;
    for (std::string line; std::getline(in, line);) {
        const auto slash = line.find('/');
        if (slash == std::string::npos) {
            continue;
        }
        const std::string file = line.substr(slash);
        const auto base = file.substr(file.rfind('/') + 1);
        if (base.find(".so") != std::string::npos) {
            files.insert(file);
        }
    }
    return static_cast<long>(files.size());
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

bool pcscdRunning() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == "pcscd") {
            return true;
        }
    }
    return false;
}

pid_t spawn(const char* program, const std::vector<const char*>& args, const fs::path& output) {
    const pid_t pid = fork();
    if (pid == 0) {
        freopen("/dev/null", "r", stdin);
        freopen(output.c_str(), "w", stdout);
        freopen(output.c_str(), "a", stderr);
        std::vector<const char*> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(nullptr);
        execv(program, const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    return pid;
}

void end(pid_t pid) {
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

// pcscd (through scripts/peers, in its own peers folder) and the virtual reader service, for as
// long as the object lives.
class Peers {
  public:
    explicit Peers(const fs::path& work) : work_(work) {
        setenv("SCRIVO_PEERS_DIR", (work / "peers").c_str(), 1);
        const std::string start = std::string("'") + SCRIVO_BENCH_PEERS + "' start >/dev/null";
        if (std::system(start.c_str()) != 0) {
            throw std::runtime_error("pcscd did not start (scripts/peers start)");
        }
        pcscd_ = true;
        try {
            startVirtualReader();
        } catch (...) {
            release();
            throw;
        }
    }
    ~Peers() { release(); }
    Peers(const Peers&) = delete;
    Peers& operator=(const Peers&) = delete;

  private:
    void startVirtualReader() {
        const fs::path out = work_ / "vreader.out";
        vreader_ = spawn(SCRIVO_BENCH_VREADER, {"--command-pipe", "none"}, out);
        const auto deadline = Clock::now() + 10s;
        for (;;) {
            std::ifstream in(out);
            std::string line;
            if (std::getline(in, line) && line == "ready") {
                return;
            }
            if (Clock::now() > deadline || waitpid(vreader_, nullptr, WNOHANG) != 0) {
                throw std::runtime_error("the virtual reader service did not start");
            }
            std::this_thread::sleep_for(20ms);
        }
    }

    void release() {
        end(std::exchange(vreader_, -1));
        if (std::exchange(pcscd_, false)) {
            const std::string stop = std::string("'") + SCRIVO_BENCH_PEERS + "' stop >/dev/null";
            if (std::system(stop.c_str()) != 0) {
                std::fprintf(stderr, "scripts/peers stop failed (peers folder %s)\n",
                             (work_ / "peers").c_str());
            }
        }
    }

    fs::path work_;
    bool pcscd_ = false;
    pid_t vreader_ = -1;
};

class Child {
  public:
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_;
};

// Waits for start-up work to end: at least 3 s after the answer, and the GUI thread without a
// single wake-up for a whole second (at most 30 s).
void settle(pid_t pid) {
    const fs::path gui = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid);
    const auto earliest = Clock::now() + 3s;
    const auto latest = Clock::now() + 30s;
    long last = taskSwitches(gui);
    auto quietSince = Clock::now();
    while (Clock::now() < latest) {
        std::this_thread::sleep_for(100ms);
        const long now = taskSwitches(gui);
        if (now != last) {
            last = now;
            quietSince = Clock::now();
        } else if (Clock::now() >= earliest && Clock::now() - quietSince >= 1s) {
            return;
        }
    }
}

Footprint footprint(pid_t pid) {
    Footprint f;
    f.rssKiB = statusField("/proc/" + std::to_string(pid) + "/status", "VmRSS:");
    f.pssKiB = pssKiB(pid);
    const fs::path rollup = "/proc/" + std::to_string(pid) + "/smaps_rollup";
    f.pssAnonKiB = statusField(rollup, "Pss_Anon:");
    f.pssFileKiB = statusField(rollup, "Pss_File:");
    f.privateKiB = statusField(rollup, "Private_Clean:") + statusField(rollup, "Private_Dirty:");
    f.libraries = mappedLibraries(pid);
    return f;
}

// The test service with the wallet app's user and her account; its wallet app stand-in scans and
// confirms as soon as a code is shown. The program started next is pointed at it.
void startService(ovik::sim::TestService& service, const fs::path& work) {
    service.start({"--state-dir", (work / "service").string()});
    for (const char* v : {"SCRIVO_BACKEND_HOST", "SCRIVO_VERSIONS_HOST", "SCRIVO_DOCS_HOST",
                          "SCRIVO_PUBLIC_SERVICE_NAME"}) {
        setenv(v, service.host().c_str(), 1);
    }
    setenv("SCRIVO_EXTRA_CA", service.caPath().c_str(), 1);
    service.control(
        "/control/account",
        {{"nationalNumber", "55000000501"}, {"firstName", "Anna"}, {"lastName", "Veldan"}});
    service.configure({{"scanMs", 20},
                       {"confirmMs", 20},
                       {"retryAfter", 100},
                       {"walletFirstName", "Anna"},
                       {"walletLastName", "Veldan"},
                       {"walletNationalNumber", "55000000501"}});
    // The wallet is the user's means, so the retrieval goes straight to the wallet dialog.
    fs::create_directories(work / "config");
    std::ofstream(work / "config" / "scrivo_settings.ini")
        << "[user]\nauthentication_method=wallet\n";
}

void forgetService() {
    for (const char* v : {"SCRIVO_BACKEND_HOST", "SCRIVO_VERSIONS_HOST", "SCRIVO_DOCS_HOST",
                          "SCRIVO_PUBLIC_SERVICE_NAME", "SCRIVO_EXTRA_CA"}) {
        unsetenv(v);
    }
}

std::string answerText(const ovik::pcsign::client::Result& r) {
    if (!r.reached) {
        return "no answer";
    }
    return ovik::pcsign::Code_Name(r.code) + " " + r.message;
}

// A wallet retrieval, then a bulk signing of one hash with the certificate it gave; the footprint
// after each once the program has settled again.
void useAsSigningTool(pid_t pid, Figures& f) {
    namespace client = ovik::pcsign::client;
    const client::Result retrieved = client::retrieveSignCertificate(0);
    if (!retrieved.reached || retrieved.code != ovik::pcsign::OK) {
        throw std::runtime_error("the wallet retrieval answered " + answerText(retrieved));
    }
    const auto answer = boost::json::parse(retrieved.json).as_object();
    const std::string certificate =
        ovik::pcsign::base64Decode(answer.at("signingCertificate").as_string());
    settle(pid);
    f.afterRetrieval = footprint(pid);

    const std::string hash(32, '\x5a');
    const client::Result signed_ = client::bulkSign(certificate, {{hash, "bench.pdf"}});
    if (!signed_.reached || signed_.code != ovik::pcsign::OK) {
        throw std::runtime_error("the bulk signing answered " + answerText(signed_));
    }
    settle(pid);
    f.afterSigning = footprint(pid);
}

// Runs the program in a fresh set of folders, with its peers when asked.
// `beside`: a running baseline whose footprint is read with the idle one. `keep`: receives the
// program, still running, instead of ending it.
Figures measure(const char* program, const fs::path& work, bool withPeers, pid_t beside = -1,
                std::unique_ptr<Child>* keep = nullptr) {
    fs::remove_all(work);
    fs::create_directories(work);
    setenv("SCRIVO_RUNTIME_DIR", (work / "run").c_str(), 1);
    setenv("SCRIVO_CONFIG_DIR", (work / "config").c_str(), 1);
    setenv("SCRIVO_LOG_DIR", (work / "log").c_str(), 1);
    setenv("SCRIVO_CERTSTORE_DIR", (work / "certstore").c_str(), 1);
    setenv("SCRIVO_MACHINE_CONFIG_DIR", (work / "machine").c_str(), 1);

    std::optional<Peers> peers;
    ovik::sim::TestService service;
    if (withPeers) {
        peers.emplace(work);
        startService(service, work);
    } else {
        forgetService();
    }

    Figures f;
    const auto start = Clock::now();
    auto child = std::make_unique<Child>(spawn(program, {}, "/dev/null"));
    const pid_t pid = child->pid();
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
            throw std::runtime_error(std::string(program) + " did not answer within 30 s");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const auto answered = Clock::now();
    f.startMs = std::chrono::duration<double, std::milli>(answered - start).count();

    settle(pid);
    f.settleMs = std::chrono::duration<double, std::milli>(Clock::now() - answered).count();
    f.idle = footprint(pid);
    if (beside > 0) {
        f.baselineBeside = footprint(beside);
    }
    const double cpu0 = cpuMs(pid);
    const auto before = threadSwitches(pid);
    std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
    f.cpuMs = cpuMs(pid) - cpu0;
    f.threads = threadSwitches(pid);
    for (auto& [tid, t] : f.threads) {
        if (auto it = before.find(tid); it != before.end()) {
            t.wakeups -= it->second.wakeups;
        } else {
            t.name += ", started in the window";
        }
        f.wakeups += t.wakeups;
    }
    for (const auto& [tid, t] : before) {
        if (f.threads.count(tid) == 0) {
            f.threads[tid] = ThreadCount{t.name + ", ended in the window (not counted)", 0};
        }
    }
    if (withPeers) {
        useAsSigningTool(pid, f);
    }
    if (keep) {
        *keep = std::move(child);
    }
    return f;
}

// Beside idle, with the difference in MB; PSS may grow by at most 5 MB over idle.
void reportAfter(const char* when, const std::optional<Footprint>& after, const Footprint& idle) {
    if (!after) {
        return;
    }
    constexpr double kPssAllowanceMB = 5.0;
    std::printf("  %s\n", when);
    auto row = [](const char* what, double a, double b, double toMB) {
        std::printf("    %-31s scrivo %9.1f  idle %9.1f  difference %+7.1f%s\n", what, a, b,
                    (a - b) / toMB, toMB > 1 ? " MB" : "");
    };
    row("RSS (KiB)", after->rssKiB, idle.rssKiB, 1024.0);
    row("PSS (KiB)", after->pssKiB, idle.pssKiB, 1024.0);
    row("  of which anonymous", after->pssAnonKiB, idle.pssAnonKiB, 1024.0);
    row("  of which file-backed", after->pssFileKiB, idle.pssFileKiB, 1024.0);
    row("private (USS, KiB)", after->privateKiB, idle.privateKiB, 1024.0);
    row("shared libraries mapped", after->libraries, idle.libraries, 1.0);
    const double grownMB = (after->pssKiB - idle.pssKiB) / 1024.0;
    std::printf("    PSS within +%.0f MB of idle: %s\n", kPssAllowanceMB,
                grownMB <= kPssAllowanceMB ? "met" : "NOT met");
}

void report(const char* setting, const Figures& app, const Figures& base) {
    std::printf("\n%s\n", setting);
    auto row = [](const char* what, double a, double b, const char* unit) {
        std::printf("  %-33s scrivo %9.1f %-4s baseline %9.1f %-4s ratio %5.2f\n", what, a, unit, b,
                    unit, b > 0 ? a / b : 0.0);
    };
    row("start until the pipe answers", app.startMs, base.startMs, "ms");
    std::printf("  %-33s scrivo %9.1f ms   baseline %9.1f ms\n", "start-up work after the answer",
                app.settleMs, base.settleMs);
    row("resident memory (RSS), idle", app.idle.rssKiB, base.idle.rssKiB, "KiB");
    row("proportional memory (PSS), idle", app.idle.pssKiB, base.idle.pssKiB, "KiB");
    if (app.baselineBeside) {
        row("PSS, idle, both running", app.idle.pssKiB, app.baselineBeside->pssKiB, "KiB");
        row("  of which anonymous", app.idle.pssAnonKiB, app.baselineBeside->pssAnonKiB, "KiB");
    }
    row("shared libraries mapped, idle", app.idle.libraries, base.idle.libraries, "");
    row("CPU over 10 s idle", app.cpuMs, base.cpuMs, "ms");
    std::printf("  %-33s scrivo %9ld      baseline %9ld\n", "wake-ups over 10 s idle", app.wakeups,
                base.wakeups);
    for (const auto& [tid, t] : app.threads) {
        std::printf("    thread %-8ld %-44s %6ld\n", tid, t.name.c_str(), t.wakeups);
    }
    reportAfter("after a wallet retrieval", app.afterRetrieval, app.idle);
    reportAfter("after a bulk signing of one hash", app.afterSigning, app.idle);
}

}  // namespace

int main() {
    for (const char* v :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        unsetenv(v);
    }
    const fs::path work = fs::temp_directory_path() / ("bench-app-" + std::to_string(getpid()));
    int status = 0;
    try {
        // The baseline stays up, idle, while the program is measured beside it.
        std::unique_ptr<Child> baseline;
        const Figures base =
            measure(SCRIVO_BENCH_BASELINE, work / "baseline", false, -1, &baseline);
        const Figures present =
            measure(SCRIVO_BENCH_PROGRAM, work / "present", true, baseline->pid());
        // Someone else's pcscd (another test run) would make "absent" a lie: wait for it to go.
        for (int i = 0; i < 1800 && pcscdRunning(); ++i) {
            std::this_thread::sleep_for(100ms);
        }
        const Figures absent =
            measure(SCRIVO_BENCH_PROGRAM, work / "absent", false, baseline->pid());
        const bool tainted = pcscdRunning();
        report("pcscd and the virtual reader service present", present, base);
        report(tainted ? "both absent (a pcscd of someone else appeared: figures unreliable)"
                       : "pcscd and the virtual reader service absent",
               absent, base);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_app: %s\n", e.what());
        status = 1;
    }
    std::error_code ec;
    fs::remove_all(work, ec);
    return status;
}
