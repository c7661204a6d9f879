#pragma once
// PC/SC smart-card access: one resource-manager context, the reader list, status-change waits
// (including the Plug-and-Play pseudo-reader), cancellation and ATR location with masks. Reader
// names are UTF-8; state bits and result codes have the values WinSCard and pcsclite share.
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/error_code.h"

namespace ovik::pcsign::platform::pcsc {

// A PC/SC result code (SCARD_S_SUCCESS, SCARD_E_*), as an unsigned 32-bit number.
using Result = std::uint32_t;

inline constexpr Result kSuccess = 0;
inline constexpr Result kCancelled = 0x80100002;      // SCARD_E_CANCELLED
inline constexpr Result kInvalidHandle = 0x80100003;  // SCARD_E_INVALID_HANDLE
inline constexpr Result kTimeout = 0x8010000A;        // SCARD_E_TIMEOUT
inline constexpr Result kNoService = 0x8010001D;      // SCARD_E_NO_SERVICE
inline constexpr Result kNoReaders = 0x8010002E;      // SCARD_E_NO_READERS_AVAILABLE

inline constexpr std::uint32_t kInfinite = 0xFFFFFFFF;

// The pseudo-reader whose state changes when readers are attached or detached.
inline constexpr char kPnpNotification[] = "\\\\?PnP?\\Notification";

// Reader state bits (dwCurrentState / dwEventState). The high 16 bits of a real reader's event
// state count card events; those of the PnP pseudo-reader count readers.
enum StateBits : std::uint32_t {
    kStateUnaware = 0x0000,
    kStateIgnore = 0x0001,
    kStateChanged = 0x0002,
    kStateUnknown = 0x0004,
    kStateUnavailable = 0x0008,
    kStateEmpty = 0x0010,
    kStatePresent = 0x0020,
    kStateAtrMatch = 0x0040,
    kStateExclusive = 0x0080,
    kStateInUse = 0x0100,
    kStateMute = 0x0200,
    kStateUnpowered = 0x0400,
};
inline constexpr std::uint32_t kEventCounterMask = 0xFFFF0000;
inline std::uint32_t eventCounter(std::uint32_t state) {
    return state >> 16;
}

// One reader of a status-change wait or an ATR location.
struct ReaderState {
    std::string reader;
    std::uint32_t currentState = kStateUnaware;
    std::uint32_t eventState = 0;
    std::vector<std::uint8_t> atr;  // filled when a card is present
};

// A card family: an ATR matches when it has the same length and agrees on every bit of the mask.
struct AtrMask {
    std::vector<std::uint8_t> atr;
    std::vector<std::uint8_t> mask;  // same length as atr
};

// True when atr belongs to the family described by entry. (Ours on every platform: pcsclite has
// no locate-by-ATR.)
inline bool atrMatches(std::span<const std::uint8_t> atr, const AtrMask& entry) {
    if (atr.size() != entry.atr.size() || entry.mask.size() != entry.atr.size()) {
        return false;
    }
    for (std::size_t i = 0; i < atr.size(); ++i) {
        if ((atr[i] & entry.mask[i]) != (entry.atr[i] & entry.mask[i])) {
            return false;
        }
    }
    return true;
}

// A PC/SC result as every log line writes it.
inline std::string formatResult(Result result) {
    return formatErrorCode(result);
}

// A user-scope resource-manager context, released when the object goes. All calls but cancel()
// belong to one thread; cancel() may come from any thread at any time, also while the owner
// re-establishes the context.
class Context {
  public:
    Context() = default;
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // Releases any held context, then establishes a new one. On failure no context is held.
    Result establish();
    void release();
    bool held() const { return handle_.load() != 0; }
    // Asks the resource manager whether the held context is still usable.
    bool isValid() const;

    // Names of all attached readers (all groups).
    Result listReaders(std::vector<std::string>& names) const;
    // Blocks until some reader's state differs from its currentState, or timeoutMs passes
    // (kInfinite: no time-out). Fills eventState and atr.
    Result getStatusChange(std::uint32_t timeoutMs, std::span<ReaderState> states) const;
    // Wakes a getStatusChange of this context with kCancelled. Only a wait in progress is woken,
    // so a caller that must be sure repeats it until the waiter has left.
    Result cancel() const;
    // Sets kStateAtrMatch in eventState of each reader whose card matches one of the masks; the
    // rest of eventState is the reader's current state.
    Result locateCardsByAtr(std::span<const AtrMask> masks, std::span<ReaderState> states) const;

  private:
    // SCARDCONTEXT of either platform fits; 0 when none.
    std::atomic<std::uintptr_t> handle_{0};
};

}  // namespace ovik::pcsign::platform::pcsc
