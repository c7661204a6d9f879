#pragma once
// The proxy lookup of the Windows side with its WinHTTP calls replaceable, so that every answer
// the system can give (a proxy, DIRECT, a failure) can be tried where the real lookup cannot
// reach a discovery service.
#include <windows.h>
// (needs windows.h above)
#include <winhttp.h>

#include <string>

namespace ovik::pcsign::platform::win32 {

struct WinHttpProxyApi {
    decltype(&::WinHttpOpen) open = ::WinHttpOpen;
    decltype(&::WinHttpGetProxyForUrl) getProxyForUrl = ::WinHttpGetProxyForUrl;
    decltype(&::WinHttpCloseHandle) closeHandle = ::WinHttpCloseHandle;
    decltype(&::WinHttpGetIEProxyConfigForCurrentUser) ieProxyConfig =
        ::WinHttpGetIEProxyConfigForCurrentUser;
};

// systemProxyFor with the given calls. The strings the calls hand out are freed with GlobalFree,
// as WinHTTP requires.
std::string systemProxyFor(const std::string& url, const WinHttpProxyApi& api);

}  // namespace ovik::pcsign::platform::win32
