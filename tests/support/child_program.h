/*
 * Runs a program in a forked child, optionally sending its standard output to a given descriptor,
 * and lets the test poll for its exit code. The destructor kills and reaps a child whose exit was
 * never observed.
 */
#pragma once
// A program started by a test (Linux): its arguments as given, standard output optionally into a
// descriptor of the test's; killed at the end of the test if it still runs.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/eventually.h"

namespace ovik::pcsign::testsupport {

class ChildProgram {
  public:
    explicit ChildProgram(std::vector<std::string> argv, int stdoutFd = -1) {
        pid_ = ::fork();
        if (pid_ == 0) {
            if (stdoutFd >= 0) {
                ::dup2(stdoutFd, 1);
            }
            std::vector<char*> args;
            for (auto& a : argv) {
                args.push_back(a.data());
            }
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
    }
    ~ChildProgram() {
        if (pid_ > 0 && !code_) {
            ::kill(pid_, SIGKILL);
            waitExit(std::chrono::seconds(30));
        }
    }
    ChildProgram(ChildProgram&& other) noexcept
        : pid_(std::exchange(other.pid_, -1)), code_(other.code_) {}
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;
    pid_t pid() const { return pid_; }
    std::optional<int> waitExit(std::chrono::milliseconds limit) {
        testing::eventually(
            [&] {
                int status = 0;
                if (!code_ && ::waitpid(pid_, &status, WNOHANG) == pid_) {
                    // A death by signal maps to 128 plus the signal number, so SIGKILL reads as
                    // 137.
                    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                }
                return code_.has_value();
            },
            limit);
        return code_;
    }

  private:
    pid_t pid_ = -1;
    std::optional<int> code_;
};

}  // namespace ovik::pcsign::testsupport
