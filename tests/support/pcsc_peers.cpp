/*
 * Runs pcscd through the peers script, plus card emulator child processes, for the card tests.
 * PcscPeers holds an exclusive machine-wide flock from construction to destruction, writes a
 * reader configuration to its own temporary file and passes it to the script's start command.
 * sharedPcscd hands out one lazily started PcscPeers per process, owned by a GoogleTest
 * environment. CardSim spawns the emulator behind two pipes and exchanges one-line commands with
 * it. waitForCard asks pcscd until the reader shows the wanted card state.
 */
#include "tests/support/pcsc_peers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/pcsc.h"
#include "tests/support/eventually.h"

extern char** environ;

namespace ovik::pcsign::testing {
namespace pcsc = platform::pcsc;

namespace {

// Every process on the machine opens this same path, so the lock serialises whole test programs,
// not just threads.
constexpr const char* kLockFile = "/tmp/scrivo-pcscd.lock";
constexpr const char* kVpcd = "/usr/lib/pcsc/drivers/serial/libifdvpcd.so";

// Our own state folder: the script then never stops a daemon that another test program started.
std::string script() {
    return std::string("SCRIVO_PEERS_DIR=/tmp/scrivo-peers-cardmgr ") + SCRIVO_PEERS_SCRIPT;
}

// Owns the program's daemon; GoogleTest calls TearDown once every test has run.
class PcscdEnvironment : public ::testing::Environment {
  public:
    // Only the first call constructs and starts the daemon; later calls return the same object
    // even after a case stopped it, which is what restore() is for.
    PcscPeers& peers() {
        if (!peers_) {
            peers_ = std::make_unique<PcscPeers>();
            peers_->start();
        }
        return *peers_;
    }
    // Resetting runs ~PcscPeers, which stops the daemon, removes the configuration file and
    // releases the lock.
    void TearDown() override { peers_.reset(); }

  private:
    std::unique_ptr<PcscPeers> peers_;
};

void run(const std::string& commandLine) {
    if (std::system(commandLine.c_str()) != 0) {
        throw std::runtime_error("failed: " + commandLine);
    }
}

}  // namespace

PcscPeers::PcscPeers() {
    lockFd_ = open(kLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    // Blocks until any other holder closes its descriptor; a failed open or lock throws before any
    // configuration file exists.
    if (lockFd_ < 0 || flock(lockFd_, LOCK_EX) != 0) {
        throw std::runtime_error("cannot lock " + std::string(kLockFile));
    }
    // mkstemp only reserves a unique name; the file is closed at once and rewritten by each
    // startWith.
    char path[] = "/tmp/scrivo-readers-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        throw std::runtime_error("mkstemp");
    }
    close(fd);
    confPath_ = path;
}

void PcscPeers::start() {
    startWith({{"Test Reader", kTestPort}, {"OvikX Reader", kOvikXPort}});
    // Set only after startWith returns, so a start that throws leaves the flag false.
    standard_ = true;
}

void PcscPeers::restore() {
    if (!standard_ || !running()) {
        start();
    }
}

void PcscPeers::startWith(const std::vector<std::pair<std::string, int>>& readers) {
    {
        // The inner block closes the stream, flushing the file before the script reads it.
        std::ofstream conf(confPath_, std::ios::trunc);
        for (const auto& [name, port] : readers) {
            // Each pair becomes one reader section: {"Test Reader", 35963} gives FRIENDLYNAME
            // "Test Reader", DEVICENAME /dev/null:35963 and the vpcd library path.
            conf << "FRIENDLYNAME \"" << name << "\"\nDEVICENAME /dev/null:" << port << "\nLIBPATH "
                 << kVpcd << "\n\n";
        }
    }
    standard_ = false;
    run(script() + " start " + confPath_ + " >/dev/null");
}

PcscPeers::~PcscPeers() {
    // A failed stop is swallowed so that the configuration file and the lock are still released.
    try {
        stop();
    } catch (...) {
    }
    unlink(confPath_.c_str());
    close(lockFd_);
}

void PcscPeers::stop() {
    standard_ = false;
    run(script() + " stop");
}

PcscPeers& sharedPcscd() {
    // GoogleTest owns its environments.
    static auto* environment =
        static_cast<PcscdEnvironment*>(::testing::AddGlobalTestEnvironment(new PcscdEnvironment));
    return environment->peers();
}

bool PcscPeers::running() const {
    return std::system((script() + " status >/dev/null").c_str()) == 0;
}

CardSim::CardSim(int port, const std::string& atr, bool inserted) {
    int toChild[2];
    int fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    std::string portText = std::to_string(port);
    // The arguments are the program path, the port and the ATR, plus "--removed" to start without
    // a card; posix_spawn needs the list to end in nullptr.
    std::vector<char*> argv{const_cast<char*>(SCRIVO_CARD_SIM_PATH), portText.data(),
                            const_cast<char*>(atr.c_str())};
    if (!inserted) {
        argv.push_back(const_cast<char*>("--removed"));
    }
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, SCRIVO_CARD_SIM_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's pipe ends at once, so the emulator sees end of input when in_
    // closes and reads of out_ see end of file once it exits.
    close(toChild[0]);
    close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
    if (rc != 0) {
        close(in_);
        close(out_);
        throw std::runtime_error("cannot start the card emulator");
    }
}

CardSim::~CardSim() {
    close(in_);  // the end of its input removes the card and ends the emulator
    // After its input ends the child gets time to exit; if it has not, it is killed and reaped so
    // that no zombie remains.
    if (!eventually([&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; })) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    close(out_);
}

void CardSim::command(const std::string& line) {
    std::string text = line + "\n";
    if (write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        throw std::runtime_error("card emulator gone");
    }
    std::string answer;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // Reads one byte at a time up to the newline, under one 10-second deadline shared by all
    // polls, so nothing after the answer is taken from the pipe.
    while (answer.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{out_, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            throw std::runtime_error("card emulator does not answer '" + line + "'");
        }
        char c;
        if (read(out_, &c, 1) != 1) {
            throw std::runtime_error("card emulator ended");
        }
        answer += c;
    }
    // Only the exact line "ok" counts as success; any other line becomes the exception text.
    if (answer != "ok\n") {
        throw std::runtime_error("card emulator: " + answer);
    }
}

bool waitForCard(const std::string& reader, bool present, std::chrono::milliseconds timeout) {
    pcsc::Context context;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<pcsc::ReaderState> states(1);
    states[0].reader = reader;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        // The context is established lazily and again after errors; while pcscd is not up, this
        // retries every 20 ms until the deadline.
        if (!context.held() && context.establish() != pcsc::kSuccess) {
            usleep(20000);  // pcscd not up yet
            continue;
        }
        pcsc::Result rv = context.getStatusChange(static_cast<std::uint32_t>(left.count()), states);
        if (rv == pcsc::kTimeout) {
            return false;
        }
        // On any other error the context is dropped, so the next pass establishes a fresh one.
        if (rv != pcsc::kSuccess) {
            context.release();
            continue;
        }
        bool isPresent = (states[0].eventState & pcsc::kStatePresent) != 0;
        // A reader in the unknown state never matches, even when its presence bit agrees.
        if (isPresent == present && (states[0].eventState & pcsc::kStateUnknown) == 0) {
            return true;
        }
        // Passing back the state just seen makes the next getStatusChange wait for a further
        // change instead of returning at once.
        states[0].currentState = states[0].eventState;
    }
}

}  // namespace ovik::pcsign::testing
