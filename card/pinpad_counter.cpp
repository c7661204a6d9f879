/*
 * Keeps a process-wide atomic count of live OperationToken objects: construction adds one, and
 * destruction subtracts one unless the token was moved from.
 */
#include "card/pinpad_counter.h"

#include <atomic>
#include <utility>

namespace ovik::pcsign::pinpad {
namespace {

std::atomic<int> g_operations{0};

}  // namespace

int operationsInProgress() {
    return g_operations.load();
}

OperationToken::OperationToken() {
    ++g_operations;
}

OperationToken::~OperationToken() {
    if (counted_) {
        --g_operations;
    }
}

OperationToken::OperationToken(OperationToken&& other) noexcept
    : counted_(std::exchange(other.counted_, false)) {}

// Drops this token's own count before taking over the other's.
OperationToken& OperationToken::operator=(OperationToken&& other) noexcept {
    if (this != &other) {
        if (counted_) {
            --g_operations;
        }
        counted_ = std::exchange(other.counted_, false);
    }
    return *this;
}

}  // namespace ovik::pcsign::pinpad
