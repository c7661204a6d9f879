#include "platform/memory.h"

#include <malloc.h>

namespace ovik::pcsign::platform {

void limitHeapArenas() {
#ifdef __GLIBC__
    // glibc gives up to eight arenas per core, one per thread that allocates while another holds
    // an arena; each keeps its freed pages. Two still spare the GUI thread from waiting on a
    // worker.
    mallopt(M_ARENA_MAX, 2);
#endif
}

void releaseFreeMemory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

}  // namespace ovik::pcsign::platform
