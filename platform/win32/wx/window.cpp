#include "platform/window.h"

#include <windows.h>
#include <wx/toplevel.h>

namespace ovik::pcsign::platform {
namespace {

constexpr WORD kF24 = VK_F24;  // 0x87: a key no program acts on

// Windows lets a process take the foreground only while it has the last input event: a synthesised
// key-up of a key nobody uses gives it that without side effects.
void sendF24KeyUp() {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = kF24;
    input.ki.dwFlags = KEYEVENTF_KEYUP;
    ::SendInput(1, &input, sizeof input);
}

HWND toHandle(std::uint64_t window) {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window));
}

}  // namespace

void bringDialogToFront(wxTopLevelWindow* dialog) {
    if (!dialog) {
        return;
    }
    HWND hwnd = static_cast<HWND>(dialog->GetHWND());
    constexpr UINT kKeepPlace = SWP_NOMOVE | SWP_NOSIZE;
    ::BringWindowToTop(hwnd);
    // Topmost and at once not topmost again: the dialog lands above every window, including the
    // signing tool's, without staying above windows the user brings up later.
    ::SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, kKeepPlace);
    ::SetWindowPos(hwnd, HWND_NOTOPMOST, 0, 0, 0, 0, kKeepPlace);
    ::SetForegroundWindow(hwnd);
    sendF24KeyUp();
    dialog->SetFocus();
}

void returnForegroundTo(std::uint64_t caller) {
    HWND hwnd = toHandle(caller);
    if (!hwnd || !::IsWindow(hwnd)) {
        return;
    }
    sendF24KeyUp();
    ::SwitchToThisWindow(hwnd, TRUE);  // TRUE: as alt-tab does, restoring a minimised window
}

void bringWindowToFront(std::uint64_t window) {
    HWND hwnd = toHandle(window);
    if (!hwnd || !::IsWindow(hwnd)) {
        return;
    }
    // Only input attached to the foreground window's thread may hand the foreground on: attach
    // that thread's input to the window's own thread for the switch, and detach at once.
    const DWORD foreground = ::GetWindowThreadProcessId(::GetForegroundWindow(), nullptr);
    const DWORD target = ::GetWindowThreadProcessId(hwnd, nullptr);
    const bool attached = foreground != 0 && target != 0 && foreground != target &&
                          ::AttachThreadInput(foreground, target, TRUE);
    ::BringWindowToTop(hwnd);
    ::SetForegroundWindow(hwnd);
    if (attached) {
        ::AttachThreadInput(foreground, target, FALSE);
    }
}

bool isEraseBackgroundMessage(unsigned message) {
    return message == WM_ERASEBKGND;
}

}  // namespace ovik::pcsign::platform
