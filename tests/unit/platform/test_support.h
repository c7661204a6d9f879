#pragma once
// What the shared platform tests need from the machine they run on, for Linux and Windows alike.
#include <atomic>
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace ovik::pcsign::platform::testing {

inline int processId() {
#ifdef _WIN32
    return _getpid();
#else
    return getpid();
#endif
}

// A name no other test (or parallel test process) uses.
inline std::string uniqueName(const std::string& stem) {
    static std::atomic<int> counter{0};
    return "scrivo_test_" + stem + "_" + std::to_string(processId()) + "_" +
           std::to_string(counter++);
}

// A fresh empty folder under the system's temporary folder, removed when the object goes.
class TempDir {
  public:
    explicit TempDir(const std::string& stem)
        : path_(std::filesystem::temp_directory_path() / uniqueName(stem)) {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace ovik::pcsign::platform::testing
