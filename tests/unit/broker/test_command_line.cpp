#include <gtest/gtest.h>

#include "broker/command_line.h"

using namespace ovik::pcsign::broker;

namespace {

TEST(BrokerCommandLine, NameBetweenTheOptionsAndTheParentAfterThem) {
    struct Case {
        const char* line;
        const char* name;
        std::uint32_t pid;
    } good[] = {
        {"scrivoBroker --ipc=chan --proc=123", "chan", 123},
        {"\"C:\\Program Files\\scrivo\\scrivoBroker.exe\" --ipc=a b --proc=4294967295", "a b",
         4294967295u},
        {"b --ipc= --proc=7", "", 7},  // an empty name parses; creating its channel fails
        {"b --ipc=x --ipc=y --proc=9", "x --ipc=y", 9},
        {"b --ipc=x --proc=12 ", "x", 12},
    };
    for (const auto& c : good) {
        auto parsed = parseCommandLine(c.line);
        ASSERT_TRUE(parsed) << c.line;
        EXPECT_EQ(parsed->channelName, c.name) << c.line;
        EXPECT_EQ(parsed->parentPid, c.pid) << c.line;
    }
    const char* bad[] = {
        "scrivoBroker",
        "scrivoBroker --ipc=chan",
        "scrivoBroker --proc=123",
        "scrivoBroker --proc=123 --ipc=chan",  // --proc must come after --ipc
        "scrivoBroker--ipc=chan --proc=1",     // the options start with a blank
        "scrivoBroker --ipc=chan --proc=",
        "scrivoBroker --ipc=chan --proc=12x",
        "scrivoBroker --ipc=chan --proc=-1",
        "scrivoBroker --ipc=chan --proc=4294967296",
    };
    for (const char* line : bad) {
        EXPECT_FALSE(parseCommandLine(line)) << line;
    }
}

}  // namespace
