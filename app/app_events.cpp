/*
 * Defines the six thread events through which background threads and the state machine queue work
 * to the GUI thread.
 */
#include "app/app_events.h"

namespace ovik::pcsign {

wxDEFINE_EVENT(EVT_START_RETRIEVE_FLOW, wxThreadEvent);
wxDEFINE_EVENT(EVT_START_ACCOUNT_FLOW, wxThreadEvent);
wxDEFINE_EVENT(EVT_START_SIGNING_FLOW, wxThreadEvent);
wxDEFINE_EVENT(EVT_ACTION_STARTED, wxThreadEvent);
wxDEFINE_EVENT(EVT_TRANSITION_TO_IDLE, wxThreadEvent);
wxDEFINE_EVENT(EVT_STILL_BUSY, wxThreadEvent);

}  // namespace ovik::pcsign
