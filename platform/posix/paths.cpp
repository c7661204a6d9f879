/*
 * Resolves the program's folders, module path and service host names from environment variables,
 * each with a fixed fallback. Folder lookups put a program-specific override over the XDG
 * base-directory variables, which fall back under the home folder. The runtime folder falls back
 * to a per-uid folder in /tmp when XDG_RUNTIME_DIR is not absolute.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace ovik::pcsign::platform::paths {
namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::filesystem::path home() {
    // HOME wins even when relative; only an empty or unset HOME falls through to the password
    // database, and then to /tmp.
    if (auto h = env("HOME"); !h.empty()) {
        return h;
    }
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
        return pw->pw_dir;
    }
    return "/tmp";
}

// An XDG base folder: the variable when it holds an absolute path, else the fallback under $HOME.
std::filesystem::path xdg(const char* var, const char* fallbackUnderHome) {
    std::filesystem::path p = env(var);
    // A relative or empty value is ignored and the fallback under home is used.
    if (p.is_absolute()) {
        return p;
    }
    return home() / fallbackUnderHome;
}

std::filesystem::path overridable(const char* var, const std::filesystem::path& fallback) {
    auto v = env(var);
    // Any non-empty value is taken as is, relative or not, unlike the XDG variables.
    return v.empty() ? fallback : std::filesystem::path(v);
}

}  // namespace

std::filesystem::path runtimeDir() {
    if (auto v = env("SCRIVO_RUNTIME_DIR"); !v.empty()) {
        return v;
    }
    std::filesystem::path xdgRuntime = env("XDG_RUNTIME_DIR");
    if (xdgRuntime.is_absolute()) {
        return xdgRuntime / "scrivo";
    }
    // For uid 1000 this gives "/tmp/scrivo-1000".
    return "/tmp/scrivo-" + std::to_string(getuid());
}

std::filesystem::path configDir() {
    return overridable("SCRIVO_CONFIG_DIR", xdg("XDG_CONFIG_HOME", ".config") / "scrivo");
}

std::filesystem::path machineConfigDir() {
    return overridable("SCRIVO_MACHINE_CONFIG_DIR", "/etc/scrivo");
}

std::filesystem::path logDir(std::string*) {
    return overridable("SCRIVO_LOG_DIR", xdg("XDG_STATE_HOME", ".local/state") / "scrivo" / "log");
}

std::filesystem::path certStoreDir() {
    return overridable("SCRIVO_CERTSTORE_DIR",
                       xdg("XDG_DATA_HOME", ".local/share") / "scrivo" / "certstore");
}

std::filesystem::path pkcs11Module() {
    return overridable("SCRIVO_PKCS11_MODULE", "/usr/lib/scrivo/ovik_sa_pkcs11.so");
}

std::string defaultBackendHost() {
    auto v = env("SCRIVO_BACKEND_HOST");
    return v.empty() ? "remotesign.veloria-id.example" : v;
}

std::string versionsHost() {
    auto v = env("SCRIVO_VERSIONS_HOST");
    return v.empty() ? "www.veloria-id.example" : v;
}

std::string docsHost() {
    auto v = env("SCRIVO_DOCS_HOST");
    return v.empty() ? "remotesign.veloria-id.example" : v;
}

std::string eidInfoHost() {
    auto v = env("SCRIVO_EID_INFO_HOST");
    return v.empty() ? "eid.veloria-id.example" : v;
}

std::string publicServiceName() {
    auto v = env("SCRIVO_PUBLIC_SERVICE_NAME");
    return v.empty() ? "remotesign.veloria-id.example" : v;
}

std::filesystem::path extraCaFile() {
    // An empty path when the variable is unset or empty; there is no fallback.
    return env("SCRIVO_EXTRA_CA");
}

std::string readerServiceAccount() {
    return env("SCRIVO_VREADER_ACCOUNT");
}

std::string timestampUrl() {
    auto v = env("SCRIVO_TSA_URL");
    return v.empty() ? "http://tsa.veloria-id.example/tsa" : v;
}

}  // namespace ovik::pcsign::platform::paths
