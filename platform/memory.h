#pragma once
// Memory the program no longer uses while it waits in the tray. Its actions are short and far
// apart: a signing's worker threads and buffers are gone a second later, but the allocator keeps
// their pages for a next use that comes hours later, and gives each thread that ever allocated its
// own arena of them.
namespace ovik::pcsign::platform {

// Once, first thing in the program: few arenas for a program whose threads mostly wait.
void limitHeapArenas();

// After an action, when the program is idle again: the allocator's free pages go back to the
// system. Costs well under a millisecond for this program's heap.
void releaseFreeMemory();

}  // namespace ovik::pcsign::platform
