// The PIN-pad operations count that guards restarting and quitting.
#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "card/pinpad_counter.h"

namespace ovik::pcsign::pinpad {
namespace {

TEST(PinpadCounter, EachOperationCountsOnceUntilItsTokenEnds) {
    const int before = operationsInProgress();
    {
        OperationToken first;
        EXPECT_EQ(operationsInProgress(), before + 1);
        std::optional<OperationToken> second{std::in_place};
        EXPECT_EQ(operationsInProgress(), before + 2);

        // Handing a token to its worker keeps the count; the moved-from token owes nothing.
        OperationToken owned(std::move(*second));
        second.reset();
        EXPECT_EQ(operationsInProgress(), before + 2);

        // Taking over another token ends the one that was held.
        first = std::move(owned);
        EXPECT_EQ(operationsInProgress(), before + 1);
    }
    EXPECT_EQ(operationsInProgress(), before);
}

TEST(PinpadCounter, WorkersEndingTogetherLeaveTheCountWhereItWas) {
    const int before = operationsInProgress();
    std::vector<std::thread> workers;
    for (int i = 0; i < 8; ++i) {
        workers.emplace_back([] {
            for (int j = 0; j < 10000; ++j) {
                OperationToken token;
                if (operationsInProgress() < 1) {
                    ADD_FAILURE() << "a running operation was not counted";
                    return;
                }
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(operationsInProgress(), before);
}

}  // namespace
}  // namespace ovik::pcsign::pinpad
