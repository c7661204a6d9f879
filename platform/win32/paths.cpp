#include "platform/paths.h"

#include <cstdlib>

#include "platform/win32/known_folder.h"
#include "platform/win32/wide.h"

namespace ovik::pcsign::platform::paths {
namespace {

std::wstring env(const wchar_t* name) {
    const wchar_t* v = ::_wgetenv(name);
    return v ? std::wstring(v) : std::wstring();
}

std::filesystem::path overridable(const wchar_t* var, const std::filesystem::path& fallback) {
    auto v = env(var);
    return v.empty() ? fallback : std::filesystem::path(v);
}

std::string overridableText(const wchar_t* var, const char* fallback) {
    auto v = env(var);
    return v.empty() ? std::string(fallback) : win32::narrow(v);
}

// The machine-wide folder of the product under ProgramData.
std::filesystem::path productData() {
    return win32::knownFolder(FOLDERID_ProgramData) / L"Veloria Identity Card";
}

}  // namespace

std::filesystem::path runtimeDir() {
    return overridable(L"SCRIVO_RUNTIME_DIR",
                       win32::knownFolder(FOLDERID_LocalAppData) / L"scrivo");
}

std::filesystem::path configDir() {
    // The settings file lies directly in the roaming application-data folder.
    return overridable(L"SCRIVO_CONFIG_DIR", win32::knownFolder(FOLDERID_RoamingAppData));
}

std::filesystem::path machineConfigDir() {
    return overridable(L"SCRIVO_MACHINE_CONFIG_DIR", productData());
}

std::filesystem::path logDir() {
    return overridable(L"SCRIVO_LOG_DIR", productData() / L"log");
}

std::filesystem::path certStoreDir() {
    // Unused on Windows, where the certificates live in the system store "My".
    return overridable(L"SCRIVO_CERTSTORE_DIR",
                       win32::knownFolder(FOLDERID_LocalAppData) / L"scrivo" / L"certstore");
}

std::filesystem::path pkcs11Module() {
    return overridable(L"SCRIVO_PKCS11_MODULE",
                       win32::knownFolder(FOLDERID_System) / L"ovik_sa_pkcs11.dll");
}

std::string defaultBackendHost() {
    return overridableText(L"SCRIVO_BACKEND_HOST", "remotesign.veloria-id.example");
}

std::string versionsHost() {
    return overridableText(L"SCRIVO_VERSIONS_HOST", "www.veloria-id.example");
}

std::string docsHost() {
    return overridableText(L"SCRIVO_DOCS_HOST", "remotesign.veloria-id.example");
}

std::string eidInfoHost() {
    return overridableText(L"SCRIVO_EID_INFO_HOST", "eid.veloria-id.example");
}

std::filesystem::path extraCaFile() {
    return env(L"SCRIVO_EXTRA_CA");
}

std::string timestampUrl() {
    return overridableText(L"SCRIVO_TSA_URL", "http://tsa.veloria-id.example/tsa");
}

}  // namespace ovik::pcsign::platform::paths
