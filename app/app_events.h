#pragma once
// The queued events through which background threads (and the state machine) hand work to the GUI
// thread, and the command ids shared by the application, the hidden frame and the tray icon.
#include <cstdint>

#include <wx/event.h>

namespace ovik::pcsign {

// Payload: GetInt() is the from-pipe flag.
wxDECLARE_EVENT(EVT_START_RETRIEVE_FLOW, wxThreadEvent);
wxDECLARE_EVENT(EVT_START_ACCOUNT_FLOW, wxThreadEvent);
// Payload: GetPayload<BulkSignData>().
wxDECLARE_EVENT(EVT_START_SIGNING_FLOW, wxThreadEvent);
// Payload: GetPayload<std::uint64_t>(), the window handle the action's dialogs belong to.
wxDECLARE_EVENT(EVT_ACTION_STARTED, wxThreadEvent);
wxDECLARE_EVENT(EVT_TRANSITION_TO_IDLE, wxThreadEvent);
wxDECLARE_EVENT(EVT_STILL_BUSY, wxThreadEvent);

// Forwarded by the frame to the tray icon.
inline constexpr int kCmdIdle = 6001;
inline constexpr int kCmdBusy = 6002;

// Tray menu items.
inline constexpr int kMenuRestart = 10003;
inline constexpr int kMenuRetrieve = 10005;
inline constexpr int kMenuAccount = 10006;
inline constexpr int kMenuSettings = 10007;
inline constexpr int kMenuAbout = 10008;
inline constexpr int kMenuDutch = 10010;
inline constexpr int kMenuFrench = 10011;
inline constexpr int kMenuGerman = 10012;
inline constexpr int kMenuEnglish = 10013;
inline constexpr int kMenuLogErrors = 10014;
inline constexpr int kMenuLogWarnings = 10015;
inline constexpr int kMenuLogDebug = 10016;
inline constexpr int kMenuOpenLogFolder = 10017;

// The hidden frame's never-shown button.
inline constexpr int kFrameAboutButton = 8900;

}  // namespace ovik::pcsign
