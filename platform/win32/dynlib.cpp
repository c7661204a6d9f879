/*
 * Loads a DLL from a full path, looks up its symbols and frees it again, owning the module handle
 * in a move-only DynLib. open can pin the module so that it stays loaded even after FreeLibrary.
 * Each failure sets an error text naming the failing call and its system error code.
 */
#include "platform/dynlib.h"

#include <windows.h>

#include <utility>

#include "platform/error_code.h"
#include "platform/win32/wide.h"

namespace ovik::pcsign::platform {
namespace {

std::string loaderError(const char* what) {
    return std::string(what) + " failed, error " + formatErrorCode(::GetLastError());
}

}  // namespace

// Errors of FreeLibrary are dropped here, since a destructor has nowhere to report them.
DynLib::~DynLib() {
    std::string ignored;
    close(ignored);
}

DynLib::DynLib(DynLib&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

// The module held so far is freed before the other's handle is taken over; the other is left
// empty.
DynLib& DynLib::operator=(DynLib&& other) noexcept {
    if (this != &other) {
        std::string ignored;
        close(ignored);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

DynLib DynLib::open(const std::filesystem::path& path, std::string& error, Unload unload) {
    // A bare file name would make the loader search its path; only a full path is taken.
    if (!path.is_absolute()) {
        error = "not an absolute path";
        return DynLib();
    }
    // The module's own dependencies resolve from its folder, not from ours.
    HMODULE h = ::LoadLibraryExW(
        path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!h) {
        error = loaderError("LoadLibraryEx");
        return DynLib();
    }
    // The handle is wrapped before pinning, so when pinning fails, lib frees the module as it goes
    // out of scope.
    DynLib lib(reinterpret_cast<void*>(h));
    HMODULE pinned = nullptr;
    // A pinned module stays loaded until the process ends, whatever FreeLibrary calls follow.
    if (unload == Unload::Never &&
        !::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, path.c_str(), &pinned)) {
        error = loaderError("GetModuleHandleEx");
        return DynLib();
    }
    return lib;
}

void* DynLib::symbol(const char* name, std::string& error) const {
    if (!handle_) {
        error = "library not loaded";
        return nullptr;
    }
    FARPROC p = ::GetProcAddress(static_cast<HMODULE>(handle_), name);
    if (!p) {
        error = loaderError("GetProcAddress");
        return nullptr;
    }
    return reinterpret_cast<void*>(p);
}

bool DynLib::close(std::string& error) {
    // The handle is cleared first, so a second close, or one on an empty DynLib, returns true
    // without freeing anything.
    void* h = std::exchange(handle_, nullptr);
    if (h && !::FreeLibrary(static_cast<HMODULE>(h))) {
        error = loaderError("FreeLibrary");
        return false;
    }
    return true;
}

}  // namespace ovik::pcsign::platform
