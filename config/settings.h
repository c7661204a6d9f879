#pragma once
// The user's preferences, one process-wide object over "scrivo_settings.ini".
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ovik::pcsign {

enum class AppLanguage : int { English = 0, Dutch = 1, French = 2, German = 3 };
enum class AuthenticationMethod : int { Ask = 0, Wallet = 1, Eid = 2 };
enum class AuthenticationSecurityLevel : int { Substantial = 0, High = 1 };
enum class ProxyConfig : int { SystemProxy = 0, NoProxy = 1, ManualProxy = 2 };

// What the settings dialog shows, read back when it closes.
struct SettingsDialogValues {
    bool hideUiForCertificateRetrieval = false;
    bool privacyEnabled = false;
    int meansChoice = 0;  // 0 "Ask every time", 1 "Always use eID", 2 "Always use Walleto"
    int proxyChoice = 0;  // 0 system proxy, 1 no proxy, anything else manual proxy
    std::string proxy;    // the proxy field; stored only with the manual choice
};

// The application's privacy timer as the settings dialog's save sequence drives it.
class PrivacyTimerControl {
  public:
    virtual ~PrivacyTimerControl() = default;
    virtual void stop() = 0;
    virtual void startOnce(std::chrono::milliseconds interval) = 0;
};

// Thread safe: every accessor holds the store's lock for its whole read or write (lock order:
// this lock, then the logger's). Reads come from the copy loaded at creation; every write is
// flushed to the file at once.
class Settings {
  public:
    // The one instance, created on first use over paths::configDir()/scrivo_settings.ini and
    // installed as the toolkit's global configuration object.
    static Settings& get();

    ~Settings();
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    std::string getLanguage();  // "nl", "fr", "de" or "en"
    AppLanguage getLanguageIndex();
    // The toolkit's language identifier (a wxLanguage value) for getLanguage.
    int getLocaleLanguage();
    void setLanguage(AppLanguage language);
    AuthenticationMethod getAuthenticationMethod();
    void setAuthenticationMethod(AuthenticationMethod method);
    bool isHighSecurityLevel();
    void setAuthenticationSecurityLevel(AuthenticationSecurityLevel level);
    bool getHideUiForCertificateRetrieval();
    void setHideUiForCertificateRetrieval(bool hide);
    bool isPrivacyEnabled();
    void setPrivacyEnabled(bool enabled);
    // Empty when no date is stored or the stored text is not a date "%Y-%m-%d".
    std::optional<std::chrono::year_month_day> getReminderDate();
    void setReminderDate(std::chrono::year_month_day date);
    std::string getBackendHost();  // read once per process
    ProxyConfig getProxyConfig();
    void setProxyConfig(ProxyConfig config);
    std::string getProxy();
    void setProxy(const std::string& proxy);

    // The save sequence the settings dialog runs whenever it closes. walletSessionCached tells
    // whether a wallet session is cached at this moment (it decides whether switching privacy
    // mode on starts the timer).
    void saveSettingsDialog(const SettingsDialogValues& values, PrivacyTimerControl& privacyTimer,
                            const std::function<bool()>& walletSessionCached);

    // The settings file.
    std::filesystem::path filePath() const;

  private:
    friend class SettingsTestPeer;
    struct Impl;
    Settings(const std::filesystem::path& file, bool installAsGlobal);
    std::unique_ptr<Impl> impl_;
};

}  // namespace ovik::pcsign
