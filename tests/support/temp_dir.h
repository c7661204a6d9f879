#pragma once
// A private folder for one test, removed with its contents afterwards; builds for Linux and for
// the Windows cross build alike.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace ovik::pcsign::testing {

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

class TempDir {
  public:
    explicit TempDir(const std::string& stem = "dir") {
        // create_directory reports whether it made the folder, so a left-over folder of an
        // earlier process with a reused id is never shared.
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            auto candidate = std::filesystem::temp_directory_path() /
                             (uniqueName(stem) + "_" + std::to_string(random() % 1000000));
            if (std::filesystem::create_directory(candidate)) {
                // Private, as mkdtemp makes it.
                std::filesystem::permissions(candidate, std::filesystem::perms::owner_all);
                path_ = candidate;
                return;
            }
        }
        throw std::runtime_error("no free temporary folder name");
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Creates the parent folders as needed; throws when the bytes could not be written.
inline void writeFile(const std::filesystem::path& p, const std::string& bytes) {
    if (p.has_parent_path()) {
        std::filesystem::create_directories(p.parent_path());
    }
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + p.string());
    }
}

}  // namespace ovik::pcsign::testing
