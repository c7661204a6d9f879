// The PIN's own buffers: every one it leaves behind is overwritten, not merely released.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "card/card_sign.h"

namespace ovik::pcsign {
namespace {

PinBuffer filled(const std::string& digits) {
    PinBuffer pin(digits.size());
    for (char c : digits) {
        pin.push_back(c);
    }
    return pin;
}

bool wiped(const char* buffer, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (buffer[i] != '\0') {
            return false;
        }
    }
    return true;
}

TEST(PinBuffer, MovesAndWipesLeaveNoDigitBehind) {
    // A PIN always fits the string's inline buffer, which lives inside the object: a plain
    // string move would leave the digits there.
    PinBuffer a = filled("582039");
    const char* inA = a.data();
    const std::size_t sizeA = a.capacity();
    ASSERT_EQ(std::string(inA, 6), "582039");

    PinBuffer b(std::move(a));
    EXPECT_TRUE(wiped(inA, sizeA)) << "the moved-from buffer";
    EXPECT_EQ(b.copy(), "582039");

    PinBuffer c = filled("111111111111");
    c = std::move(b);
    EXPECT_EQ(c.copy(), "582039");
    EXPECT_TRUE(wiped(b.data(), b.capacity()));

    // A shorter PIN in a buffer that held a longer one: the whole buffer goes, not the length.
    const char* inCNow = c.data();
    const std::size_t sizeC = c.capacity();
    c.wipe();
    EXPECT_TRUE(c.empty());
    EXPECT_TRUE(wiped(inCNow, sizeC));
}

}  // namespace
}  // namespace ovik::pcsign
