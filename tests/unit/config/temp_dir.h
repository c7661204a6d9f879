/*
 * Gives a test its own directory under the system temp path, created by mkdtemp and removed with
 * everything in it when the TempDir is destroyed; readFile and writeFile read and write whole
 * files as raw bytes.
 */
#pragma once
// A private folder for one test, removed with its contents afterwards.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace ovik::pcsign::testing {

class TempDir {
  public:
    TempDir() {
        // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable buffer;
        // tmpl.data() provides one because the string is not const.
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "scrivo-config-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace ovik::pcsign::testing
