#pragma once
// One card signature attempt as the PIN dialogs see it: the card monitor's outcome, exception or
// not, folded into a plain result that a worker thread can hand to the GUI thread.
#include <cstdint>
#include <functional>
#include <string>

#include "card/ovik_certificate.h"

namespace ovik::pcsign {

struct CardSignResult {
    bool ok = false;
    bool pinIncorrect = false;  // attempts remain, or their number is unknown
    bool pinLocked = false;
    bool cancelled = false;  // UserCancelledException: cancelled on the reader, card gone
    std::int32_t remainingAttempts = -1;  // -1 unknown, 0 locked
    std::string signature;                // when ok
    std::string errorText;                // UTF-8 text of the exception, empty when none
};

// The PIN on its way from the dialog to the card. Every buffer it leaves is wiped: the one it is
// moved out of (a PIN fits a string's inline buffer, which a plain move leaves filled) and its
// own when it is wiped or destroyed. Not copyable, so no stray copy outlives the attempt.
class PinBuffer {
  public:
    PinBuffer() = default;
    explicit PinBuffer(std::size_t reserve) { text_.reserve(reserve); }
    ~PinBuffer() { wipe(); }
    PinBuffer(PinBuffer&& other) noexcept;
    PinBuffer& operator=(PinBuffer&& other) noexcept;
    PinBuffer(const PinBuffer&) = delete;
    PinBuffer& operator=(const PinBuffer&) = delete;

    void push_back(char c) { text_.push_back(c); }
    // A copy for a callee that takes the PIN by value and wipes it.
    std::string copy() const { return text_; }
    bool empty() const { return text_.empty(); }
    // The buffer itself, for checks that it was wiped.
    const char* data() const { return text_.data(); }
    std::size_t capacity() const { return text_.capacity(); }
    void wipe() noexcept;

  private:
    std::string text_;
};

// Runs one card signature and folds its outcome, exception or not, into a result.
CardSignResult foldCardSign(const std::function<std::string()>& sign);

// CardMgr::signHash with the typed PIN. The PIN is wiped before returning, however it ends.
CardSignResult signWithPin(const std::string& data, std::string pin, const CertPtr& certificate);

}  // namespace ovik::pcsign
