#pragma once
// What the PKCS#11 manager tests share: a scratch folder, the log lines written meanwhile, and
// signature checks with OpenSSL.
#include <filesystem>
#include <string>
#include <vector>

#include "card/ovik_certificate.h"
#include "cert_factory.h"

namespace ovik::pcsign::testing {

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

// Starts the file logger once per process in a private folder, at debug level, and hands out the
// lines logged since a mark.
class LogTail {
  public:
    LogTail();
    std::vector<std::string> lines() const;  // message texts only, without time and level
    bool contains(const std::string& text) const;

  private:
    std::uintmax_t start_ = 0;
};

// Verifies a signature as the remote service would: RSA PKCS#1 v1.5 over the DigestInfo of a
// hash chosen by its length, or ECDSA (DER) over the hash.
bool verifySignature(const KeyPtr& key, const std::string& hash, const std::string& signature);

ByteView bytes(const std::string& s);
std::string randomBytes(std::size_t n);

}  // namespace ovik::pcsign::testing
