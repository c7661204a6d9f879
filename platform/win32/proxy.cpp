#include "platform/proxy.h"

#include "platform/win32/proxy_lookup.h"
#include "platform/win32/wide.h"

namespace ovik::pcsign::platform {
namespace win32 {
namespace {

struct GlobalText {
    LPWSTR text = nullptr;
    GlobalText() = default;
    explicit GlobalText(LPWSTR t) : text(t) {}
    GlobalText(const GlobalText&) = delete;
    GlobalText& operator=(const GlobalText&) = delete;
    ~GlobalText() {
        if (text) {
            ::GlobalFree(text);
        }
    }
};

// One proxy out of a WinHTTP proxy list ("host:port; other" or "http=host:port;https=..."): the
// entry for the URL's scheme, else the first plain entry. libcurl takes a single proxy, not
// WinHTTP's list form, so the list is not passed on as it is; the entry chosen is the one WinHTTP
// itself would try first.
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
    std::string proxy = narrow(chosen);
    return proxy.find("://") == std::string::npos ? "http://" + proxy : proxy;
}

// Automatic discovery (WPAD by DHCP and DNS, the configuration script, static settings and the
// connection manager); empty when it fails or answers DIRECT.
std::string discoveredProxy(const std::wstring& url, bool https, const WinHttpProxyApi& api) {
    HINTERNET session = api.open(L"Proxy Lookup/1.0", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                 WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session) {
        return {};
    }
    WINHTTP_AUTOPROXY_OPTIONS options{};
    options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT | WINHTTP_AUTOPROXY_ALLOW_AUTOCONFIG |
                      WINHTTP_AUTOPROXY_ALLOW_STATIC | WINHTTP_AUTOPROXY_ALLOW_CM;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    options.lpszAutoConfigUrl = nullptr;
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    bool found = api.getProxyForUrl(session, url.c_str(), &options, &info);
    api.closeHandle(session);
    GlobalText proxy(info.lpszProxy), bypass(info.lpszProxyBypass);
    if (!found || info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || !proxy.text) {
        return {};
    }
    return firstProxy(proxy.text, https);
}

}  // namespace

std::string systemProxyFor(const std::string& url, const WinHttpProxyApi& api) {
    std::wstring wurl = widen(url);
    bool https = url.rfind("https:", 0) == 0;
    if (std::string proxy = discoveredProxy(wurl, https, api); !proxy.empty()) {
        return proxy;
    }
    // Nothing discovered, or DIRECT: the user's own Internet Explorer proxy, if one is set.
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
    if (!api.ieProxyConfig(&ie)) {
        return {};
    }
    GlobalText autoUrl(ie.lpszAutoConfigUrl), proxy(ie.lpszProxy), bypass(ie.lpszProxyBypass);
    return proxy.text ? firstProxy(proxy.text, https) : std::string();
}

}  // namespace win32

std::string systemProxyFor(const std::string& url) {
    return win32::systemProxyFor(url, win32::WinHttpProxyApi{});
}

}  // namespace ovik::pcsign::platform
