// The Windows proxy lookup against scripted WinHTTP answers: wine's WinHTTP cannot discover a
// proxy (no WPAD service is reachable from a test), so the answers a real network can give (a
// proxy list, DIRECT, a failure) are played by fakes that also record what the lookup asked for.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/win32/proxy_lookup.h"

namespace ovik::pcsign::platform::win32 {
namespace {

// The answers the fakes give for one lookup. By default a session opens and discovery succeeds as
// a named proxy with no proxy string, and the user's own settings are readable but name neither a
// proxy nor a script.
struct Script {
    bool sessionOpens = true;
    bool lookupSucceeds = true;
    DWORD accessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    const wchar_t* lookupProxy = nullptr;
    bool ieReadable = true;
    const wchar_t* ieProxy = nullptr;
    const wchar_t* ieAutoConfigUrl = nullptr;
};

// What the lookup passed to the fakes and how often it called them. lookUp resets it before each
// lookup, so the counters cover exactly one call of systemProxyFor.
struct Seen {
    std::wstring agent;
    DWORD sessionAccessType = 0;
    std::wstring url;
    WINHTTP_AUTOPROXY_OPTIONS options{};
    bool configUrlGiven = false;
    int sessionsOpened = 0;
    int sessionsClosed = 0;
    int ieReads = 0;
};

// Globals because the fakes are plain WINAPI function pointers with no context argument; lookUp
// fills script and clears seen before each call.
Script script;
Seen seen;
// Only compared, never dereferenced. fakeGetProxyForUrl and fakeCloseHandle expect exactly this
// value, so a lookup that passed any other handle would fail the test.
const HINTERNET kSession = reinterpret_cast<HINTERNET>(0x5C51);

// WinHTTP hands out its strings from GlobalAlloc, and the lookup frees them so.
LPWSTR globalCopy(const wchar_t* text) {
    if (!text) {
        return nullptr;
    }
    // The size counts the terminator, e.g. L"ab" with a 2-byte wchar_t gives (2 + 1) * 2 = 6
    // bytes.
    std::size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
    auto copy = static_cast<LPWSTR>(::GlobalAlloc(GMEM_FIXED, bytes));
    std::memcpy(copy, text, bytes);
    return copy;
}

// The agent and access type are recorded even when opening fails. sessionsOpened only counts real
// handles, so the closed-equals-opened checks fail if the lookup closes a handle it never got.
HINTERNET WINAPI fakeOpen(LPCWSTR agent, DWORD accessType, LPCWSTR, LPCWSTR, DWORD) {
    seen.agent = agent ? agent : L"";
    seen.sessionAccessType = accessType;
    if (!script.sessionOpens) {
        return nullptr;
    }
    ++seen.sessionsOpened;
    return kSession;
}

// The options are copied so the flags can be checked after the call. On failure the last error is
// set before FALSE is returned.
BOOL WINAPI fakeGetProxyForUrl(HINTERNET session, LPCWSTR url, WINHTTP_AUTOPROXY_OPTIONS* options,
                               WINHTTP_PROXY_INFO* info) {
    EXPECT_EQ(session, kSession);
    seen.url = url;
    seen.options = *options;
    seen.configUrlGiven = options->lpszAutoConfigUrl != nullptr;
    if (!script.lookupSucceeds) {
        ::SetLastError(ERROR_WINHTTP_AUTODETECTION_FAILED);
        return FALSE;
    }
    info->dwAccessType = script.accessType;
    info->lpszProxy = globalCopy(script.lookupProxy);
    // A bypass string is always handed out, so each successful lookup gives the lookup two
    // GlobalAlloc blocks to free.
    info->lpszProxyBypass = globalCopy(L"<local>");
    return TRUE;
}

BOOL WINAPI fakeCloseHandle(HINTERNET session) {
    EXPECT_EQ(session, kSession);
    ++seen.sessionsClosed;
    return TRUE;
}

// Every call is counted, failed ones too; ieReads is how the tests tell whether the fallback to
// the user's settings ran.
BOOL WINAPI fakeIeProxyConfig(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* config) {
    ++seen.ieReads;
    if (!script.ieReadable) {
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    config->fAutoDetect = TRUE;
    config->lpszAutoConfigUrl = globalCopy(script.ieAutoConfigUrl);
    config->lpszProxy = globalCopy(script.ieProxy);
    config->lpszProxyBypass = nullptr;
    return TRUE;
}

// Runs the real systemProxyFor with every WinHTTP entry point replaced by the fakes above.
std::string lookUp(const Script& s, const std::string& url = "https://remotesign.test/srv") {
    script = s;
    seen = Seen{};
    WinHttpProxyApi api;
    api.open = fakeOpen;
    api.getProxyForUrl = fakeGetProxyForUrl;
    api.closeHandle = fakeCloseHandle;
    api.ieProxyConfig = fakeIeProxyConfig;
    return systemProxyFor(url, api);
}

TEST(Win32ProxyLookup, AsksForAutomaticDiscoveryUnderItsOwnAgentName) {
    Script s;
    s.lookupProxy = L"wpad-proxy.test:3128";
    EXPECT_EQ(lookUp(s, "https://remotesign.test/srvremotesign/x"), "http://wpad-proxy.test:3128");
    EXPECT_EQ(seen.agent, L"Proxy Lookup/1.0");
    EXPECT_EQ(seen.sessionAccessType, static_cast<DWORD>(WINHTTP_ACCESS_TYPE_NO_PROXY));
    EXPECT_EQ(seen.url, L"https://remotesign.test/srvremotesign/x");
    EXPECT_EQ(
        seen.options.dwFlags,
        static_cast<DWORD>(WINHTTP_AUTOPROXY_AUTO_DETECT | WINHTTP_AUTOPROXY_ALLOW_AUTOCONFIG |
                           WINHTTP_AUTOPROXY_ALLOW_STATIC | WINHTTP_AUTOPROXY_ALLOW_CM));
    EXPECT_EQ(seen.options.dwAutoDetectFlags,
              static_cast<DWORD>(WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A));
    EXPECT_TRUE(seen.options.fAutoLogonIfChallenged);
    EXPECT_FALSE(seen.configUrlGiven);
    // Every session the lookup opened was also closed.
    EXPECT_EQ(seen.sessionsClosed, seen.sessionsOpened);
    EXPECT_EQ(seen.ieReads, 0) << "a discovered proxy needs no fallback";
}

// One row of the fallback table. ieReads is how many times the user's settings must have been
// read.
struct Case {
    const char* what;
    Script script;
    std::string url;
    std::string expected;
    int ieReads;
};

TEST(Win32ProxyLookup, FallsBackToTheUsersOwnProxyWhenDiscoveryGivesNone) {
    Script direct;
    direct.accessType = WINHTTP_ACCESS_TYPE_NO_PROXY;
    direct.ieProxy = L"ie-proxy.test:8080";
    Script failed = direct;
    failed.lookupSucceeds = false;
    Script noSession = direct;
    noSession.sessionOpens = false;
    Script namedButEmpty = direct;
    namedButEmpty.accessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    // Discovery fails and the user's settings hold only a script URL: the expected answer is
    // empty.
    Script nothingAnywhere = failed;
    nothingAnywhere.ieProxy = nullptr;
    nothingAnywhere.ieAutoConfigUrl = L"http://config.test/proxy.pac";
    Script ieUnreadable = failed;
    ieUnreadable.ieReadable = false;
    Script ieList = failed;
    // A per-scheme list; the entry chosen depends on the URL's scheme.
    ieList.ieProxy = L"ftp=f.test:21;http=h.test:80;https=s.test:443";
    Script discoveredList = direct;
    discoveredList.accessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    // Entries separated by "; "; only the first is expected back.
    discoveredList.lookupProxy = L"first.test:8080; second.test:8080";

    const std::string https = "https://remotesign.test/srv";
    const Case cases[] = {
        {"discovery answers DIRECT", direct, https, "http://ie-proxy.test:8080", 1},
        {"discovery fails", failed, https, "http://ie-proxy.test:8080", 1},
        {"no WinHTTP session", noSession, https, "http://ie-proxy.test:8080", 1},
        {"a named proxy without a name", namedButEmpty, https, "http://ie-proxy.test:8080", 1},
        {"no proxy anywhere (a script URL is not a proxy)", nothingAnywhere, https, "", 1},
        {"the user's settings cannot be read", ieUnreadable, https, "", 1},
        // One entry of a list, the one for the URL's scheme: libcurl takes a single proxy.
        {"per-scheme list, https", ieList, https, "http://s.test:443", 1},
        {"per-scheme list, http", ieList, "http://www.test/versions", "http://h.test:80", 1},
        {"discovered list", discoveredList, https, "http://first.test:8080", 0},
    };
    // lookUp resets both globals, so each case is independent of the ones before it.
    for (const Case& c : cases) {
        EXPECT_EQ(lookUp(c.script, c.url), c.expected) << c.what;
        EXPECT_EQ(seen.ieReads, c.ieReads) << c.what;
        EXPECT_EQ(seen.sessionsClosed, seen.sessionsOpened) << c.what;
    }
}

}  // namespace
}  // namespace ovik::pcsign::platform::win32
