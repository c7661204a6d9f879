#pragma once
// The user's preferences, one process-wide object over "scrivo_settings.ini".
#include <string>

namespace ovik::pcsign {

enum class AppLanguage : int { English = 0, Dutch = 1, French = 2, German = 3 };
enum class AuthenticationMethod : int { Ask = 0, Wallet = 1, Eid = 2 };
enum class AuthenticationSecurityLevel : int { Substantial = 0, High = 1 };
enum class ProxyConfig : int { SystemProxy = 0, NoProxy = 1, ManualProxy = 2 };

// Declared here so that core code can read settings; the full interface (dates, the settings
// dialog's save sequence, language mapping to the toolkit) lives with the implementation.
class Settings {
public:
    // The one instance, created on first use.
    static Settings& get();

    std::string getLanguage();  // "nl", "fr", "de" or "en"
    AppLanguage getLanguageIndex();
    void setLanguage(AppLanguage language);
    AuthenticationMethod getAuthenticationMethod();
    void setAuthenticationMethod(AuthenticationMethod method);
    bool isHighSecurityLevel();
    void setAuthenticationSecurityLevel(AuthenticationSecurityLevel level);
    bool getHideUiForCertificateRetrieval();
    void setHideUiForCertificateRetrieval(bool hide);
    bool isPrivacyEnabled();
    void setPrivacyEnabled(bool enabled);
    std::string getBackendHost();  // read once per process
    ProxyConfig getProxyConfig();
    void setProxyConfig(ProxyConfig config);
    std::string getProxy();
    void setProxy(const std::string& proxy);
};

}  // namespace ovik::pcsign
