#include "app/toolkit_start.h"

#include <cstdlib>
#include <cstring>

namespace ovik::pcsign {

#ifdef _WIN32

void deferToolkitGl() {}
void endToolkitStartSettings() {}

#else

namespace {

bool& glDeferred() {
    static bool deferred = false;
    return deferred;
}

// GDK on Wayland sets GL up only when something draws with it: nothing to defer there.
bool onX11() {
    const char* backend = std::getenv("GDK_BACKEND");
    if (backend && std::strncmp(backend, "x11", 3) == 0) {
        return true;
    }
    return std::getenv("WAYLAND_DISPLAY") == nullptr && std::getenv("DISPLAY") != nullptr;
}

}  // namespace

void deferToolkitGl() {
    if (!onX11() || std::getenv("GDK_GL") != nullptr) {
        return;
    }
    setenv("GDK_GL", "disable", 1);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    glDeferred() = true;
}

void endToolkitStartSettings() {
    if (glDeferred()) {
        unsetenv("GDK_GL");
    }
}

#endif

}  // namespace ovik::pcsign
