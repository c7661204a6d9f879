// The PDF reader preferences: written once per plug-in installation and user, in a fixed order,
// stopping at the first failure with the support-code line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/signing_tools.h"
#include "config/file_logger.h"
#include "platform/registry.h"
#include "platform/win_error.h"
#include "tests/support/log_mark.h"
#include "tests/support/temp_dir.h"

namespace ovik::pcsign {
namespace {

namespace fs = std::filesystem;
using platform::registry::Hive;

// Passed to configureSigningTools and expected back both in the timestamp-server string values and
// in the binary provider URL.
const std::string kUrl = "http://tsa.test.example/tsp";

// Each of these four keys receives the same three values, which gives the first 12 expected
// writes.
const std::vector<std::string> kTimestampKeys = {
    "Software\\Adobe\\Adobe Acrobat\\DC\\Security\\cPPKHandler\\cTimeStampServers\\c0",
    "Software\\Adobe\\Acrobat Reader\\DC\\Security\\cPPKHandler\\cTimeStampServers\\c0",
    "Software\\Adobe\\Acrobat Reader\\2020\\Security\\cPPKHandler\\cTimeStampServers\\c0",
    "Software\\Adobe\\Acrobat Reader\\11.0\\Security\\cPPKHandler\\cTimeStampServers\\c0",
};

// One record per write, used both for the expected list and for the fake registry. Fields that a
// kind of write does not use stay empty or 0, so comparing all five fields also checks the type.
struct Expected {
    std::string key;
    std::string name;
    char type;  // 's' string, 'd' DWORD, 'b' binary
    std::string text;
    std::uint32_t dword;
};

// Every value, in the order it must be written; the identifier comes last.
std::vector<Expected> expectedWrites(const std::string& id) {
    // The list holds 4×3 timestamp values, 2×8 values for the two products and the identifier, 29
    // entries in all. Indices 12 and 13 are the first product's bAuthReqd and sURL, 27 is the last
    // preference and 28 the identifier.
    std::vector<Expected> out;
    for (const auto& key : kTimestampKeys) {
        out.push_back({key, "tName", 's', "Veloria TSS", 0});
        out.push_back({key, "tServer", 's', kUrl, 0});
        out.push_back({key, "bAuthRequired", 'd', "", 0});
    }
    for (std::string product : {"Adobe Acrobat", "Acrobat Reader"}) {
        const std::string base = "Software\\Adobe\\" + product + "\\DC\\Security";
        out.push_back({base + "\\cASPKI\\cAdobe_TSPProvider", "bAuthReqd", 'd', "", 0});
        // Appending '\0' puts the terminating zero into the expected bytes, so the binary value is
        // kUrl.size() + 1 bytes long.
        out.push_back({base + "\\cASPKI\\cAdobe_TSPProvider", "sURL", 'b', kUrl + '\0', 0});
        // All 32 bits set, compared as an unsigned DWORD.
        out.push_back({base + "\\cPubSec", "iAPIndex", 'd', "", 0xFFFFFFFFu});
        out.push_back({base + "\\cPubSec", "aSignFormat", 's', "ETSI.CAdES.detached", 0});
        out.push_back({base + "\\cPubSec", "bAllowReasonWhenSigning", 'd', "", 0});
        out.push_back({base + "\\cPubSec", "bAllowOtherInfoWhenSigning", 'd', "", 0});
        out.push_back({base + "\\cPubSec", "bEnableCEFBasedUI", 'd', "", 1});
        out.push_back({base + "\\cDigSig\\cEUTLDownload", "bLoadSettingsFromURL", 'd', "", 1});
    }
    out.push_back({"SOFTWARE\\OVIK\\scrivo", "AdobeConfiguredInstallationId", 's', id, 0});
    return out;
}

// Records every write; can fail one of them, or the reads.
class FakeRegistry final : public SigningToolsRegistry {
  public:
    // Zero makes the machine read succeed; with machineValue left empty, that success is still
    // reported as a read failure, as the last test shows.
    std::uint32_t machineError = 0;
    std::string machineValue;
    // Starts as file-not-found, so by default no configured identifier exists and a full set of
    // writes is expected.
    std::uint32_t userReadError = platform::winerr::kFileNotFound;
    std::string userValue;
    // -1 never equals a write count, so no write fails; record sets it to -2 once its write has
    // been refused.
    int failAt = -1;  // index of the write that fails with access denied
    std::vector<Expected> writes;

    // The checks on key and name make a read of any other value fail the test.
    std::uint32_t readMachineString(std::string_view key, std::string_view name,
                                    std::string& value) override {
        EXPECT_EQ(key, "SOFTWARE\\OVIK\\scrivo");
        EXPECT_EQ(name, "AdobePluginInstallationId");
        value = machineValue;
        return machineError;
    }
    std::uint32_t readUserString(std::string_view key, std::string_view name,
                                 std::string& value) override {
        EXPECT_EQ(key, "SOFTWARE\\OVIK\\scrivo");
        EXPECT_EQ(name, "AdobeConfiguredInstallationId");
        value = userValue;
        return userReadError;
    }
    std::uint32_t writeUserString(std::string_view key, std::string_view name,
                                  std::string_view value) override {
        return record({std::string(key), std::string(name), 's', std::string(value), 0});
    }
    std::uint32_t writeUserDword(std::string_view key, std::string_view name,
                                 std::uint32_t value) override {
        return record({std::string(key), std::string(name), 'd', "", value});
    }
    std::uint32_t writeUserBinary(std::string_view key, std::string_view name,
                                  std::string_view bytes) override {
        return record({std::string(key), std::string(name), 'b', std::string(bytes), 0});
    }

  private:
    // For example, with failAt 13, writes 0 to 12 are recorded, and the fourteenth is refused with
    // access denied and not recorded, leaving 13 entries. Any write after that trips the
    // EXPECT_NE, because failAt is then -2.
    std::uint32_t record(Expected write) {
        if (static_cast<int>(writes.size()) == failAt) {
            failAt = -2;  // later writes must not come
            return platform::winerr::kAccessDenied;
        }
        EXPECT_NE(failAt, -2) << "write after a failed one: " << write.key << "\\" << write.name;
        writes.push_back(std::move(write));
        return platform::winerr::kSuccess;
    }
};

class SigningToolsTest : public ::testing::Test {
  protected:
    // Each test gets its own folder, with the user, machine and log locations pointed into it
    // through the environment before the logger starts.
    void SetUp() override {
        folder_ = std::make_unique<testing::TempDir>("signing_tools");
        root_ = folder_->path();
        fs::create_directories(root_ / "user");
        fs::create_directories(root_ / "machine");
        setenv("SCRIVO_CONFIG_DIR", (root_ / "user").c_str(), 1);
        setenv("SCRIVO_MACHINE_CONFIG_DIR", (root_ / "machine").c_str(), 1);
        setenv("SCRIVO_LOG_DIR", (root_ / "log").c_str(), 1);
        ASSERT_TRUE(FileLogger::initialize());
        FileLogger::setLogLevel(Debug);
        // The mark is taken after the logger is set up at Debug, so newLog holds only what the
        // code under test wrote.
        start_.emplace();
    }
    void TearDown() override {
        // The logger is shut down before the folder that holds its log is removed.
        FileLogger::shutdown();
        folder_.reset();
    }

    // What the configuration logged, without the logger's own lines.
    std::string newLog() const { return start_->since(); }

    void installPlugin(const std::string& id) {
        // Writes the machine hive that the system-registry path reads, in its ini-like format. The
        // identifier goes in unescaped, braces included.
        std::ofstream(root_ / "machine" / "registry.ini")
            << "[SOFTWARE\\OVIK\\scrivo]\n\"AdobePluginInstallationId\"=\"" << id << "\"\n";
    }
    std::string userValue(const std::string& key, const std::string& name) {
        std::string v;
        EXPECT_EQ(platform::registry::readString(Hive::CurrentUser, key, name, v), 0u)
            << key << "\\" << name;
        return v;
    }
    std::uint32_t userDword(const std::string& key, const std::string& name) {
        // A non-zero start value, so a v left untouched by the read cannot match an expected 0.
        std::uint32_t v = 0xDEAD;
        EXPECT_EQ(platform::registry::readDword(Hive::CurrentUser, key, name, v), 0u)
            << key << "\\" << name;
        return v;
    }

    std::string userBinary(const std::string& key, const std::string& name) {
        std::string v;
        EXPECT_EQ(platform::registry::readBinary(Hive::CurrentUser, key, name, v), 0u)
            << key << "\\" << name;
        return v;
    }

    std::unique_ptr<testing::TempDir> folder_;
    fs::path root_;
    std::optional<testing::LogMark> start_;
};

TEST_F(SigningToolsTest, NoPluginWritesAndLogsNothing) {
    FakeRegistry fake;
    // With no plug-in identifier, configuration still returns true and nothing is written.
    fake.machineError = platform::winerr::kFileNotFound;
    EXPECT_TRUE(configureSigningTools(fake, kUrl));
    EXPECT_TRUE(fake.writes.empty());

    // The same through the system registry: no machine hive at all.
    EXPECT_TRUE(configureSigningTools());
    EXPECT_FALSE(fs::exists(root_ / "user" / "registry.ini"));
    EXPECT_EQ(newLog(), "");
}

TEST_F(SigningToolsTest, NewInstallationWritesEveryValueThenTheIdentifier) {
    FakeRegistry fake;
    fake.machineValue = "plugin-1";
    EXPECT_TRUE(configureSigningTools(fake, kUrl));
    const auto expected = expectedWrites("plugin-1");
    ASSERT_EQ(fake.writes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // SCOPED_TRACE puts the index into any failure message, so a mismatch names the write that
        // is out of place.
        SCOPED_TRACE(i);
        EXPECT_EQ(fake.writes[i].key, expected[i].key);
        EXPECT_EQ(fake.writes[i].name, expected[i].name);
        EXPECT_EQ(fake.writes[i].type, expected[i].type);
        EXPECT_EQ(fake.writes[i].text, expected[i].text);
        EXPECT_EQ(fake.writes[i].dword, expected[i].dword);
    }
    EXPECT_NE(newLog().find("[DEBUG] Adobe preferences configured for plugin installation "
                            "plugin-1"),
              std::string::npos);
}

TEST_F(SigningToolsTest, SystemRegistryHoldsTheValuesAndASecondStartWritesNothing) {
    installPlugin("{A1B2-C3}");
    setenv("SCRIVO_TSA_URL", kUrl.c_str(), 1);
    ASSERT_TRUE(configureSigningTools());
    // Reads each expected value back from the user hive according to its type, instead of checking
    // a fake's record.
    for (const auto& e : expectedWrites("{A1B2-C3}")) {
        SCOPED_TRACE(e.key + "\\" + e.name);
        if (e.type == 'd') {
            EXPECT_EQ(userDword(e.key, e.name), e.dword);
        } else if (e.type == 's') {
            EXPECT_EQ(userValue(e.key, e.name), e.text);
        } else {
            // The URL's bytes and the zero that ends them, as the reader's provider expects.
            const std::string bytes = userBinary(e.key, e.name);
            // ASSERT on the size first, so the back() and substr below work on bytes of the
            // expected length.
            ASSERT_EQ(bytes.size(), kUrl.size() + 1);
            EXPECT_EQ(bytes.back(), '\0');
            EXPECT_EQ(bytes.substr(0, kUrl.size()), kUrl);
        }
    }

    const fs::path hive = root_ / "user" / "registry.ini";
    // Both the content and the modification time are kept, to show that the second run leaves the
    // file untouched instead of rewriting the same bytes.
    const auto before = fs::last_write_time(hive);
    std::ifstream first(hive);
    const std::string contentBefore{std::istreambuf_iterator<char>(first), {}};
    // Taken after the first run, so since() holds only what the second run logged, and that must
    // be nothing.
    const testing::LogMark mark;

    EXPECT_TRUE(configureSigningTools());
    std::ifstream second(hive);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(second), {}), contentBefore);
    EXPECT_EQ(fs::last_write_time(hive), before);
    EXPECT_EQ(mark.since(), "");

    // A reinstalled plug-in brings a new identifier: everything again, then the new one.
    platform::registry::writeString(Hive::CurrentUser, kTimestampKeys[2], "tName", "other");
    installPlugin("{D4E5-F6}");
    EXPECT_TRUE(configureSigningTools());
    // tName was set to "other" before the reinstall, so finding the original text again shows that
    // the whole set was rewritten, not only the identifier.
    EXPECT_EQ(userValue(kTimestampKeys[2], "tName"), "Veloria TSS");
    EXPECT_EQ(userValue("SOFTWARE\\OVIK\\scrivo", "AdobeConfiguredInstallationId"), "{D4E5-F6}");
}

TEST_F(SigningToolsTest, SameIdentifierWritesNothing) {
    FakeRegistry fake;
    fake.machineValue = "plugin-1";
    // A zero read error together with the same identifier means this installation counts as
    // already configured.
    fake.userReadError = 0;
    fake.userValue = "plugin-1";
    EXPECT_TRUE(configureSigningTools(fake, kUrl));
    EXPECT_TRUE(fake.writes.empty());

    // Byte for byte: a prefix or a different case is another installation.
    for (const char* configured : {"plugin-", "PLUGIN-1", "plugin-1 "}) {
        FakeRegistry other;
        other.machineValue = "plugin-1";
        other.userReadError = 0;
        other.userValue = configured;
        EXPECT_TRUE(configureSigningTools(other, kUrl));
        // Each near-match brings the full set of 29 writes; the count does not depend on the
        // identifier, so "x" serves.
        EXPECT_EQ(other.writes.size(), expectedWrites("x").size()) << configured;
    }
}

TEST_F(SigningToolsTest, FailedWriteStopsLogs8000AndKeepsTheIdentifier) {
    const auto expected = expectedWrites("plugin-2");
    // The first write, the first binary one, the last preference and the identifier itself.
    for (int failAt :
         {0, 13, static_cast<int>(expected.size()) - 2, static_cast<int>(expected.size()) - 1}) {
        SCOPED_TRACE(failAt);
        const testing::LogMark mark;
        FakeRegistry fake;
        fake.machineValue = "plugin-2";
        fake.userReadError = 0;
        fake.userValue = "plugin-1";
        fake.failAt = failAt;
        EXPECT_FALSE(configureSigningTools(fake, kUrl));
        // The refused write is not recorded, so exactly failAt writes stand: 0, 13, 27 or 28 of
        // the 29.
        EXPECT_EQ(fake.writes.size(), static_cast<std::size_t>(failAt));
        // Even with failAt 28, where the identifier write itself is refused, the identifier never
        // appears among the recorded writes.
        for (const auto& w : fake.writes) {
            EXPECT_NE(w.name, "AdobeConfiguredInstallationId");
        }
        const std::string log = mark.since();
        const auto& failed = expected[failAt];
        // The code is printed as eight hex digits, here access denied as 0x00000005, and the line
        // ends in \r\n. The success line must be absent.
        EXPECT_NE(log.find("[ERROR] Support code 8000: Adobe configuration failed to write " +
                           failed.key + "\\" + failed.name + ". 0x00000005\r\n"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("Adobe preferences configured"), std::string::npos);
    }
}

TEST_F(SigningToolsTest, ReadFailuresAreLoggedWithTheirCode) {
    struct Case {
        std::uint32_t machineError;
        std::string machineValue;
        std::uint32_t userError;
        std::string line;
    };
    // Each case stops before any write. A failing machine read logs its own code, and a successful
    // read of an empty identifier still fails with a code of its own. A failing user read logs its
    // code, with 1011 printed as 0x000003F3.
    const Case cases[] = {
        {5, "", 2, "failed to read the plugin installation ID. 0x00000005"},
        {0, "", 2, "failed to read the plugin installation ID. 0x0000000D"},
        {0, "plugin-1", 1011, "failed to read the user's Adobe configuration flag. 0x000003F3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const testing::LogMark mark;
        FakeRegistry fake;
        fake.machineError = c.machineError;
        fake.machineValue = c.machineValue;
        fake.userReadError = c.userError;
        EXPECT_FALSE(configureSigningTools(fake, kUrl));
        EXPECT_TRUE(fake.writes.empty());
        EXPECT_NE(mark.since().find("[ERROR] Support code 8000: Adobe configuration " + c.line),
                  std::string::npos);
    }
}

}  // namespace
}  // namespace ovik::pcsign
