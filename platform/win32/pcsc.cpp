// WinSCard behind the PC/SC layer: the W functions, reader names converted from and to UTF-8,
// and the system's own ATR location.
#include "platform/pcsc.h"

#include <windows.h>
// (needs windows.h above)
#include <winscard.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/win32/wide.h"

namespace ovik::pcsign::platform::pcsc {
namespace {

// The signed LONG goes through uint32 so that error codes with the top bit set keep their bit
// pattern as a Result.
Result toResult(LONG rv) {
    return static_cast<Result>(static_cast<std::uint32_t>(rv));
}

SCARDCONTEXT toContext(std::uintptr_t handle) {
    return static_cast<SCARDCONTEXT>(handle);
}

// The native structures point into names, which must outlive them.
std::vector<SCARD_READERSTATEW> nativeStates(std::span<const ReaderState> states,
                                             std::vector<std::wstring>& names) {
    // All names are pushed before any pointer is taken: a push_back that reallocated would move
    // the strings and leave earlier szReader pointers dangling.
    names.clear();
    for (const auto& s : states) {
        names.push_back(win32::widen(s.reader));
    }
    std::vector<SCARD_READERSTATEW> native(states.size());
    for (std::size_t i = 0; i < states.size(); ++i) {
        // Each entry starts zeroed, so the event state and cbAtr hold nothing left over before the
        // system fills them.
        native[i] = {};
        native[i].szReader = names[i].c_str();
        native[i].dwCurrentState = states[i].currentState;
    }
    return native;
}

void copyBack(const std::vector<SCARD_READERSTATEW>& native, std::span<ReaderState> states) {
    for (std::size_t i = 0; i < states.size(); ++i) {
        states[i].eventState = static_cast<std::uint32_t>(native[i].dwEventState);
        // cbAtr is clamped to the array size, so a reported count of 40 with a 36-byte rgbAtr
        // copies only 36 bytes.
        std::size_t len = std::min<std::size_t>(native[i].cbAtr, sizeof(native[i].rgbAtr));
        states[i].atr.assign(native[i].rgbAtr, native[i].rgbAtr + len);
    }
}

}  // namespace

Context::~Context() {
    release();
}

Result Context::establish() {
    // Any earlier context is released first, so a second establish does not leak the previous
    // handle.
    release();
    SCARDCONTEXT context = 0;
    LONG rv = ::SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context);
    if (rv != SCARD_S_SUCCESS) {
        return toResult(rv);
    }
    // The handle is stored only after success, so a failed establish leaves 0 and later calls
    // answer kInvalidHandle.
    handle_.store(static_cast<std::uintptr_t>(context));
    return kSuccess;
}

void Context::release() {
    // The exchange hands the handle to one caller only: repeated or concurrent releases read 0 and
    // skip SCardReleaseContext.
    std::uintptr_t handle = handle_.exchange(0);
    if (handle != 0) {
        ::SCardReleaseContext(toContext(handle));
    }
}

bool Context::isValid() const {
    std::uintptr_t handle = handle_.load();
    return handle != 0 && ::SCardIsValidContext(toContext(handle)) == SCARD_S_SUCCESS;
}

Result Context::listReaders(std::vector<std::string>& names) const {
    names.clear();
    SCARDCONTEXT context = toContext(handle_.load());
    if (context == 0) {
        return kInvalidHandle;
    }
    LPWSTR list = nullptr;
    // SCARD_AUTOALLOCATE makes WinSCard allocate the list and store its pointer through &list; len
    // then holds its length in characters, and SCardFreeMemory frees it below.
    DWORD len = SCARD_AUTOALLOCATE;
    LONG rv = ::SCardListReadersW(context, nullptr, reinterpret_cast<LPWSTR>(&list), &len);
    if (rv != SCARD_S_SUCCESS) {
        return toResult(rv);
    }
    // A multi-string: names separated by NUL, ended by an empty name; never read past len.
    const wchar_t* end = list + len;
    // For the list A, NUL, B, C, NUL, NUL with len 6, wcsnlen gives 1 and then 2, p moves to 2 and
    // then to 5, and the loop stops at the empty name.
    for (const wchar_t* p = list; p < end && *p != L'\0';) {
        std::size_t n = ::wcsnlen(p, static_cast<std::size_t>(end - p));
        names.push_back(win32::narrow(std::wstring_view(p, n)));
        p += n + 1;
    }
    ::SCardFreeMemory(context, list);
    return kSuccess;
}

Result Context::getStatusChange(std::uint32_t timeoutMs, std::span<ReaderState> states) const {
    SCARDCONTEXT context = toContext(handle_.load());
    if (context == 0) {
        return kInvalidHandle;
    }
    std::vector<std::wstring> names;
    auto native = nativeStates(states, names);
    // kInfinite maps to the system's INFINITE, and any other value passes through as milliseconds.
    DWORD timeout = timeoutMs == kInfinite ? INFINITE : timeoutMs;
    LONG rv =
        ::SCardGetStatusChangeW(context, timeout, native.data(), static_cast<DWORD>(native.size()));
    // States are copied back only on success; on a timeout or cancel, the caller's eventState and
    // atr keep their previous values.
    if (rv == SCARD_S_SUCCESS) {
        copyBack(native, states);
    }
    return toResult(rv);
}

// Only the atomic handle is touched, so another thread can call this to end a pending status wait
// on the same context.
Result Context::cancel() const {
    std::uintptr_t handle = handle_.load();
    if (handle == 0) {
        return kInvalidHandle;
    }
    return toResult(::SCardCancel(toContext(handle)));
}

Result Context::locateCardsByAtr(std::span<const AtrMask> masks,
                                 std::span<ReaderState> states) const {
    SCARDCONTEXT context = toContext(handle_.load());
    if (context == 0) {
        return kInvalidHandle;
    }
    // With no readers there is nothing to locate, so the system call is skipped and success is
    // returned.
    if (states.empty()) {
        return kSuccess;
    }
    std::vector<SCARD_ATRMASK> native;
    for (const auto& m : masks) {
        SCARD_ATRMASK n{};
        // Masks with differing ATR and mask lengths, or longer than rgbAtr, are dropped instead of
        // failing the whole call.
        if (m.atr.size() != m.mask.size() || m.atr.size() > sizeof(n.rgbAtr)) {
            continue;  // cannot describe a real ATR
        }
        n.cbAtr = static_cast<DWORD>(m.atr.size());
        std::memcpy(n.rgbAtr, m.atr.data(), m.atr.size());
        std::memcpy(n.rgbMask, m.mask.data(), m.mask.size());
        native.push_back(n);
    }
    std::vector<std::wstring> names;
    auto readers = nativeStates(states, names);
    LONG rv = ::SCardLocateCardsByATRW(context, native.data(), static_cast<DWORD>(native.size()),
                                       readers.data(), static_cast<DWORD>(readers.size()));
    if (rv != SCARD_S_SUCCESS) {
        return toResult(rv);
    }
    copyBack(readers, states);
    return kSuccess;
}

}  // namespace ovik::pcsign::platform::pcsc
