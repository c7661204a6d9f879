#pragma once
// The PDF reader's preferences that make signatures through the virtual card use the government
// time-stamping service and the CAdES detached format; written once per plug-in installation and
// user.
#include <cstdint>
#include <string>
#include <string_view>

namespace ovik::pcsign {

// The registry operations the configuration needs. Each returns 0 or a Win32 error number
// (platform/win_error.h); 2 means the key or value does not exist.
class SigningToolsRegistry {
  public:
    virtual ~SigningToolsRegistry() = default;
    // The machine's value, read through the 32-bit view where the system has one.
    virtual std::uint32_t readMachineString(std::string_view key, std::string_view name,
                                            std::string& value) = 0;
    virtual std::uint32_t readUserString(std::string_view key, std::string_view name,
                                         std::string& value) = 0;
    // Each write creates the key when missing.
    virtual std::uint32_t writeUserString(std::string_view key, std::string_view name,
                                          std::string_view value) = 0;
    virtual std::uint32_t writeUserDword(std::string_view key, std::string_view name,
                                         std::uint32_t value) = 0;
    virtual std::uint32_t writeUserBinary(std::string_view key, std::string_view name,
                                          std::string_view bytes) = 0;
};

// The program's own key in both hives, and its two values.
inline constexpr char kProgramKey[] = "SOFTWARE\\OVIK\\scrivo";
inline constexpr char kPluginInstallationValue[] = "AdobePluginInstallationId";
inline constexpr char kConfiguredInstallationValue[] = "AdobeConfiguredInstallationId";

// True when the preferences are in place or nothing had to be done; false after a logged failure
// (support code 8000), which leaves the user's configured identifier unchanged so that the next
// start tries again. timestampUrl is the deployment's time-stamping service.
bool configureSigningTools(SigningToolsRegistry& registry, const std::string& timestampUrl);

// The same through the system registry with the deployment's time-stamping URL.
bool configureSigningTools();

}  // namespace ovik::pcsign
