// The one box of the broker: a plain message box owned by the plug-in's window.
#include <windows.h>

#include "broker/broker.h"
#include "platform/win32/wide.h"

namespace ovik::pcsign::broker {

void showMessageBox(std::uint64_t window, const std::string& text, const std::string& caption) {
    HWND owner = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window));
    // The handle comes from the plug-in; a window that is gone must not cost the user the box.
    if (owner && !::IsWindow(owner)) {
        owner = nullptr;
    }
    ::MessageBoxW(owner, platform::win32::widen(text).c_str(),
                  platform::win32::widen(caption).c_str(), MB_OK);
}

}  // namespace ovik::pcsign::broker
