/*
 * Finds the program to supervise beside the watchdog's own file, checks whether it runs in the
 * current session, and starts it when it does not. Watchdog fixes folder, target name, path and
 * session once in its constructor; each pass then consults the process list and a SignatureCache,
 * which runs a full verification only when the file's identity changes. run takes the
 * single-instance guard, then loops forever.
 */
#include "watchdog/watchdog.h"

#include <thread>

#include "platform/process.h"
#include "platform/single_instance.h"

namespace ovik::pcsign::watchdog {

std::string folderOf(const std::string& path) {
    // Either separator counts on every platform: "C:\a\w.exe" gives "C:\a", and "w.exe" gives an
    // empty folder.
    auto sep = path.find_last_of("\\/");
    return sep == std::string::npos ? std::string() : path.substr(0, sep);
}

std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) {
        return name;
    }
    char last = folder.back();
    if (last == '\\' || last == '/') {
        return folder + name;
    }
    return folder + platform::kPathSeparator + name;
}

std::string chooseTargetName(const std::string& folder) {
    std::string preferred = "OvikApp" + std::string(platform::kExecutableSuffix);
    if (platform::isRegularFile(joinPath(folder, preferred))) {
        return preferred;
    }
    return "scrivo" + std::string(platform::kExecutableSuffix);
}

bool SignatureCache::check(const std::string& path) {
    auto identity = platform::fileIdentity(path);
    // A file that cannot be identified fails without touching the cached entry.
    if (!identity) {
        return false;  // cannot be opened or read, or a folder
    }
    // A cached false is reused as well, so a failed verification is not repeated until the file
    // changes.
    if (valid_ && *identity == identity_) {
        return result_;
    }
    identity_ = *identity;
    ++verifications_;
    result_ = platform::isSignedBy(path, expected_);
    valid_ = true;
    return result_;
}

Watchdog::Watchdog(const platform::Thumbprint& signer, const std::string& ownPath)
    : folder_(folderOf(ownPath)),
      targetName_(chooseTargetName(folder_)),
      targetPath_(joinPath(folder_, targetName_)),
      session_(platform::currentSession()),
      signature_(signer) {}

bool Watchdog::targetRunning() {
    auto processes = platform::listProcesses();
    // With no process list or no known session nothing counts as running, so the pass goes on to
    // try a start.
    if (!processes || !session_) {
        return false;
    }
    for (const auto& p : *processes) {
        if (!platform::sameFileName(p.name, targetName_)) {
            continue;
        }
        auto session = platform::processSession(p.pid);
        if (!session || *session != *session_) {
            continue;  // another user's session does not count
        }
        // A copy started from another folder does not count either.
        std::string image = platform::processImagePath(p.pid);
        // An empty image path is skipped; the signature is checked on targetPath_, which the image
        // matched by name.
        if (!image.empty() && platform::sameFileName(image, targetPath_) &&
            signature_.check(targetPath_)) {
            return true;
        }
    }
    return false;
}

bool Watchdog::startTarget() {
    // The file test comes first, so a missing target costs no verification.
    if (!platform::isRegularFile(targetPath_) || !signature_.check(targetPath_)) {
        return false;
    }
    // A failed start is retried on the next pass.
    return platform::startDetached(targetPath_, folder_);
}

bool Watchdog::pass() {
    // startTarget runs only when targetRunning returns false.
    return !targetRunning() && startTarget();
}

int run(const platform::Thumbprint& signer, std::chrono::milliseconds interval) {
    platform::SingleInstance instance("scrivoWatchdog");
    switch (instance.state()) {
        case platform::SingleInstance::State::Failed:
            return 1;
        case platform::SingleInstance::State::HeldElsewhere:
            return 0;
        case platform::SingleInstance::State::Acquired:
            break;
    }
    // Built only after the guard is acquired, so only the watchdog that stays running chooses the
    // target.
    Watchdog watchdog(signer, platform::currentExecutablePath());
    for (;;) {
        // The result is ignored: a pass that made no start is simply tried again after interval.
        watchdog.pass();
        std::this_thread::sleep_for(interval);
    }
}

}  // namespace ovik::pcsign::watchdog
