#pragma once
// What the toolkit loads at start that the idle tray program never uses.
//
// GDK on X11 loads the GL stack when it opens the display (libGL, Mesa's driver and, with software
// rendering, LLVM: tens of MB resident) only to choose visuals for GL drawing, which the program
// never does; GDK_GL=disable skips that. It is read once, when the toolkit starts, so it is set
// just before and removed again just after, and the programs this one starts do not inherit it.
// The web view of the agreement then composites without GDK's GL, in the engine's shared-memory
// mode (WEBKIT_DISABLE_DMABUF_RENDERER, read by the engine when the agreement is first shown, so it
// stays set). A user's own setting of either is kept.
namespace ovik::pcsign {

// Before the toolkit starts (in main, while the process has one thread).
void deferToolkitGl();
// Once the toolkit has started (first thing in OnInit).
void endToolkitStartSettings();

}  // namespace ovik::pcsign
