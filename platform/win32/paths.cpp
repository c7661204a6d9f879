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

// The machine-wide folder of the product under ProgramData, or an empty path (and the reason)
// when the shell cannot name ProgramData: a relative path would put the files wherever the
// program happens to run. The logger keeps the path as UTF-8, so a name that has no UTF-8 form
// counts as not found rather than as another folder.
std::filesystem::path productData(std::string* failure = nullptr) {
    HRESULT hr = S_OK;
    std::filesystem::path programData = win32::knownFolder(FOLDERID_ProgramData, &hr);
    if (FAILED(hr)) {
        if (failure) {
            *failure = "SHGetKnownFolderPath failed with HRESULT: " + std::to_string(hr);
        }
        return {};
    }
    if (!win32::narrowStrict(programData.native(), failure)) {
        return {};
    }
    return programData / L"Veloria Identity Card";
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

std::filesystem::path logDir(std::string* failure) {
    if (auto v = env(L"SCRIVO_LOG_DIR"); !v.empty()) {
        return v;
    }
    std::filesystem::path data = productData(failure);
    return data.empty() ? data : data / L"log";
}

std::filesystem::path certStoreDir() {
    // Unused on Windows, where the certificates live in the system store "My".
    return overridable(L"SCRIVO_CERTSTORE_DIR",
                       win32::knownFolder(FOLDERID_LocalAppData) / L"scrivo" / L"certstore");
}

std::filesystem::path pkcs11Module() {
    // The middleware's module sits in our own installation folder and is loaded from there only:
    // no search, and no variable that could point the program at another library.
    return LR"(C:\Program Files\scrivo\scrivo\ovik_sa_pkcs11.dll)";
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

std::string publicServiceName() {
    return overridableText(L"SCRIVO_PUBLIC_SERVICE_NAME", "remotesign.veloria-id.example");
}

std::filesystem::path extraCaFile() {
    return env(L"SCRIVO_EXTRA_CA");
}

std::string readerServiceAccount() {
    return win32::narrow(env(L"SCRIVO_VREADER_ACCOUNT"));
}

std::string timestampUrl() {
    return overridableText(L"SCRIVO_TSA_URL", "http://tsa.veloria-id.example/tsa");
}

}  // namespace ovik::pcsign::platform::paths
