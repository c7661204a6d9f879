#include "platform/memory.h"

#include <windows.h>

namespace ovik::pcsign::platform {

// The process heap has no per-thread arenas to limit.
void limitHeapArenas() {}

void releaseFreeMemory() {
    // Coalesces the free blocks and decommits the large ones.
    HeapCompact(GetProcessHeap(), 0);
}

}  // namespace ovik::pcsign::platform
