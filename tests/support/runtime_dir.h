#pragma once
// Gives each test process a private runtime folder for its pipes, so tests never meet the real
// program's pipes or each other's.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace ovik::pcsign::testsupport {

class PrivateRuntimeDir {
  public:
    PrivateRuntimeDir() {
        char tmpl[] = "/tmp/scrivo-test-XXXXXX";
        path_ = mkdtemp(tmpl);
        setenv("SCRIVO_RUNTIME_DIR", (path_ / "run").c_str(), 1);
    }
    ~PrivateRuntimeDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::filesystem::path pipes() const { return path_ / "run"; }
    const std::filesystem::path& root() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace ovik::pcsign::testsupport
