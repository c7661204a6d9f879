/*
 * Owns one handle from dlopen: the object can be moved but not copied, and the handle is closed
 * when the object goes. open accepts only absolute paths. It resolves every symbol at load time
 * and keeps them out of the global namespace. Unload::Never leaves the code mapped after dlclose.
 * A null handle means nothing is loaded. Each failure is described with dlerror's text.
 */
#include "platform/dynlib.h"

#include <dlfcn.h>

#include <utility>

namespace ovik::pcsign::platform {
namespace {

std::string loaderError() {
    const char* e = dlerror();
    return e ? std::string(e) : std::string("unknown loader error");
}

}  // namespace

// Any close error is discarded here.
DynLib::~DynLib() {
    std::string ignored;
    close(ignored);
}

// The moved-from object holds null, so its destructor closes nothing.
DynLib::DynLib(DynLib&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

DynLib& DynLib::operator=(DynLib&& other) noexcept {
    if (this != &other) {
        std::string ignored;
        close(ignored);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

DynLib DynLib::open(const std::filesystem::path& path, std::string& error, Unload unload) {
    // A bare file name would make the loader search; only a full path is taken as given.
    if (!path.is_absolute()) {
        error = "not an absolute path";
        return DynLib();
    }
    // This clears a message left by an earlier call, so loaderError reports this dlopen's failure.
    dlerror();
    const int keep = unload == Unload::Never ? RTLD_NODELETE : 0;
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | keep);
    if (!h) {
        error = loaderError();
        return DynLib();
    }
    return DynLib(h);
}

void* DynLib::symbol(const char* name, std::string& error) const {
    if (!handle_) {
        error = "library not loaded";
        return nullptr;
    }
    dlerror();
    // A symbol whose value is null is also reported as a failure, with the generic text when
    // dlerror has none.
    void* s = dlsym(handle_, name);
    if (!s) {
        error = loaderError();
    }
    return s;
}

bool DynLib::close(std::string& error) {
    if (!handle_) {
        return true;
    }
    // The handle is dropped before dlclose, so a failed close is never retried by the destructor.
    void* h = std::exchange(handle_, nullptr);
    if (dlclose(h) != 0) {
        error = loaderError();
        return false;
    }
    return true;
}

}  // namespace ovik::pcsign::platform
