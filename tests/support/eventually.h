#pragma once
// Waiting in tests for something another thread or process brings about. The limit only ends a
// test whose event never comes: it is generous because a loaded machine under a sanitizer can hold
// a peer up for seconds, and it never decides a result by itself running out. Header-only and
// portable (the Windows cross build includes it directly).
#include <chrono>
#include <thread>

namespace ovik::pcsign::testing {

inline constexpr std::chrono::milliseconds kPatience{15000};

// Checks `holds` until it is true or `limit` has passed; the last check's value.
template <class Predicate>
bool eventually(Predicate&& holds, std::chrono::milliseconds limit = kPatience,
                std::chrono::milliseconds every = std::chrono::milliseconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return static_cast<bool>(holds());
        }
        std::this_thread::sleep_for(every);
    }
    return true;
}

}  // namespace ovik::pcsign::testing
