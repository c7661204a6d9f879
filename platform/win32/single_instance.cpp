/*
 * Claims a per-session named mutex; the state records whether it was acquired, already held by
 * another process, or could not be created, and the destructor releases it.
 */
#include "platform/single_instance.h"

#include "platform/win32/wide.h"

namespace ovik::pcsign::platform {

SingleInstance::SingleInstance(std::string_view name) {
    // Session-local namespace: each user session has its own instance.
    std::wstring full = L"Local\\" + win32::widen(name);
    HANDLE h = ::CreateMutexW(nullptr, TRUE, full.c_str());
    if (!h) {
        state_ = State::Failed;
        return;
    }
    // An existing name still yields a handle, without ownership, so it is closed.
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(h);
        state_ = State::HeldElsewhere;
        return;
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
    state_ = State::Acquired;
}

SingleInstance::~SingleInstance() {
    if (handle_ != -1) {
        HANDLE h = reinterpret_cast<HANDLE>(handle_);
        ::ReleaseMutex(h);
        ::CloseHandle(h);
    }
}

}  // namespace ovik::pcsign::platform
