#pragma once
// scrivoWatchdog keeps one verified instance of scrivo running in the user's session: every pass
// it looks for the program among the session's processes and starts it from its own folder when
// missing, but only a program file signed with the expected certificate.
#include <chrono>
#include <optional>
#include <string>

#include "platform/signature.h"

namespace ovik::pcsign::watchdog {

// The folder part of a path: everything before the last '\' or '/'; empty when there is none.
std::string folderOf(const std::string& path);
// An empty folder gives the name alone; a folder ending in a separator is followed directly by
// the name; otherwise the platform's separator goes between.
std::string joinPath(const std::string& folder, const std::string& name);
// "OvikApp" when a file (not a folder) of that name lies in the folder, else "scrivo" (with the
// platform's program suffix, ".exe" on Windows).
std::string chooseTargetName(const std::string& folder);

// The signature check with a one-entry result cache keyed by the file's identity, so that a
// running target is not verified again every pass unless its file changes.
class SignatureCache {
  public:
    explicit SignatureCache(const platform::Thumbprint& expected) : expected_(expected) {}
    bool check(const std::string& path);
    // How many full verifications ran; the cache is only worth having while this stays low.
    unsigned verifications() const { return verifications_; }

  private:
    platform::Thumbprint expected_;
    bool valid_ = false;
    bool result_ = false;
    platform::FileIdentity identity_;
    unsigned verifications_ = 0;
};

class Watchdog {
  public:
    // ownPath: the watchdog's own program file; the target lies beside it.
    Watchdog(const platform::Thumbprint& signer, const std::string& ownPath);

    const std::string& targetPath() const { return targetPath_; }
    // Whether the target runs in this session, from the target path, with a valid signature.
    bool targetRunning();
    // Starts the target when its file exists and passes the signature check; never waits. Whether
    // a start was made.
    bool startTarget();
    // One pass of the loop: start the target when it is not running. Whether a start was made.
    bool pass();

  private:
    std::string folder_;
    std::string targetName_;  // chosen once, at start-up
    std::string targetPath_;
    std::optional<std::uint32_t> session_;
    SignatureCache signature_;
};

// The program: single-instance guard, then passes `interval` apart, forever. Returns the exit
// code when it ends at start-up: 1 when the guard cannot be created, 0 when another watchdog of
// this session holds it.
int run(const platform::Thumbprint& signer, std::chrono::milliseconds interval);

}  // namespace ovik::pcsign::watchdog
