#pragma once
// Runs scrivo-vreader-sim as a child process for a test and talks to it over its standard input and
// output. Also gives the test process a private runtime folder (the pipes) and certificate store,
// which the child inherits.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace ovik::pcsign::sim {

// Fresh folders for one test process, named in the environment (SCRIVO_RUNTIME_DIR,
// SCRIVO_CERTSTORE_DIR, SCRIVO_LOG_DIR, SCRIVO_CONFIG_DIR) and removed at the end. Create it before
// any thread starts.
class ScopedTestFolders {
  public:
    ScopedTestFolders();
    ~ScopedTestFolders();
    ScopedTestFolders(const ScopedTestFolders&) = delete;
    ScopedTestFolders& operator=(const ScopedTestFolders&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path store() const { return root_ / "store"; }
    std::filesystem::path logs() const { return root_ / "log"; }

  private:
    std::filesystem::path root_;
};

class VReaderSimProcess {
  public:
    // Starts the service with these extra arguments and waits until it serves its pipes; throws
    // std::runtime_error when it does not come up.
    explicit VReaderSimProcess(std::vector<std::string> args = {});
    // Asks the service to quit and waits for it. A service that crashed or does not end aborts the
    // test process, so that no fault of the service goes unseen.
    ~VReaderSimProcess();
    VReaderSimProcess(const VReaderSimProcess&) = delete;
    VReaderSimProcess& operator=(const VReaderSimProcess&) = delete;

    // Sends one command line and returns the answer line; throws std::runtime_error when no
    // answer comes within the time limit.
    std::string command(const std::string& line,
                        std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // command(), true when the answer starts with "ok".
    bool ok(const std::string& line);
    // The value of key=value in the answer of "stats" (-1 when absent).
    long stat(const std::string& key);

    pid_t pid() const { return pid_; }

    static std::string executable();

  private:
    std::string readLine(std::chrono::milliseconds timeout);

    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string buffered_;
};

}  // namespace ovik::pcsign::sim
