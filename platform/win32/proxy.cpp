#include "platform/proxy.h"

#include <windows.h>
// (needs windows.h above)
#include <winhttp.h>

#include "platform/win32/wide.h"

namespace ovik::pcsign::platform {
namespace {

struct GlobalText {
    LPWSTR text = nullptr;
    ~GlobalText() {
        if (text) {
            ::GlobalFree(text);
        }
    }
};

// The first proxy of a WinHTTP proxy list ("host:port; other" or "http=host:port;https=...").
std::string firstProxy(const std::wstring& list, bool https) {
    std::wstring chosen;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find_first_of(L"; ", start);
        std::wstring item = list.substr(start, end == std::wstring::npos ? end : end - start);
        if (!item.empty()) {
            auto eq = item.find(L'=');
            if (eq == std::wstring::npos) {
                if (chosen.empty()) {
                    chosen = item;
                }
            } else if (item.substr(0, eq) == (https ? L"https" : L"http")) {
                chosen = item.substr(eq + 1);
                break;
            }
        }
        if (end == std::wstring::npos) {
            break;
        }
        start = end + 1;
    }
    if (chosen.empty()) {
        return {};
    }
    std::string proxy = win32::narrow(chosen);
    return proxy.find("://") == std::string::npos ? "http://" + proxy : proxy;
}

}  // namespace

std::string systemProxyFor(const std::string& url) {
    std::wstring wurl = win32::widen(url);
    bool https = url.rfind("https:", 0) == 0;
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
    GlobalText autoUrl, proxy, bypass;
    bool haveIe = ::WinHttpGetIEProxyConfigForCurrentUser(&ie);
    if (haveIe) {
        autoUrl.text = ie.lpszAutoConfigUrl;
        proxy.text = ie.lpszProxy;
        bypass.text = ie.lpszProxyBypass;
    }
    // Automatic configuration (WPAD or a PAC file) first, as the system does.
    if (!haveIe || ie.fAutoDetect || autoUrl.text) {
        HINTERNET session = ::WinHttpOpen(L"scrivo", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                          WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
        if (session) {
            WINHTTP_AUTOPROXY_OPTIONS options{};
            if (autoUrl.text) {
                options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
                options.lpszAutoConfigUrl = autoUrl.text;
            } else {
                options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
                options.dwAutoDetectFlags =
                    WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
            }
            options.fAutoLogonIfChallenged = TRUE;
            WINHTTP_PROXY_INFO info{};
            bool found = ::WinHttpGetProxyForUrl(session, wurl.c_str(), &options, &info);
            ::WinHttpCloseHandle(session);
            GlobalText p{info.lpszProxy}, b{info.lpszProxyBypass};
            if (found) {
                return info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && p.text
                           ? firstProxy(p.text, https)
                           : std::string();
            }
        }
    }
    if (proxy.text) {
        return firstProxy(proxy.text, https);
    }
    return {};
}

}  // namespace ovik::pcsign::platform
