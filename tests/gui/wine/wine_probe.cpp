// Looks at the windows of a wine session from inside it, for the shell tests of the real Windows
// programs: it finds windows by their texts, reads back their controls, finds the taskbar and an
// open menu, and presses native buttons. Coordinates are screen pixels,
// which in a wine virtual desktop at the X screen's origin are the X screen's too.
//   wine_probe wait TEXT SECONDS       a visible top-level window titled TEXT, or holding a control
//                                      whose text contains TEXT: its handle, rectangle, and each
//                                      shown control's id, class, rectangle and text
//   wine_probe gone HANDLE SECONDS     waits until the window is gone or hidden
//   wine_probe taskbar                 the taskbar's rectangle
//   wine_probe windows                 every visible top-level window: handle, rectangle, class,
//                                      title
//   wine_probe menu SECONDS            the rectangle of an open menu
//   wine_probe press HANDLE TEXT       clicks the window's button labelled TEXT (BM_CLICK)
//   wine_probe mutex NAME              exit 0 when the named mutex exists (NAME ending in '-':
//                                      with the user's name appended)
//   wine_probe msaa HANDLE             what a screen reader reads of the window's shown controls
//                                      through oleacc: id, role, state (hex), default action and
//                                      name of each, one "accessible" line per control
//   wine_probe act HANDLE ID           the default action of the window's control with that id,
//                                      invoked through oleacc as a screen reader invokes it
// Exit 0 with the answer on standard output, 1 with a reason on standard error.
#include <windows.h>
// (after windows.h)
#include <oleacc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string narrow(const std::wstring& w) {
    if (w.empty()) {
        return {};
    }
    int n =
        ::WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(n, '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

std::wstring widen(const char* s) {
    int n = ::MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
    std::wstring w(n > 0 ? n - 1 : 0, L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, s, -1, w.data(), n);
    return w;
}

std::wstring textOf(HWND w) {
    wchar_t buf[1024] = {};
    ::GetWindowTextW(w, buf, 1024);
    return buf;
}

std::wstring classOf(HWND w) {
    wchar_t buf[256] = {};
    ::GetClassNameW(w, buf, 256);
    return buf;
}

std::vector<HWND> children(HWND parent) {
    std::vector<HWND> out;
    ::EnumChildWindows(
        parent,
        [](HWND w, LPARAM p) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(p)->push_back(w);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&out));
    return out;
}

std::vector<HWND> topLevel() {
    std::vector<HWND> out;
    ::EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
            if (::IsWindowVisible(w)) {
                reinterpret_cast<std::vector<HWND>*>(p)->push_back(w);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&out));
    return out;
}

void printRect(const char* what, HWND w) {
    RECT r{};
    ::GetWindowRect(w, &r);
    std::printf("%s %lld %ld %ld %ld %ld\n", what,
                static_cast<long long>(reinterpret_cast<INT_PTR>(w)), r.left, r.top,
                r.right - r.left, r.bottom - r.top);
}

void describe(HWND w) {
    printRect("window", w);
    std::printf("title %s\nclass %s\n", narrow(textOf(w)).c_str(), narrow(classOf(w)).c_str());
    // Every shown control, with the identifier the toolkit gave it (its control id).
    for (HWND c : children(w)) {
        if (!::IsWindowVisible(c)) {
            continue;
        }
        RECT r{};
        ::GetWindowRect(c, &r);
        std::printf("control %d %s %ld %ld %ld %ld %s\n", ::GetDlgCtrlID(c),
                    narrow(classOf(c)).c_str(), r.left, r.top, r.right - r.left, r.bottom - r.top,
                    narrow(textOf(c)).c_str());
    }
}

bool matches(HWND w, const std::wstring& text) {
    if (textOf(w) == text) {
        return true;
    }
    for (HWND c : children(w)) {
        if (::IsWindowVisible(c) && textOf(c).find(text) != std::wstring::npos) {
            return true;
        }
    }
    return false;
}

template <typename F>
bool poll(double seconds, F f) {
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    do {
        if (f()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

int fail(const char* what) {
    std::fprintf(stderr, "wine_probe: %s\n", what);
    return 1;
}

HWND handleArg(const char* s) {
    return reinterpret_cast<HWND>(static_cast<INT_PTR>(std::strtoll(s, nullptr, 10)));
}

int cmdWait(const std::wstring& text, double seconds) {
    HWND found = nullptr;
    poll(seconds, [&] {
        for (HWND w : topLevel()) {
            if (matches(w, text)) {
                found = w;
                return true;
            }
        }
        return false;
    });
    if (!found) {
        for (HWND w : topLevel()) {
            std::fprintf(stderr, "seen: \"%s\" (%s)\n", narrow(textOf(w)).c_str(),
                         narrow(classOf(w)).c_str());
        }
        return fail("no such window");
    }
    describe(found);
    return 0;
}

int cmdGone(HWND w, double seconds) {
    return poll(seconds, [&] { return !::IsWindow(w) || !::IsWindowVisible(w); })
               ? 0
               : fail("the window is still shown");
}

// An open menu (a tray icon's context menu, say) is a window of the class "#32768". Wine does not
// let another process read its items, so the rectangle is all there is to see.
int cmdMenu(double seconds) {
    HWND menu = nullptr;
    poll(seconds, [&] {
        menu = ::FindWindowW(L"#32768", nullptr);
        return menu && ::IsWindowVisible(menu);
    });
    if (!menu || !::IsWindowVisible(menu)) {
        return fail("no open menu");
    }
    printRect("menu", menu);
    return 0;
}

int cmdPress(HWND w, const std::wstring& text) {
    for (HWND c : children(w)) {
        if (::IsWindowVisible(c) && textOf(c) == text) {
            ::PostMessageW(c, BM_CLICK, 0, 0);
            return 0;
        }
    }
    return fail("no such button");
}

// A name ending in '-' gets the user's name appended, as the toolkit's single-instance checker
// names its mutex.
int cmdMutex(std::wstring name) {
    if (!name.empty() && name.back() == L'-') {
        wchar_t user[256] = {};
        DWORD size = 256;
        ::GetUserNameW(user, &size);
        name += user;
    }
    HANDLE h = ::OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
    if (!h) {
        return fail("no such mutex");
    }
    ::CloseHandle(h);
    return 0;
}

// The control's accessible as a screen reader in another process gets it: the window answers
// WM_GETOBJECT, oleacc carries the object across.
IAccessible* accessibleOf(HWND w) {
    IAccessible* accessible = nullptr;
    if (::AccessibleObjectFromWindow(w, OBJID_CLIENT, IID_IAccessible,
                                     reinterpret_cast<void**>(&accessible)) != S_OK) {
        return nullptr;
    }
    return accessible;
}

VARIANT selfId() {
    VARIANT v;
    ::VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = CHILDID_SELF;
    return v;
}

std::wstring taken(BSTR text) {
    std::wstring out = text ? std::wstring(text, ::SysStringLen(text)) : std::wstring();
    ::SysFreeString(text);
    return out;
}

int cmdMsaa(HWND w) {
    for (HWND c : children(w)) {
        if (!::IsWindowVisible(c)) {
            continue;
        }
        IAccessible* accessible = accessibleOf(c);
        if (!accessible) {
            std::printf("accessible %d none\n", ::GetDlgCtrlID(c));
            continue;
        }
        VARIANT role;
        VARIANT state;
        ::VariantInit(&role);
        ::VariantInit(&state);
        BSTR name = nullptr;
        BSTR action = nullptr;
        accessible->get_accRole(selfId(), &role);
        accessible->get_accState(selfId(), &state);
        accessible->get_accName(selfId(), &name);
        accessible->get_accDefaultAction(selfId(), &action);
        std::wstring actionText = taken(action);
        std::printf(
            "accessible %d %ld %lx %s|%s\n", ::GetDlgCtrlID(c), role.vt == VT_I4 ? role.lVal : -1L,
            static_cast<unsigned long>(state.vt == VT_I4 ? state.lVal : 0),
            actionText.empty() ? "-" : narrow(actionText).c_str(), narrow(taken(name)).c_str());
        ::VariantClear(&role);
        ::VariantClear(&state);
        accessible->Release();
    }
    return 0;
}

int cmdAct(HWND w, int id) {
    for (HWND c : children(w)) {
        if (::GetDlgCtrlID(c) != id || !::IsWindowVisible(c)) {
            continue;
        }
        IAccessible* accessible = accessibleOf(c);
        if (!accessible) {
            return fail("the control has no accessible");
        }
        const HRESULT hr = accessible->accDoDefaultAction(selfId());
        accessible->Release();
        return hr == S_OK ? 0 : fail("the control refused its default action");
    }
    return fail("no such control");
}

}  // namespace

int main(int argc, char** argv) {
    const std::string cmd = argc > 1 ? argv[1] : "";
    auto seconds = [&](int i) { return argc > i ? std::atof(argv[i]) : 20.0; };
    if (cmd == "wait" && argc >= 3) {
        return cmdWait(widen(argv[2]), seconds(3));
    }
    if (cmd == "gone" && argc >= 3) {
        return cmdGone(handleArg(argv[2]), seconds(3));
    }
    if (cmd == "menu") {
        return cmdMenu(seconds(2));
    }
    if (cmd == "taskbar") {
        HWND bar = ::FindWindowW(L"Shell_TrayWnd", nullptr);
        if (!bar) {
            return fail("no taskbar");
        }
        printRect("taskbar", bar);
        return 0;
    }
    if (cmd == "windows") {
        for (HWND w : topLevel()) {
            printRect("window", w);
            std::printf("  %s \"%s\"\n", narrow(classOf(w)).c_str(), narrow(textOf(w)).c_str());
        }
        return 0;
    }
    if (cmd == "press" && argc >= 4) {
        return cmdPress(handleArg(argv[2]), widen(argv[3]));
    }
    if (cmd == "mutex" && argc >= 3) {
        return cmdMutex(widen(argv[2]));
    }
    if ((cmd == "msaa" && argc >= 3) || (cmd == "act" && argc >= 4)) {
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        const int status = cmd == "msaa" ? cmdMsaa(handleArg(argv[2]))
                                         : cmdAct(handleArg(argv[2]), std::atoi(argv[3]));
        ::CoUninitialize();
        return status;
    }
    return fail("usage: wait|gone|taskbar|windows|menu|press|mutex|msaa|act ...");
}
