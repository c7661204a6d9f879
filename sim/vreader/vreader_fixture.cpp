/*
 * ScopedTestFolders creates one unique temporary folder and points four SCRIVO_* environment
 * variables at paths under it, so children spawned later with environ inherit them.
 * VReaderSimProcess spawns the simulator with its standard input and output on pipes and waits for
 * "ready". After that, each command is written as one line and exactly one answer line is read
 * back. Bytes read past a newline wait in buffered_ for the next readLine(). The destructor sends
 * "quit", closes the child's input, and aborts the test process if the child hangs or exits with a
 * non-zero status.
 */
#include "sim/vreader/vreader_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace ovik::pcsign::sim {

namespace fs = std::filesystem;

ScopedTestFolders::ScopedTestFolders() {
    std::string pattern = (fs::temp_directory_path() / "scrivo-vcard-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern holds the created folder's name afterwards.
    if (!::mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    // Each setenv overwrites any earlier value; the run and config paths are only named here, not
    // created.
    root_ = pattern;
    ::setenv("SCRIVO_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    ::setenv("SCRIVO_CERTSTORE_DIR", store().c_str(), 1);
    ::setenv("SCRIVO_LOG_DIR", logs().c_str(), 1);
    ::setenv("SCRIVO_CONFIG_DIR", (root_ / "config").c_str(), 1);
}

ScopedTestFolders::~ScopedTestFolders() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(root_, ec);
}

std::string VReaderSimProcess::executable() {
    return SCRIVO_VREADER_SIM_PATH;
}

VReaderSimProcess::VReaderSimProcess(std::vector<std::string> args) {
    int in[2];
    int out[2];
    // O_CLOEXEC keeps the pipe ends out of the child. The only exceptions are the copies dup2
    // places on descriptors 0 and 1, which do not carry the flag. The child's input therefore ends
    // when toChild_ is closed.
    if (::pipe2(in, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string exe = executable();
    std::vector<char*> argv{exe.data()};
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    int rc = ::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The child's ends were closed just above, so end of file on fromChild_ means the child has
    // ended.
    toChild_ = in[1];
    fromChild_ = out[0];
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + exe);
    }
    // The first line must be exactly "ready"; any other line, such as an "error ..." line, becomes
    // the exception text.
    std::string first = readLine(std::chrono::seconds(20));
    if (first != "ready") {
        throw std::runtime_error("scrivo-vreader-sim did not start: " + first);
    }
}

VReaderSimProcess::~VReaderSimProcess() {
    if (pid_ > 0) {
        try {
            // Exceptions are swallowed because the child may already be gone; the wait below
            // decides the outcome.
            command("quit", std::chrono::seconds(5));
        } catch (const std::exception&) {
        }
        ::close(toChild_);
        int status = 0;
        // 500 tries of 10 ms give the child 5 seconds to exit.
        for (int i = 0; i < 500; ++i) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            ::usleep(10000);
        }
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            std::fprintf(stderr, "scrivo-vreader-sim did not quit\n");
            std::abort();
        }
        // A service that crashed (or that a sanitizer stopped) must fail the test that used it.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "scrivo-vreader-sim ended abnormally (status %d)\n", status);
            std::abort();
        }
    } else if (toChild_ >= 0) {
        ::close(toChild_);
    }
    if (fromChild_ >= 0) {
        ::close(fromChild_);
    }
}

std::string VReaderSimProcess::readLine(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // A complete line left over from an earlier read is returned before any waiting.
        if (auto nl = buffered_.find('\n'); nl != std::string::npos) {
            std::string line = buffered_.substr(0, nl);
            buffered_.erase(0, nl + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            throw std::runtime_error("scrivo-vreader-sim did not answer");
        }
        pollfd p{fromChild_, POLLIN, 0};
        int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A poll timeout loops back to the deadline check, which then throws.
        if (n <= 0) {
            continue;
        }
        char buf[4096];
        ssize_t got = ::read(fromChild_, buf, sizeof buf);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero bytes means the child closed its output, normally because it exited.
        if (got <= 0) {
            throw std::runtime_error("scrivo-vreader-sim ended");
        }
        buffered_.append(buf, static_cast<std::size_t>(got));
    }
}

std::string VReaderSimProcess::command(const std::string& line, std::chrono::milliseconds timeout) {
    std::string text = line + "\n";
    const char* p = text.data();
    std::size_t left = text.size();
    // The write loop runs until the whole line is sent, since one pipe write may take only part of
    // it.
    while (left > 0) {
        ssize_t n = ::write(toChild_, p, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw std::runtime_error("scrivo-vreader-sim does not read its commands");
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return readLine(timeout);
}

bool VReaderSimProcess::ok(const std::string& line) {
    return command(line).rfind("ok", 0) == 0;
}

long VReaderSimProcess::stat(const std::string& key) {
    std::string answer = command("stats");
    std::string needle = " " + key + "=";
    // The needle starts with a space so that only a whole key matches. For example, in "ok
    // connections=1 requests=4", stat("requests") finds " requests=" and strtol stops at the next
    // space, giving 4. An error answer gives -1 too.
    auto at = answer.find(needle);
    if (at == std::string::npos) {
        return -1;
    }
    return std::strtol(answer.c_str() + at + needle.size(), nullptr, 10);
}

}  // namespace ovik::pcsign::sim
