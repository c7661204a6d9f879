// Any settings file: the getters answer without failing, and a save afterwards writes a file that
// reads back with the saved value.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/settings.h"

namespace ovik::pcsign {

class SettingsTestPeer {
public:
    static std::unique_ptr<Settings> open(const std::filesystem::path& file) {
        return std::unique_ptr<Settings>(new Settings(file, false));
    }
};

}  // namespace ovik::pcsign

namespace {

// tmpfs where there is one: every save is flushed to disk.
std::filesystem::path scratchFile() {
    static const std::filesystem::path file = [] {
        std::string base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
        std::string tmpl = base + "/scrivo-fuzz-settings-XXXXXX";
        if (!::mkdtemp(tmpl.data())) {
            std::abort();
        }
        return std::filesystem::path(tmpl) / "scrivo_settings.ini";
    }();
    return file;
}

// RFC 3629 UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool validUtf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        for (std::size_t k = 1; k <= n; ++k) {
            if (i + k >= s.size()) {
                return false;
            }
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += n + 1;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ovik::pcsign;
    const auto file = scratchFile();
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    auto s = SettingsTestPeer::open(file);
    const std::string lang = s->getLanguage();
    if (lang != "nl" && lang != "fr" && lang != "de" && lang != "en") {
        std::abort();
    }
    (void)s->getLanguageIndex();
    (void)s->getAuthenticationMethod();
    (void)s->isHighSecurityLevel();
    (void)s->getHideUiForCertificateRetrieval();
    const bool privacy = s->isPrivacyEnabled();
    (void)s->getReminderDate();
    (void)s->getBackendHost();
    const ProxyConfig proxyConfig = s->getProxyConfig();
    const std::string proxy = s->getProxy();

    const std::string typed(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 64));
    s->setProxy(typed);
    auto again = SettingsTestPeer::open(file);
    // Text that is not UTF-8 cannot be stored; everything else comes back as it was saved, up
    // to a NUL, which no INI line can hold.
    const std::string stored = typed.substr(0, typed.find('\0'));
    if (validUtf8(stored) && again->getProxy() != stored) {
        std::abort();
    }
    if (again->isPrivacyEnabled() != privacy || again->getProxyConfig() != proxyConfig) {
        std::abort();
    }
    (void)proxy;
    return 0;
}
