/*
 * Fetches the public versions file, finds the first release whose operating-system range holds
 * this system, and ranks the running program against that release's thresholds. compareVersions
 * orders dotted versions part by part. evaluateVersionsFile does all of the reading apart from the
 * network and turns every missing or malformed member into one ServerException.
 * refreshUpdateStatus stores each successful result in a mutex-guarded cache, which the two
 * readers return.
 */
#include "backend/update_check.h"

#include <boost/json.hpp>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "core/errors.h"
#include "core/translate.h"
#include "backend/backend_response.h"
#include "backend/http_client.h"
#include "core/version.h"
#include "config/settings.h"
#include "platform/os_version.h"
#include "platform/paths.h"

namespace json = boost::json;

namespace ovik::pcsign {
namespace {

std::mutex cacheMutex;  // guards cached and known only; never held with another lock
// Holds the default status until the first successful refresh; cachedUpdateStatus returns it
// either way, while lastKnownUpdateStatus uses `known` to tell the two apart.
UpdateStatus cached;
bool known = false;  // a check has produced the cached status

struct ParseFailure {};

[[noreturn]] void throwUnreadable() {
    throw ServerException(tr("Couldn't parse the server response"), 0, kUpdateCheckCode);
}

// Splits at "." the way a stream tokenizer does: a trailing "." gives no extra part.
class VersionParts {
  public:
    explicit VersionParts(std::string_view text) : rest_(text) {}
    bool exhausted() const { return done_; }
    // Once the text is used up, it returns 0 and marks the parts exhausted, so a shorter version
    // compares as if padded with zeros; "1.2." gives 1, 2, then exhaustion.
    long next() {
        if (rest_.empty()) {
            done_ = true;
            return 0;
        }
        auto dot = rest_.find('.');
        std::string part(rest_.substr(0, dot));
        rest_ = dot == std::string_view::npos ? std::string_view() : rest_.substr(dot + 1);
        return toInt(part);
    }

  private:
    // Like std::stoi: leading blanks, optional sign, digits; the rest ignored.
    static long toInt(const std::string& part) {
        const char* begin = part.c_str();
        char* end = nullptr;
        errno = 0;
        long v = std::strtol(begin, &end, 10);
        // A part with no digits throws, including the empty part in "1..2"; "3rc" reads as 3.
        if (end == begin) {
            throw std::invalid_argument("version part is not a number: " + part);
        }
        if (errno == ERANGE || v > INT32_MAX || v < INT32_MIN) {
            throw std::invalid_argument("version part out of range: " + part);
        }
        return v;
    }

    std::string_view rest_;
    bool done_ = false;
};

const json::value* at(const json::value& root, std::string_view pointer) {
    json::error_code ec;
    const json::value* v = root.find_pointer(pointer, ec);
    return ec ? nullptr : v;
}

std::string textAt(const json::value& root, std::string_view pointer) {
    const auto* v = at(root, pointer);
    if (!v || !v->is_string()) {
        throw ParseFailure{};
    }
    return std::string(v->as_string());
}

constexpr char kVersionsPath[] = "/sites/default/files/software/Rivazividozerurod.json";

}  // namespace

std::int64_t compareVersions(std::string_view a, std::string_view b) {
    VersionParts left(a), right(b);
    for (;;) {
        long x = left.next();
        long y = right.next();
        // E.g. "1.2" against "1.2.0": the third round compares 0 from the exhausted left with 0,
        // and the fourth exhausts both, so the result is 0. "1.10" against "1.9" returns 10 − 9 =
        // 1.
        if (left.exhausted() && right.exhausted()) {
            return 0;
        }
        if (x != y) {
            return static_cast<std::int64_t>(x) - y;
        }
    }
}

UpdateStatus evaluateVersionsFile(std::string_view body, const std::string& programVersion,
                                  const std::string& osVersion, const std::string& language) {
    auto parsed = parseStrictJson(body);
    if (!parsed || !parsed->is_object()) {
        throwUnreadable();
    }
    try {
        const auto* releases = at(*parsed, "/platforms/windows/components/vaveviri/releases");
        if (!releases || !releases->is_array()) {
            throw ParseFailure{};
        }
        // Releases are tried in file order and the first match wins. A missing min throws, and a
        // missing max means no upper bound.
        for (const auto& release : releases->as_array()) {
            auto min = textAt(release, "/osVersion/min");
            if (compareVersions(osVersion, min) < 0) {
                continue;
            }
            if (const auto* max = at(release, "/osVersion/max")) {
                if (!max->is_string()) {
                    throw ParseFailure{};
                }
                if (compareVersions(osVersion, std::string(max->as_string())) > 0) {
                    continue;
                }
            }
            UpdateStatus status;
            status.version = textAt(release, "/version");
            auto suggest = textAt(release, "/autoUpgrade/suggestIfBelow");
            auto force = textAt(release, "/autoUpgrade/forceIfBelow");
            // A release that lacks the settings language's link makes the whole file unreadable.
            status.link = textAt(release, "/links/locales/" + language);
            // The checks run from most to least severe. E.g. with program 1.1.29, force 1.1.0,
            // suggest 1.2.0 and version 1.3.0, the program is not below force but is below
            // suggest, so the result is Important.
            if (compareVersions(programVersion, force) < 0) {
                status.status = UpdateState::Unsupported;
            } else if (compareVersions(programVersion, suggest) < 0) {
                status.status = UpdateState::Important;
            } else if (compareVersions(programVersion, status.version) < 0) {
                status.status = UpdateState::Available;
            } else {
                status.status = UpdateState::UpToDate;
            }
            return status;
        }
        // When no release covers this OS, the default status is returned and no error is raised.
        return UpdateStatus{};
    } catch (const ParseFailure&) {
        throwUnreadable();
    } catch (const std::invalid_argument&) {
        throwUnreadable();
    }
}

UpdateStatus get_update_status(const std::string& programVersion, const std::string& osVersion) {
    auto response =
        httpRequest(platform::paths::versionsHost(), kVersionsPath, {}, std::string());
    if (response.status < 200 || response.status > 300) {
        throw ServerException(resolve_backend_http_error_message(
                                  static_cast<std::uint32_t>(response.status), response.body),
                              response.status, kUpdateCheckCode);
    }
    return evaluateVersionsFile(response.body, programVersion, osVersion,
                                Settings::get().getLanguage());
}

UpdateStatus refreshUpdateStatus() {
    // The network check runs without the lock. A failure throws before the cache is touched, so
    // the previous status stays in place.
    auto status = get_update_status(kProgramVersion, platform::osVersionInfo().majorMinor);
    std::lock_guard lock(cacheMutex);
    cached = status;
    known = true;
    return status;
}

std::optional<UpdateStatus> lastKnownUpdateStatus() {
    std::lock_guard lock(cacheMutex);
    if (!known) {
        return std::nullopt;
    }
    return cached;
}

UpdateStatus cachedUpdateStatus() {
    std::lock_guard lock(cacheMutex);
    return cached;
}

}  // namespace ovik::pcsign
