/*
 * Writes the PDF reader's per-user signing preferences once for each plug-in installation.
 * configureSigningTools reads the installation identifier from the machine hive and compares it
 * with the identifier last recorded in the user's hive. Only when they differ does it run
 * writePreferences through a Writer and then record the new identifier. Writer sends every write
 * through one check that logs the first failing key and value and stops the chain. SystemRegistry
 * maps the abstract operations onto the 32-bit machine view and the current user's hive, so a
 * caller can pass any other SigningToolsRegistry instead.
 */
#include "app/signing_tools.h"

#include "config/file_logger.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/win_error.h"

namespace ovik::pcsign {
namespace {

// Time-stamping server entries, one per reader edition and version; each gets the same name, the
// server URL and a zero authentication flag.
constexpr const char* kTimestampKeys[] = {
    "Software\\Adobe\\Adobe Acrobat\\DC\\Security\\cPPKHandler\\cTimeStampServers\\c0",
    "Software\\Adobe\\Acrobat Reader\\DC\\Security\\cPPKHandler\\cTimeStampServers\\c0",
    "Software\\Adobe\\Acrobat Reader\\2020\\Security\\cPPKHandler\\cTimeStampServers\\c0",
    "Software\\Adobe\\Acrobat Reader\\11.0\\Security\\cPPKHandler\\cTimeStampServers\\c0",
};
// Product branches that each get the provider, signature format and dialog settings under their DC
// security key.
constexpr const char* kProducts[] = {"Adobe Acrobat", "Acrobat Reader"};

// Every failure in this file goes through here, so all of them carry support code 8000 followed by
// the formatted Win32 error.
void logFailure(const std::string& what, std::uint32_t error) {
    logMessage("Support code " + std::to_string(8000) + ": Adobe configuration failed to " + what +
                   ". " + formatErrorCode(error),
               Error);
}

// Writes in order and stops at the first failure, which it logs.
class Writer {
  public:
    // Keeps only a reference, so the registry must outlive the Writer.
    explicit Writer(SigningToolsRegistry& registry) : registry_(registry) {}

    bool string(const std::string& key, const char* name, std::string_view value) {
        return check(key, name, registry_.writeUserString(key, name, value));
    }
    bool dword(const std::string& key, const char* name, std::uint32_t value) {
        return check(key, name, registry_.writeUserDword(key, name, value));
    }
    bool binary(const std::string& key, const char* name, std::string_view bytes) {
        return check(key, name, registry_.writeUserBinary(key, name, bytes));
    }

  private:
    // Turns a Win32 result into a boolean. Callers chain writes with ||, so the first false skips
    // every later write, while writes made before it stay in place.
    bool check(const std::string& key, const char* name, std::uint32_t error) {
        if (error != platform::winerr::kSuccess) {
            logFailure("write " + key + "\\" + name, error);
            return false;
        }
        return true;
    }
    SigningToolsRegistry& registry_;
};

// Stops at the first write error with no rollback. A later run repeats every write, because the
// configured identifier has not been recorded yet.
bool writePreferences(Writer& w, const std::string& url) {
    for (const char* key : kTimestampKeys) {
        if (!w.string(key, "tName", "Veloria TSS") || !w.string(key, "tServer", url) ||
            !w.dword(key, "bAuthRequired", 0)) {
            return false;
        }
    }
    // The provider keeps its URL as raw bytes with the terminating zero.
    const std::string urlBytes = url + '\0';
    for (const char* product : kProducts) {
        const std::string base = std::string("Software\\Adobe\\") + product + "\\DC\\Security";
        const std::string tsp = base + "\\cASPKI\\cAdobe_TSPProvider";
        const std::string pubSec = base + "\\cPubSec";
        const std::string eutl = base + "\\cDigSig\\cEUTLDownload";
        // Evaluated left to right, so this order is the order of the writes and decides which
        // failure gets logged.
        if (!w.dword(tsp, "bAuthReqd", 0) || !w.binary(tsp, "sURL", urlBytes) ||
            !w.dword(pubSec, "iAPIndex", 0xFFFFFFFFu) ||
            !w.string(pubSec, "aSignFormat", "ETSI.CAdES.detached") ||
            !w.dword(pubSec, "bAllowReasonWhenSigning", 0) ||
            !w.dword(pubSec, "bAllowOtherInfoWhenSigning", 0) ||
            !w.dword(pubSec, "bEnableCEFBasedUI", 1) || !w.dword(eutl, "bLoadSettingsFromURL", 1)) {
            return false;
        }
    }
    return true;
}

// The system registry.
class SystemRegistry final : public SigningToolsRegistry {
  public:
    using Hive = platform::registry::Hive;
    std::uint32_t readMachineString(std::string_view key, std::string_view name,
                                    std::string& value) override {
        // The machine value comes from the 32-bit view; the user reads and all writes go to the
        // current user's hive.
        return platform::registry::readString(Hive::LocalMachine32, key, name, value);
    }
    std::uint32_t readUserString(std::string_view key, std::string_view name,
                                 std::string& value) override {
        return platform::registry::readString(Hive::CurrentUser, key, name, value);
    }
    std::uint32_t writeUserString(std::string_view key, std::string_view name,
                                  std::string_view value) override {
        return platform::registry::writeString(Hive::CurrentUser, key, name, value);
    }
    std::uint32_t writeUserDword(std::string_view key, std::string_view name,
                                 std::uint32_t value) override {
        return platform::registry::writeDword(Hive::CurrentUser, key, name, value);
    }
    std::uint32_t writeUserBinary(std::string_view key, std::string_view name,
                                  std::string_view bytes) override {
        return platform::registry::writeBinary(Hive::CurrentUser, key, name, bytes);
    }
};

}  // namespace

// Returns true in three cases: the plug-in is absent, the user is already configured for this
// installation, or the preferences have just been written. For example, a machine identifier abc
// with a user value abc returns at once. With a user value xyz, or none, every preference is
// rewritten and abc is recorded.
bool configureSigningTools(SigningToolsRegistry& registry, const std::string& timestampUrl) {
    std::string pluginId;
    std::uint32_t error =
        registry.readMachineString(kProgramKey, kPluginInstallationValue, pluginId);
    // A missing key or value means there is nothing to configure, and nothing is logged.
    if (error == platform::winerr::kFileNotFound) {
        return true;  // the plug-in is not installed
    }
    // An identifier that exists but is empty is logged as invalid data rather than recorded.
    if (error == platform::winerr::kSuccess && pluginId.empty()) {
        error = platform::winerr::kInvalidData;
    }
    if (error != platform::winerr::kSuccess) {
        logFailure("read the plugin installation ID", error);
        return false;
    }

    std::string configuredId;
    error = registry.readUserString(kProgramKey, kConfiguredInstallationValue, configuredId);
    // A missing user value only means the user is not configured yet; any other read error stops
    // here.
    if (error != platform::winerr::kSuccess && error != platform::winerr::kFileNotFound) {
        logFailure("read the user's Adobe configuration flag", error);
        return false;
    }
    if (error == platform::winerr::kSuccess && configuredId == pluginId) {
        return true;
    }

    // The identifier is written only after every preference has succeeded, so a partial run is
    // never marked as done.
    Writer writer(registry);
    if (!writePreferences(writer, timestampUrl) ||
        !writer.string(kProgramKey, kConfiguredInstallationValue, pluginId)) {
        return false;
    }
    logMessage("Adobe preferences configured for plugin installation " + pluginId, Debug);
    return true;
}

// Uses the real registry and the deployment's time-stamping URL.
bool configureSigningTools() {
    SystemRegistry registry;
    return configureSigningTools(registry, platform::paths::timestampUrl());
}

}  // namespace ovik::pcsign
