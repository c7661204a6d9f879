/*
 * Checks which broker command lines parse and which channel names the broker accepts. The parse
 * cases show the rules. The name is everything between the first "--ipc=" and the following "
 * --proc=", so it may hold blanks or even another option. The parent id must be a whole unsigned
 * 32-bit decimal number, with only trailing blanks after it. The name cases bound the length by
 * kMaxChannelName. They refuse empty names, separators, blanks, colons, NUL, non-ASCII bytes, a
 * leading dot or dash, and the reserved pipe names in any letter case or with a suffix.
 */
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
    // Each good line must give exactly the listed name and id, and the line is streamed into every
    // failure so the failing case can be found.
    for (const auto& c : good) {
        auto parsed = parseCommandLine(c.line);
        ASSERT_TRUE(parsed) << c.line;
        EXPECT_EQ(parsed->channelName, c.name) << c.line;
        EXPECT_EQ(parsed->parentPid, c.pid) << c.line;
    }
    // 4294967296 is one past the largest 32-bit value, so it overflows and is refused while
    // 4294967295 above parses.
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

TEST(BrokerCommandLine, OnlyThePluginsChannelNamesAreServed) {
    for (const char* good :
         {"scrivo-plugin-0123456789abcdef", "chan", "4711.1f2e3d4c.12", "A_b-c.d", "scrivo-app"}) {
        EXPECT_TRUE(isPluginChannelName(good)) << good;
    }
    // A name of exactly kMaxChannelName characters is the longest accepted; the bad list holds the
    // same name with one more character.
    const std::string longest(kMaxChannelName, 'c');
    EXPECT_TRUE(isPluginChannelName(longest));
    const std::string bad[] = {
        "",
        longest + "c",
        // scrivo's application pipe, under both names, and the virtual reader's pipes
        "scrivoapp",
        "ScrivoApp",
        "scrivoapp-1",
        "ovik_vreader_pipe",
        "OVIK_VREADER_PIPE2",
        // paths, other namespaces, and names that are not one
        "..\\scrivoapp",
        "a\\b",
        "a/b",
        "\\\\.\\pipe\\x",
        ".hidden",
        "-x",
        "a b",
        "a:b",
        std::string("a\0b", 3),
        "caf\xc3\xa9",
    };
    for (const std::string& name : bad) {
        EXPECT_FALSE(isPluginChannelName(name)) << name;
    }
}

}  // namespace
