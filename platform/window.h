#pragma once
// Foreground handling of our dialogs over the signing tool that asked for them. Windows makes a
// process earn the foreground (a synthesised key-up, a topmost flip, SwitchToThisWindow); other
// desktops let a window raise itself and leave other programs' windows alone.
#include <cstdint>

class wxTopLevelWindow;

namespace ovik::pcsign::platform {

// A dialog has just been shown: put it above every other window and give it the keyboard.
void bringDialogToFront(wxTopLevelWindow* dialog);

// A dialog shown for the window `caller` (a native handle, 0 for none) is going away: hand the
// foreground back to that window.
void returnForegroundTo(std::uint64_t caller);

// Brings the window (a native handle) to the top and makes it the foreground window, borrowing
// the input of the thread that owns the current foreground window; nothing when it is gone.
void bringWindowToFront(std::uint64_t window);

// True for the native "erase background" message, which owner-drawn controls answer themselves.
bool isEraseBackgroundMessage(unsigned message);

}  // namespace ovik::pcsign::platform
