#include "config/settings.h"

#include <wx/datetime.h>
#include <wx/fileconf.h>
#include <wx/language.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/strconv.h>
#include <wx/uilocale.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "config/file_logger.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"

namespace ovik::pcsign {
namespace {

constexpr auto kPrivacyTimeout = std::chrono::milliseconds(900000);

std::string utf8(const wxString& s) {
    const wxScopedCharBuffer buf = s.utf8_str();
    return std::string(buf.data(), buf.length());
}

std::string trim(std::string s) {
    const char* ws = " \t\r\n\v\f";
    s.erase(0, s.find_first_not_of(ws));
    s.erase(s.find_last_not_of(ws) + 1);
    return s;
}

// The toolkit's INI object over text that this store reads and writes itself: the toolkit would
// write a file that came with a UTF-16 byte-order mark back as UTF-16 without one, which reads
// as garbage on the next start, and it would write in place instead of replacing the file.
class StoreConfig : public wxFileConfig {
  public:
    using wxFileConfig::wxFileConfig;
    ~StoreConfig() override {
        if (onDestroy) {
            onDestroy();
        }
    }
    // Set while the toolkit owns the object: it deletes its global configuration at exit.
    std::function<void()> onDestroy;
};

// What the store read from its file, as UTF-8.
struct LoadedText {
    std::string utf8;
    bool latin1 = false;      // the file was not valid UTF-8 and was read as Latin-1
    bool unreadable = false;  // the file exists but nothing could be read from it
};

// A byte-order mark names UTF-8, UTF-16 or UTF-32. Without one the text is UTF-8, and a file
// that is not valid UTF-8 (one Latin-1 byte in a proxy password) is read as Latin-1, the
// toolkit's own fallback, which keeps every key. A file that exists but cannot be read, or whose
// mark names an encoding its bytes do not follow, is unreadable.
LoadedText readSettingsText(const std::filesystem::path& file) {
    LoadedText loaded;
    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    if (ec || !std::filesystem::exists(status)) {
        return loaded;  // no file yet
    }
    std::string bytes;
    try {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            loaded.unreadable = true;
            return loaded;
        }
        // The stream buffer reports a failed read (a folder opens, then fails) by throwing.
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) {
            loaded.unreadable = true;
            return loaded;
        }
    } catch (const std::exception&) {
        loaded.unreadable = true;
        return loaded;
    }
    if (bytes.empty()) {
        return loaded;
    }
    wxConvAuto conv(wxFONTENCODING_ISO8859_1);
    const wxString text(bytes.data(), conv, bytes.size());
    if (text.empty()) {
        loaded.unreadable = true;  // a byte-order mark that the bytes do not follow
        return loaded;
    }
    loaded.utf8 = utf8(text);
    // The toolkit's INI reader ends the whole text at a zero byte; no setting holds one.
    std::erase(loaded.utf8, '\0');
    loaded.latin1 = conv.IsUsingFallbackEncoding();
    return loaded;
}

}  // namespace

struct Settings::Impl {
    // Lock order: this lock, then the logger's (a failed save is logged while holding it).
    std::mutex mutex;
    std::filesystem::path file;
    StoreConfig* config = nullptr;  // null once the toolkit has deleted it at exit
    bool ownedByToolkit = false;
    std::once_flag hostOnce;
    std::string host;
    // The file on disk is not what this store would write back: it was read as Latin-1 (the
    // next save turns it into UTF-8), or it could not be read at all (the next save would drop
    // keys nobody could read, so the file is first kept aside).
    bool readAsLatin1 = false;
    bool keepAsideBeforeSave = false;

    std::string read(const char* key, const std::string& fallback) {
        if (!config) {
            return fallback;
        }
        wxString value;
        if (!config->Read(key, &value)) {
            return fallback;
        }
        return utf8(value);
    }

    // An integer other than 0 is true; text that is not an integer counts as absent.
    bool readBool(const char* key, bool fallback) {
        const std::string text = trim(read(key, ""));
        long long v = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
            return fallback;
        }
        return v != 0;
    }

    void write(const char* key, const std::string& value) {
        if (!config) {
            return;
        }
        wxLogNull quiet;
        // An INI line cannot hold a NUL: saved, it would end the line early and swallow the next
        // one, a group header included, and with it every value of that group.
        const std::size_t end = std::min(value.find('\0'), value.size());
        config->Write(key, wxString::FromUTF8(value.data(), end));
        flush();
    }

    void flush() {
        wxLogNull quiet;
        wxMemoryOutputStream out;
        if (!config->Save(out, wxConvUTF8)) {
            logMessage("Failed to serialise the settings", Warning);
            return;
        }
        const auto size = static_cast<std::size_t>(out.GetSize());
        std::string bytes(size, '\0');
        if (size > 0) {
            out.CopyTo(bytes.data(), size);
        }
        if (keepAsideBeforeSave && !keepAside()) {
            return;  // the unreadable file stays as it is; the value stays changed in memory
        }
        if (const auto err = platform::writeFileAtomically(file, bytes); err != 0) {
            // The value stays changed in memory for the rest of the run.
            logMessage(
                "Failed to save settings file " + file.string() + ": " + formatErrorCode(err),
                Warning);
            return;
        }
        if (readAsLatin1) {
            readAsLatin1 = false;
            logMessage("Settings file " + file.string() + " rewritten as UTF-8", Warning);
        }
    }

    // Renames the unreadable file to "<name>.bad" (replacing an older one); false when it is
    // still in the way.
    bool keepAside() {
        std::filesystem::path aside = file;
        aside += ".bad";
        std::error_code ec;
        std::filesystem::rename(file, aside, ec);
        if (ec && std::filesystem::exists(file)) {
            logMessage("Failed to keep the unreadable settings file " + file.string() +
                           " aside: " + ec.message() + "; settings not saved",
                       Warning);
            return false;
        }
        keepAsideBeforeSave = false;
        if (!ec) {
            logMessage("Unreadable settings file kept aside as " + aside.string(), Warning);
        }
        return true;
    }
};

Settings::Settings(const std::filesystem::path& file, bool installAsGlobal)
    : impl_(std::make_unique<Impl>()) {
    std::error_code ec;
    impl_->file = std::filesystem::absolute(file, ec);
    if (ec) {
        impl_->file = file;
    }
    const LoadedText loaded = readSettingsText(impl_->file);
    const std::string& text = loaded.utf8;
    impl_->readAsLatin1 = loaded.latin1;
    impl_->keepAsideBeforeSave = loaded.unreadable;
    if (loaded.latin1) {
        logMessage("Settings file " + impl_->file.string() + " is not valid UTF-8; read as Latin-1",
                   Warning);
    } else if (loaded.unreadable) {
        logMessage("Settings file " + impl_->file.string() +
                       " cannot be read; the defaults apply and it is kept aside at the next save",
                   Warning);
    }
    wxLogNull quiet;  // a malformed line is ignored, never reported in a message box
    wxMemoryInputStream in(text.data(), text.size());
    auto config = std::make_unique<StoreConfig>(in, wxConvUTF8);
    config->SetAppName("scrivo");
    config->SetVendorName(wxString());
    config->SetExpandEnvVars(false);  // a proxy password may contain '$'
    if (installAsGlobal) {
        Impl* impl = impl_.get();
        config->onDestroy = [impl] {
            std::lock_guard lock(impl->mutex);
            impl->config = nullptr;
        };
        impl_->ownedByToolkit = true;
        impl_->config = config.release();
        delete wxConfigBase::Set(impl_->config);
    } else {
        impl_->config = config.release();
    }
}

Settings::~Settings() {
    StoreConfig* config = nullptr;
    {
        std::lock_guard lock(impl_->mutex);
        config = impl_->config;
        impl_->config = nullptr;
        if (config) {
            config->onDestroy = nullptr;
        }
    }
    if (config && impl_->ownedByToolkit && wxConfigBase::Get(false) == config) {
        wxConfigBase::Set(nullptr);
    }
    delete config;
}

Settings& Settings::get() {
    static Settings instance(platform::paths::configDir() / "scrivo_settings.ini", true);
    return instance;
}

std::filesystem::path Settings::filePath() const {
    return impl_->file;
}

std::string Settings::getLanguage() {
    std::lock_guard lock(impl_->mutex);
    std::string lang = impl_->read("/user/language", "system");
    if (lang == "system") {
        // On Linux the toolkit takes the system's language from LC_ALL, LC_MESSAGES or LANG.
        const wxString name = wxUILocale::GetLanguageCanonicalName(wxUILocale::GetSystemLanguage());
        lang = utf8(name).substr(0, 2);
    }
    for (const char* known : {"nl", "fr", "de"}) {
        if (lang == known) {
            return lang;
        }
    }
    return "en";
}

AppLanguage Settings::getLanguageIndex() {
    const std::string lang = getLanguage();
    if (lang == "nl") {
        return AppLanguage::Dutch;
    }
    if (lang == "fr") {
        return AppLanguage::French;
    }
    if (lang == "de") {
        return AppLanguage::German;
    }
    return AppLanguage::English;
}

int Settings::getLocaleLanguage() {
    switch (getLanguageIndex()) {
        case AppLanguage::Dutch:
            return wxLANGUAGE_DUTCH;
        case AppLanguage::French:
            return wxLANGUAGE_FRENCH;
        case AppLanguage::German:
            return wxLANGUAGE_GERMAN;
        default:
            return wxLANGUAGE_ENGLISH;
    }
}

void Settings::setLanguage(AppLanguage language) {
    const char* code = language == AppLanguage::Dutch    ? "nl"
                       : language == AppLanguage::French ? "fr"
                       : language == AppLanguage::German ? "de"
                                                         : "en";
    std::lock_guard lock(impl_->mutex);
    impl_->write("/user/language", code);
}

AuthenticationMethod Settings::getAuthenticationMethod() {
    std::lock_guard lock(impl_->mutex);
    const std::string method = impl_->read("/user/authentication_method", "ask");
    if (method == "eid") {
        return AuthenticationMethod::Eid;
    }
    if (method == "wallet") {
        return AuthenticationMethod::Wallet;
    }
    return AuthenticationMethod::Ask;
}

void Settings::setAuthenticationMethod(AuthenticationMethod method) {
    const char* text = method == AuthenticationMethod::Wallet ? "wallet"
                       : method == AuthenticationMethod::Eid  ? "eid"
                                                              : "ask";
    std::lock_guard lock(impl_->mutex);
    impl_->write("/user/authentication_method", text);
}

bool Settings::isHighSecurityLevel() {
    std::lock_guard lock(impl_->mutex);
    return impl_->read("/user/authentication_security_level", "high") == "high";
}

void Settings::setAuthenticationSecurityLevel(AuthenticationSecurityLevel level) {
    std::lock_guard lock(impl_->mutex);
    impl_->write("/user/authentication_security_level",
                 level == AuthenticationSecurityLevel::High ? "high" : "substantial");
}

bool Settings::getHideUiForCertificateRetrieval() {
    std::lock_guard lock(impl_->mutex);
    return impl_->readBool("/signing_tools/hide_ui_for_certificate_retrieval", false);
}

void Settings::setHideUiForCertificateRetrieval(bool hide) {
    std::lock_guard lock(impl_->mutex);
    impl_->write("/signing_tools/hide_ui_for_certificate_retrieval", hide ? "1" : "0");
}

bool Settings::isPrivacyEnabled() {
    std::lock_guard lock(impl_->mutex);
    return impl_->readBool("/privacy/enabled", false);
}

void Settings::setPrivacyEnabled(bool enabled) {
    std::lock_guard lock(impl_->mutex);
    impl_->write("/privacy/enabled", enabled ? "1" : "0");
}

std::optional<std::chrono::year_month_day> Settings::getReminderDate() {
    std::string text;
    {
        std::lock_guard lock(impl_->mutex);
        text = impl_->read("/updates/reminder_date", "");
    }
    if (text.empty()) {
        return std::nullopt;
    }
    const wxString value = wxString::FromUTF8(text.data(), text.size());
    wxDateTime date;
    wxString::const_iterator end;
    if (!date.ParseFormat(value, "%Y-%m-%d", &end) || end != value.end() || !date.IsValid()) {
        return std::nullopt;
    }
    const std::chrono::year_month_day ymd{
        std::chrono::year(date.GetYear()),
        std::chrono::month(static_cast<unsigned>(date.GetMonth()) + 1),
        std::chrono::day(static_cast<unsigned>(date.GetDay()))};
    if (!ymd.ok()) {
        return std::nullopt;
    }
    return ymd;
}

void Settings::setReminderDate(std::chrono::year_month_day date) {
    std::string text;
    if (date.ok()) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(date.year()),
                      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
        text = buf;
    }
    std::lock_guard lock(impl_->mutex);
    impl_->write("/updates/reminder_date", text);
}

std::string Settings::getBackendHost() {
    std::call_once(impl_->hostOnce, [this] {
        std::lock_guard lock(impl_->mutex);
        const std::string fallback = platform::paths::defaultBackendHost();
        // An empty value names no host at all; the default serves better than "https:///".
        std::string host = trim(impl_->read("/backend_environment/url", fallback));
        impl_->host = host.empty() ? fallback : host;
    });
    return impl_->host;
}

ProxyConfig Settings::getProxyConfig() {
    std::lock_guard lock(impl_->mutex);
    const std::string mode = impl_->read("/network/proxy_config", "SYSTEM_PROXY");
    if (mode == "NO_PROXY") {
        return ProxyConfig::NoProxy;
    }
    if (mode == "MANUAL_PROXY") {
        return ProxyConfig::ManualProxy;
    }
    return ProxyConfig::SystemProxy;
}

void Settings::setProxyConfig(ProxyConfig config) {
    const char* text = config == ProxyConfig::NoProxy       ? "NO_PROXY"
                       : config == ProxyConfig::ManualProxy ? "MANUAL_PROXY"
                                                            : "SYSTEM_PROXY";
    std::lock_guard lock(impl_->mutex);
    impl_->write("/network/proxy_config", text);
}

std::string Settings::getProxy() {
    std::lock_guard lock(impl_->mutex);
    return impl_->read("/network/proxy", "");
}

void Settings::setProxy(const std::string& proxy) {
    std::lock_guard lock(impl_->mutex);
    impl_->write("/network/proxy", proxy);
}

void Settings::saveSettingsDialog(const SettingsDialogValues& values,
                                  PrivacyTimerControl& privacyTimer,
                                  const std::function<bool()>& walletSessionCached) {
    setHideUiForCertificateRetrieval(values.hideUiForCertificateRetrieval);

    const bool wasPrivate = isPrivacyEnabled();
    setPrivacyEnabled(values.privacyEnabled);
    const bool isPrivate = isPrivacyEnabled();
    if (wasPrivate != isPrivate) {
        privacyTimer.stop();
        if (isPrivate && walletSessionCached && walletSessionCached()) {
            privacyTimer.startOnce(kPrivacyTimeout);
        }
    }

    setAuthenticationMethod(values.meansChoice == 1   ? AuthenticationMethod::Eid
                            : values.meansChoice == 2 ? AuthenticationMethod::Wallet
                                                      : AuthenticationMethod::Ask);

    if (values.proxyChoice == 0 || values.proxyChoice == 1) {
        setProxyConfig(values.proxyChoice == 0 ? ProxyConfig::SystemProxy : ProxyConfig::NoProxy);
    } else {
        // Stored as typed; the HTTP transport checks it when it uses it.
        std::lock_guard lock(impl_->mutex);
        impl_->write("/network/proxy_config", "MANUAL_PROXY");
        impl_->write("/network/proxy", values.proxy);
    }
}

}  // namespace ovik::pcsign
