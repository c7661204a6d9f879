// Card monitor, against real pcscd with a vpcd reader, the card emulator and the eID middleware
// stand-in:
//  (a) card insertion to `recognized` through the monitor, against a bare SCardGetStatusChange
//      loop that sees the same insertions in the same run (the baseline);
//  (c) CPU time of the idle monitor over 10 s, against the same process without a monitor.
//
//   bench_card_monitor [ROUNDS] [IDLE_SECONDS]
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "card/card_mgr_impl.h"
#include "card/pkcs11_mgr_impl.h"
#include "platform/pcsc.h"
#include "tests/support/pcsc_peers.h"
#include "tests/unit/card/pkcs11_support.h"

namespace {

using namespace ovik::pcsign;
using namespace ovik::pcsign::testing;
using Clock = std::chrono::steady_clock;
namespace pcsc = platform::pcsc;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Time stamps of one kind of sighting, handed from a watcher thread to the bench.
class Sightings {
  public:
    void mark() {
        {
            std::lock_guard lock(mutex_);
            times_.push_back(Clock::now());
        }
        cv_.notify_all();
    }
    // The first sighting after since; false after timeout.
    bool after(Clock::time_point since, Clock::time_point& at,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
        std::unique_lock lock(mutex_);
        auto found = [&] {
            for (auto t : times_) {
                if (t >= since) {
                    at = t;
                    return true;
                }
            }
            return false;
        };
        return cv_.wait_for(lock, timeout, found);
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Clock::time_point> times_;
};

class RecognizedWatcher : public CardObserver {
  public:
    explicit RecognizedWatcher(Sightings& s) : sightings_(s) {}
    void inserted(ReaderId) override {}
    void recognized(ReaderId, const CertPtr&) override { sightings_.mark(); }
    void unreadable(ReaderId) override {}
    void removed(ReaderId) override {}
    void ejected(ReaderId, const CertPtr&) override {}

  private:
    Sightings& sightings_;
};

// The baseline: what any PC/SC program blocked on the reader sees of the insertion.
class BareLoop {
  public:
    explicit BareLoop(Sightings& s) : sightings_(s) {
        context_.establish();
        thread_ = std::thread([this] { run(); });
    }
    ~BareLoop() {
        stop_ = true;
        while (!ended_) {
            context_.cancel();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        thread_.join();
    }

  private:
    void run() {
        std::vector<pcsc::ReaderState> states(1);
        states[0].reader = PcscPeers::kReader0;
        while (!stop_) {
            if (context_.getStatusChange(pcsc::kInfinite, states) != pcsc::kSuccess) {
                break;
            }
            bool was = (states[0].currentState & pcsc::kStatePresent) != 0;
            bool is = (states[0].eventState & pcsc::kStatePresent) != 0;
            if (!was && is && states[0].currentState != 0) {
                sightings_.mark();
            }
            states[0].currentState = states[0].eventState;
        }
        ended_ = true;
    }

    Sightings& sightings_;
    pcsc::Context context_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 10;

    PcscPeers peers;
    peers.start();
    TempDir dir;
    TestCert cert = makeCert(CertSpec{});
    writeFile(dir.file("a.pem"), cert.pem);
    writeFile(dir.file("a.key"), cert.keyPem);
    {
        std::ofstream conf(dir.file("sim.conf"));
        conf << "[slot]\nid = 1\nreader = " << PcscPeers::kReader0
             << "\ncert = a.pem\nkey = a.key\npin = 1234\n";
    }
    setenv("SCRIVO_SIM_PKCS11_CONFIG", dir.file("sim.conf").c_str(), 1);
    LogTail quietLogger;  // the logger writes to a scratch folder, as in production to a file
    (void)quietLogger;

    // (c) baseline first: the same process, idle, without a monitor.
    double cpu0 = cpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    double idleWithout = cpuSeconds() - cpu0;

    Pkcs11MgrImpl pkcs11(SCRIVO_SIM_PKCS11_PATH);
    Sightings recognized;
    Sightings bare;
    RecognizedWatcher watcher(recognized);
    CardMgrImpl monitor(pkcs11);
    monitor.addObserver(&watcher);
    monitor.start();

    CardSim card(PcscPeers::kTestPort, "eid1", false);
    std::vector<double> bareLatency, monitorLatency, added;
    {
        BareLoop loop(bare);
        for (int i = 0; i < rounds; ++i) {
            auto t0 = Clock::now();
            card.insert();
            Clock::time_point tBare, tMonitor;
            if (!bare.after(t0, tBare) || !recognized.after(t0, tMonitor)) {
                std::fprintf(stderr, "round %d: insertion not seen\n", i);
                return 1;
            }
            bareLatency.push_back(ms(tBare - t0));
            monitorLatency.push_back(ms(tMonitor - t0));
            added.push_back(ms(tMonitor - tBare));
            card.remove();
            if (!waitForCard(PcscPeers::kReader0, false)) {
                std::fprintf(stderr, "round %d: removal not seen\n", i);
                return 1;
            }
        }
    }
    std::printf("(a) insertion -> seen, median of %d rounds\n", rounds);
    std::printf("    bare SCardGetStatusChange loop: %8.1f ms (baseline)\n", median(bareLatency));
    std::printf("    monitor, recognized:            %8.1f ms\n", median(monitorLatency));
    std::printf("    added by the monitor:           %8.1f ms median, %.1f ms max (target <= 50)\n",
                median(added), *std::max_element(added.begin(), added.end()));
    std::printf("    ratio monitor / baseline:       %8.2f\n",
                median(monitorLatency) / median(bareLatency));

    // (c) with a recognised card in the reader and the monitor blocked in its wait.
    card.insert();
    Clock::time_point seen;
    recognized.after(Clock::now() - std::chrono::seconds(1), seen);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // let the follow-up rescan finish
    double cpu1 = cpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    double idleWith = cpuSeconds() - cpu1;
    std::printf("(c) process CPU time over %d s idle\n", idleSeconds);
    std::printf("    without monitor (baseline):     %8.3f ms\n", idleWithout * 1000);
    std::printf("    with monitor waiting:           %8.3f ms\n", idleWith * 1000);

    monitor.stop();
    monitor.removeObserver(&watcher);
    return 0;
}
