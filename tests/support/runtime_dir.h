#pragma once
// Gives each test process a private runtime folder for its pipes, so tests never meet the real
// program's pipes or each other's.
#include <cstdlib>
#include <filesystem>

#include "tests/support/temp_dir.h"

namespace ovik::pcsign::testsupport {

class PrivateRuntimeDir {
  public:
    PrivateRuntimeDir() : dir_("runtime") { setenv("SCRIVO_RUNTIME_DIR", pipes().c_str(), 1); }
    std::filesystem::path pipes() const { return dir_.path() / "run"; }
    const std::filesystem::path& root() const { return dir_.path(); }

  private:
    testing::TempDir dir_;
};

}  // namespace ovik::pcsign::testsupport
