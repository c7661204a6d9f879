#pragma once
// Starting, waiting for and killing programs from the watchdog tests, on Linux and Windows.
#include <chrono>
#include <optional>
#include <string>

namespace ovik::pcsign::watchdog::testing {

class ChildProcess {
  public:
    // Starts program (no arguments) in workingDir; extraEnv "NAME=value" is added to our own
    // environment for the child only (Linux).
    ChildProcess(const std::string& program, const std::string& workingDir,
                 const std::string& extraEnv = {});
    ~ChildProcess();  // kills the process if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const;
    // The exit code once the process ended within `limit`; nullopt while it still runs.
    std::optional<int> waitExit(std::chrono::milliseconds limit);
    void kill();

  private:
    std::intptr_t handle_ = -1;  // pid, or the process HANDLE on Windows
    bool ended_ = false;
};

// Kills a process that is not our child, by its id.
void killProcess(std::uint32_t pid);

}  // namespace ovik::pcsign::watchdog::testing
