#pragma once
// What the PKCS#11 manager tests share: a scratch folder, the log lines written meanwhile, and
// signature checks with OpenSSL.
#include <filesystem>
#include <string>
#include <vector>

#include "card/ovik_certificate.h"
#include "tests/support/cert_factory.h"
#include "tests/support/log_mark.h"
#include "tests/support/temp_dir.h"

namespace ovik::pcsign::testing {

// Starts the file logger once per process in a private folder, at debug level, and marks the
// log there; contains() matches one whole message text.
class LogTail : public LogMark {
  public:
    LogTail();
    bool contains(const std::string& text) const { return hasLine(text); }
};

// Verifies a signature as the remote service would: RSA PKCS#1 v1.5 over the DigestInfo of a
// hash chosen by its length, or ECDSA (DER) over the hash.
bool verifySignature(const KeyPtr& key, const std::string& hash, const std::string& signature);

ByteView bytes(const std::string& s);
std::string randomBytes(std::size_t n);

}  // namespace ovik::pcsign::testing
