// Which cards the card monitor takes for eID cards, and which readers it leaves alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "card/card_mgr_impl.h"
#include "platform/pcsc.h"

namespace ovik::pcsign {
namespace {

// Turns pairs of hex digits into bytes, so "3B98" gives 0x3B, 0x98. A trailing odd digit is
// dropped, and an empty string gives no bytes, which the no-ATR case relies on.
std::vector<std::uint8_t> hex(const std::string& text) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// True when the ATR matches any entry of the monitor's eID list under that entry's mask.
bool isEid(const std::string& atr) {
    for (const auto& entry : CardMgrImpl::eidAtrs()) {
        if (platform::pcsc::atrMatches(hex(atr), entry)) {
            return true;
        }
    }
    return false;
}

// The cases show that a match needs the listed ATR's exact length and equal bytes wherever the
// mask looks. Masked-out positions may hold anything, as the FF variant proves.
TEST(CardMonitorAtr, EidFamiliesMatchOnlyWhereTheirMasksLook) {
    struct Case {
        const char* atr;
        bool eid;
        const char* why;
    } cases[] = {
        {"3B98004000A503010101AD1300", true, "first family as listed"},
        {"3B98FF40FFA503010101AD13FF", true, "first family, every masked-out byte different"},
        {"3B98134000A503010101AD1310", true, "first family as the emulator presents it"},
        {"3B99004000A503010101AD1300", false, "first family, second byte different"},
        {"3B98004000A503010101AD1400", false, "first family, byte 11 different"},
        {"3B98004000A503010101AD13", false, "first family one byte short"},
        {"3B98004000A503010101AD130000", false, "first family one byte long"},
        {"3B7F96000080318065B085040120120FFF829000", true, "second family as listed"},
        {"3B7F96000080318065B085040120120FFF829001", false, "second family, last byte different"},
        {"3B7F97000080318065B085040120120FFF829000", false, "second family, third byte different"},
        {"3B8F8001804F0CA000000306030001000000006A", false, "a storage card"},
        {"", false, "no ATR"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isEid(c.atr), c.eid) << c.why << ": " << c.atr;
    }
}

// The mask has one byte while pattern and ATR have two, and the match fails even though the
// covered byte agrees.
TEST(CardMonitorAtr, MaskOfAnotherLengthNeverMatches) {
    platform::pcsc::AtrMask broken{{0x3B, 0x00}, {0xFF}};
    EXPECT_FALSE(platform::pcsc::atrMatches(std::vector<std::uint8_t>{0x3B, 0x00}, broken));
}

// Only an exact, case-sensitive "OvikX" at the very start marks the monitor's own virtual reader;
// a leading blank or other case means a foreign reader.
TEST(CardMonitorReaders, OnlyNamesBeginningWithOvikXAreOurOwn) {
    struct Case {
        const char* name;
        bool own;
    } cases[] = {
        {"OvikX", true},
        {"OvikX Reader 00 00", true},
        {"OvikXYZ", true},
        {"Ovik", false},
        {"OvikY Reader", false},
        {"Ovik Reader", false},
        {"ovikx Reader", false},
        {"OVIKX Reader", false},
        {"Reader OvikX", false},
        {" OvikX", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CardMgrImpl::isOwnVirtualReader(c.name), c.own) << '"' << c.name << '"';
    }
}

// Results get a 0x prefix and are zero-padded to eight digits, so 0x2 prints as 0x00000002.
TEST(PcscResult, IsWrittenAsEightUpperCaseHexDigits) {
    EXPECT_EQ(platform::pcsc::formatResult(0x8010001D), "0x8010001D");
    EXPECT_EQ(platform::pcsc::formatResult(0x2), "0x00000002");
}

}  // namespace
}  // namespace ovik::pcsign
