// pcsclite behind the PC/SC layer. pcsclite has no SCardLocateCardsByATR, so ATR location takes a
// snapshot of the readers and compares the ATRs here.
#include "platform/pcsc.h"

#include <PCSC/winscard.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace ovik::pcsign::platform::pcsc {
namespace {

// Keeps the 32-bit pattern of a pcsclite status, so codes map to Result values bit for bit
// whatever the width of LONG.
Result toResult(LONG rv) {
    return static_cast<Result>(static_cast<std::uint32_t>(rv));
}

SCARDCONTEXT toContext(std::uintptr_t handle) {
    return static_cast<SCARDCONTEXT>(handle);
}

// The pcsclite structures point into states, which must outlive them.
std::vector<SCARD_READERSTATE> nativeStates(std::span<const ReaderState> states, bool unaware) {
    std::vector<SCARD_READERSTATE> native(states.size());
    for (std::size_t i = 0; i < states.size(); ++i) {
        native[i] = {};
        // Borrows the string's buffer, so the reader names must not change while the native array
        // is in use.
        native[i].szReader = states[i].reader.c_str();
        native[i].dwCurrentState = unaware ? SCARD_STATE_UNAWARE : states[i].currentState;
    }
    return native;
}

void copyBack(const std::vector<SCARD_READERSTATE>& native, std::span<ReaderState> states) {
    for (std::size_t i = 0; i < states.size(); ++i) {
        states[i].eventState = static_cast<std::uint32_t>(native[i].dwEventState);
        // cbAtr is clamped to the rgbAtr array, so a bad length cannot read past it.
        std::size_t len = std::min<std::size_t>(native[i].cbAtr, sizeof(native[i].rgbAtr));
        states[i].atr.assign(native[i].rgbAtr, native[i].rgbAtr + len);
    }
}

}  // namespace

Context::~Context() {
    release();
}

Result Context::establish() {
    // Any earlier context is released first, so establish can be called again to reconnect without
    // leaking one.
    release();
    SCARDCONTEXT context = 0;
    LONG rv = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context);
    if (rv != SCARD_S_SUCCESS) {
        return toResult(rv);
    }
    // The handle is stored only on success; on failure it stays 0 from the release above, so
    // isValid reports false.
    handle_.store(static_cast<std::uintptr_t>(context));
    return kSuccess;
}

void Context::release() {
    // The exchange makes each context release once even when two threads release together; the
    // second sees 0 and does nothing.
    std::uintptr_t handle = handle_.exchange(0);
    if (handle != 0) {
        SCardReleaseContext(toContext(handle));
    }
}

bool Context::isValid() const {
    std::uintptr_t handle = handle_.load();
    // A non-zero handle may still have been dropped by pcsclite, so pcsclite is asked to confirm
    // it.
    return handle != 0 && SCardIsValidContext(toContext(handle)) == SCARD_S_SUCCESS;
}

Result Context::listReaders(std::vector<std::string>& names) const {
    names.clear();
    char* list = nullptr;
    // SCARD_AUTOALLOCATE makes pcsclite allocate the list and return it through the pointer; it is
    // freed with SCardFreeMemory.
    DWORD len = SCARD_AUTOALLOCATE;
    SCARDCONTEXT context = toContext(handle_.load());
    LONG rv = SCardListReaders(context, nullptr, reinterpret_cast<char*>(&list), &len);
    if (rv != SCARD_S_SUCCESS) {
        return toResult(rv);
    }
    // A multi-string: names separated by NUL, ended by an empty name; never read past len.
    const char* end = list + len;
    for (const char* p = list; p < end && *p != '\0';) {
        std::size_t n = strnlen(p, static_cast<std::size_t>(end - p));
        names.emplace_back(p, n);
        // Steps over the name and its NUL: with "A\0B\0\0" and len 5 this yields "A", then "B",
        // and stops at the empty name.
        p += n + 1;
    }
    SCardFreeMemory(context, list);
    return kSuccess;
}

Result Context::getStatusChange(std::uint32_t timeoutMs, std::span<ReaderState> states) const {
    auto native = nativeStates(states, false);
    // kInfinite maps to pcsclite's INFINITE; any other value is a timeout in milliseconds.
    DWORD timeout = timeoutMs == kInfinite ? INFINITE : timeoutMs;
    LONG rv = SCardGetStatusChange(toContext(handle_.load()), timeout, native.data(),
                                   static_cast<DWORD>(native.size()));
    if (rv == SCARD_S_SUCCESS) {
        // States are updated only on success; after a timeout or a cancel they keep their earlier
        // event states and ATRs.
        copyBack(native, states);
    }
    return toResult(rv);
}

Result Context::cancel() const {
    std::uintptr_t handle = handle_.load();
    // A 0 handle is never passed to pcsclite: with no context there is nothing to wake.
    if (handle == 0) {
        return kInvalidHandle;
    }
    return toResult(SCardCancel(toContext(handle)));
}

Result Context::locateCardsByAtr(std::span<const AtrMask> masks,
                                 std::span<ReaderState> states) const {
    if (states.empty()) {
        // With no readers there is nothing to snapshot and pcsclite is not called.
        return kSuccess;
    }
    // Unaware current states make the snapshot return at once with every reader's state.
    auto native = nativeStates(states, true);
    LONG rv = SCardGetStatusChange(toContext(handle_.load()), 0, native.data(),
                                   static_cast<DWORD>(native.size()));
    if (rv != SCARD_S_SUCCESS) {
        return toResult(rv);
    }
    copyBack(native, states);
    for (auto& state : states) {
        // A match flag left from an earlier call is cleared first, so only this pass decides it.
        state.eventState &= ~static_cast<std::uint32_t>(kStateAtrMatch);
        // Readers without a card are never matched, whatever ATR they last reported.
        if ((state.eventState & kStatePresent) == 0) {
            continue;
        }
        for (const auto& entry : masks) {
            // The first matching mask is enough.
            if (atrMatches(state.atr, entry)) {
                state.eventState |= kStateAtrMatch;
                break;
            }
        }
    }
    return kSuccess;
}

}  // namespace ovik::pcsign::platform::pcsc
