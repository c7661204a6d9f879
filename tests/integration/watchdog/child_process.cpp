/*
 * Starts a program as a child process with no arguments in a chosen working folder, waits a
 * bounded time for it to exit, and kills it. ChildProcess owns the pid, or the process HANDLE on
 * Windows. A handle_ of -1 marks a start that failed, and ended_ records that the process has
 * already been waited on, so that kill and the destructor do nothing more. killProcess ends a
 * process that is not our child and waits until it is gone. On Windows the child's standard
 * streams go to NUL; on Linux the child gets this process's environment plus one extra entry.
 */
#include "tests/integration/watchdog/child_process.h"

#include "tests/support/eventually.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>
#endif

namespace ovik::pcsign::watchdog::testing {

#ifdef _WIN32

ChildProcess::ChildProcess(const std::string& program, const std::string& workingDir,
                           const std::string&) {
    std::wstring app(program.begin(), program.end());  // the test paths are ASCII
    std::wstring dir(workingDir.begin(), workingDir.end());
    // The command line holds only the quoted program path, so the child sees itself as its only
    // argument.
    std::wstring cmd = L"\"" + app + L"\"";
    // The watchdog and every target it starts write nowhere. Under wine a child would otherwise
    // hold the test's output pipe, and a target started just as the test ends (and so never
    // killed by it) would keep the test runner waiting until its time-out.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE nul =
        ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      &inheritable, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = si.hStdOutput = si.hStdError = nul;
    PROCESS_INFORMATION pi{};
    // If NUL cannot be opened, no process is started and handle_ stays -1, so started() reports
    // false.
    if (nul != INVALID_HANDLE_VALUE &&
        ::CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr,
                         dir.empty() ? nullptr : dir.c_str(), &si, &pi)) {
        ::CloseHandle(pi.hThread);
        handle_ = reinterpret_cast<std::intptr_t>(pi.hProcess);
    }
    if (nul != INVALID_HANDLE_VALUE) {
        ::CloseHandle(nul);
    }
}

ChildProcess::~ChildProcess() {
    // Kill before closing, so that an unfinished child never outlives the object.
    if (handle_ != -1) {
        kill();
        ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    }
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds limit) {
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    // A timeout, a failed wait or a process that never started all give nullopt. Only a signalled
    // handle yields an exit code.
    if (handle_ == -1 ||
        ::WaitForSingleObject(h, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
        return std::nullopt;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(h, &code);
    ended_ = true;
    return static_cast<int>(code);
}

void ChildProcess::kill() {
    if (handle_ != -1 && !ended_) {
        ::TerminateProcess(reinterpret_cast<HANDLE>(handle_), 9);
        ::WaitForSingleObject(reinterpret_cast<HANDLE>(handle_), 5000);
        ended_ = true;
    }
}

void killProcess(std::uint32_t pid) {
    // If the process cannot be opened, for instance because it has already ended, nothing is done.
    HANDLE h = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    if (h) {
        ::TerminateProcess(h, 9);
        ::WaitForSingleObject(h, 5000);
        ::CloseHandle(h);
    }
}

#else

ChildProcess::ChildProcess(const std::string& program, const std::string& workingDir,
                           const std::string& extraEnv) {
    // The strings are copied into owned storage before fork, and envp points into them. They stay
    // alive in the child until execve.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        env.emplace_back(*e);
    }
    if (!extraEnv.empty()) {
        env.push_back(extraEnv);
    }
    std::vector<char*> envp;
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    pid_t pid = ::fork();
    // After fork, the child only changes folder, execs or exits. Exit code 126 means chdir failed
    // and 127 means execve failed; waitExit reports these codes.
    if (pid == 0) {
        if (!workingDir.empty() && ::chdir(workingDir.c_str()) != 0) {
            ::_exit(126);
        }
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        ::execve(program.c_str(), argv, envp.data());
        ::_exit(127);
    }
    // A failed fork leaves -1, so started() reports false.
    handle_ = pid > 0 ? pid : -1;
}

ChildProcess::~ChildProcess() {
    kill();
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds limit) {
    if (handle_ == -1) {
        return std::nullopt;
    }
    int status = 0;
    // Polling waitpid with WNOHANG, instead of blocking, keeps the limit. A match means the child
    // has been reaped.
    if (!pcsign::testing::eventually(
            [&] {
                return ::waitpid(static_cast<pid_t>(handle_), &status, WNOHANG) ==
                       static_cast<pid_t>(handle_);
            },
            limit)) {
        return std::nullopt;
    }
    ended_ = true;
    // A death by signal becomes 128 plus the signal number, so SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void ChildProcess::kill() {
    if (handle_ != -1 && !ended_) {
        ::kill(static_cast<pid_t>(handle_), SIGKILL);
        int status = 0;
        ::waitpid(static_cast<pid_t>(handle_), &status, 0);
        ended_ = true;
    }
}

void killProcess(std::uint32_t pid) {
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    // Not our child: wait until it is gone from the process table (or a zombie of its reaper).
    pcsign::testing::eventually([&] {
        // Signal 0 only tests whether the pid still exists. Once it fails, the process is gone.
        if (::kill(static_cast<pid_t>(pid), 0) != 0) {
            return true;
        }
        // A killed process that is not our child can linger as a zombie until its parent reaps it.
        // The third field of /proc/PID/stat is the state letter, and 'Z' counts as gone. If the
        // file cannot be read, state stays 0 and polling continues until the limit of eventually.
        std::string stat = "/proc/" + std::to_string(pid) + "/stat";
        char state = 0;
        if (FILE* f = std::fopen(stat.c_str(), "r")) {
            if (std::fscanf(f, "%*d %*s %c", &state) != 1) {
                state = 0;
            }
            std::fclose(f);
        }
        return state == 'Z';
    });
}

#endif

bool ChildProcess::started() const {
    return handle_ != -1;
}

}  // namespace ovik::pcsign::watchdog::testing
