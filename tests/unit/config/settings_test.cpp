/*
 * Tests the settings store, which keeps typed preferences in memory and saves them as an INI file,
 * along with its dialog save path and its process-wide instance. Most cases build a private store
 * over a file in a temporary folder through SettingsTestPeer. When the input matters, the file is
 * written by hand beforehand; afterwards the file itself or a second store shows what was saved.
 * The system locale is set through environment variables before each store is opened, because the
 * default language comes from it. Process-wide cases run in child processes, since that store is
 * created once per process.
 */
#include "config/settings.h"

#include <gtest/gtest.h>
#include <wx/config.h>
#include <wx/language.h>

#include <thread>

#include "tests/support/case_name.h"
#include "tests/support/temp_dir.h"

namespace ovik::pcsign {

// Builds stores over a file of the test's choosing, beside the process-wide one.
class SettingsTestPeer {
  public:
    // Calls the constructor directly instead of the process-wide accessor, so each test gets a
    // store bound only to its own file; every test passes false as the second argument.
    static std::unique_ptr<Settings> open(const std::filesystem::path& file) {
        return std::unique_ptr<Settings>(new Settings(file, false));
    }
};

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testing::readFile;
using testing::writeFile;

// All three variables get the same name, so the store sees one locale whichever of them it reads;
// "C" is used below as a locale with no language.
void setSystemLocale(const char* name) {
    ::setenv("LANG", name, 1);
    ::setenv("LC_ALL", name, 1);
    ::setenv("LC_MESSAGES", name, 1);
}

class SettingsTest : public ::testing::Test {
  protected:
    // An English locale is the baseline, so defaults taken from the system resolve to "en" unless
    // a test sets another locale.
    void SetUp() override { setSystemLocale("en_GB.UTF-8"); }
    fs::path file() const { return dir_.path() / "cfg" / "scrivo_settings.ini"; }
    // The exact text is written before the store opens, because the store reads the file at open
    // time.
    std::unique_ptr<Settings> openWith(const std::string& text) {
        writeFile(file(), text);
        return SettingsTestPeer::open(file());
    }
    testing::TempDir dir_;
};

// Without a file every getter returns its default: high security level, both flags off, no
// reminder, system proxy with empty proxy text, and a language taken from the locale (nl_NL gives
// "nl").
TEST_F(SettingsTest, DefaultsWithoutAFile) {
    setSystemLocale("nl_NL.UTF-8");
    auto s = SettingsTestPeer::open(file());
    EXPECT_EQ(s->getLanguage(), "nl");
    EXPECT_EQ(s->getLanguageIndex(), AppLanguage::Dutch);
    EXPECT_EQ(s->getLocaleLanguage(), wxLANGUAGE_DUTCH);
    EXPECT_EQ(s->getAuthenticationMethod(), AuthenticationMethod::Ask);
    EXPECT_TRUE(s->isHighSecurityLevel());
    EXPECT_FALSE(s->getHideUiForCertificateRetrieval());
    EXPECT_FALSE(s->isPrivacyEnabled());
    EXPECT_FALSE(s->getReminderDate().has_value());
    EXPECT_EQ(s->getProxyConfig(), ProxyConfig::SystemProxy);
    EXPECT_EQ(s->getProxy(), "");
    // Reading writes nothing back.
    EXPECT_FALSE(fs::exists(file()));
}

// One row of the language table; wxLanguage is the toolkit language id the store must report for
// the same choice.
struct LanguageCase {
    const char* stored;  // nullptr: no file
    const char* systemLocale;
    const char* expected;
    AppLanguage index;
    int wxLanguage;
};

class SettingsLanguage : public SettingsTest, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(SettingsLanguage, ResolvesStoredOrSystemLanguage) {
    const auto& c = GetParam();
    setSystemLocale(c.systemLocale);
    auto s = c.stored ? openWith(std::string("[user]\nlanguage=") + c.stored + "\n")
                      : SettingsTestPeer::open(file());
    EXPECT_EQ(s->getLanguage(), c.expected);
    EXPECT_EQ(s->getLanguageIndex(), c.index);
    EXPECT_EQ(s->getLocaleLanguage(), c.wxLanguage);
}

// With nothing stored, or with "system", the locale decides, and an unsupported locale (es_ES or
// C) falls back to English. A stored code wins over the locale. A stored value that is not an
// exact known code, such as "NL" or "xx", gives English rather than the locale, even when the
// locale is Dutch.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsLanguage,
    ::testing::Values(
        LanguageCase{nullptr, "es_ES.UTF-8", "en", AppLanguage::English, wxLANGUAGE_ENGLISH},
        LanguageCase{nullptr, "fr_FR.UTF-8", "fr", AppLanguage::French, wxLANGUAGE_FRENCH},
        LanguageCase{"system", "de_DE.UTF-8", "de", AppLanguage::German, wxLANGUAGE_GERMAN},
        LanguageCase{"system", "C", "en", AppLanguage::English, wxLANGUAGE_ENGLISH},
        LanguageCase{"NL", "nl_NL.UTF-8", "en", AppLanguage::English, wxLANGUAGE_ENGLISH},
        LanguageCase{"fr", "de_DE.UTF-8", "fr", AppLanguage::French, wxLANGUAGE_FRENCH},
        LanguageCase{"nl", "C", "nl", AppLanguage::Dutch, wxLANGUAGE_DUTCH},
        LanguageCase{"xx", "nl_NL.UTF-8", "en", AppLanguage::English, wxLANGUAGE_ENGLISH}),
    [](const auto& info) {
        // Case names are built from fixed words and the caseName form of each string, because
        // parameterised test names must be valid identifiers.
        const LanguageCase& c = info.param;
        return "Stored" + (c.stored ? testsupport::caseName(c.stored) : std::string("Nothing")) +
               "System" + testsupport::caseName(c.systemLocale);
    });

// One stored file plus the getters expected from it; name also becomes the test's suffix.
struct ValueCase {
    const char* name;
    std::string ini;
    std::function<void(Settings&)> check;
};

class SettingsValues : public SettingsTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(SettingsValues, ReadsStoredTextIntoTypedValuesAndIgnoresMalformedOnes) {
    auto s = openWith(GetParam().ini);
    GetParam().check(*s);
}

// Enum words match only in their exact case, so lower-case manual_proxy or upper-case EID fall
// back to the default. Dates must be exact ISO year-month-day for a real day. Flags are integers
// where any nonzero value, even -1 or 2, is true, and non-numeric text counts as absent. "HIGH"
// and "substantial" both read as not high, although having no level at all reads as high.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsValues,
    ::testing::Values(
        ValueCase{"ManualProxyLowerCase", "[network]\nproxy_config=manual_proxy\nproxy=x:1\n",
                  [](Settings& s) {
                      // The mode falls back to system proxy while the proxy text is still read, so
                      // the two keys are parsed independently.
                      EXPECT_EQ(s.getProxyConfig(), ProxyConfig::SystemProxy);
                      EXPECT_EQ(s.getProxy(), "x:1");
                  }},
        ValueCase{"ManualProxy", "[network]\nproxy_config=MANUAL_PROXY\n",
                  [](Settings& s) { EXPECT_EQ(s.getProxyConfig(), ProxyConfig::ManualProxy); }},
        ValueCase{"NoProxy", "[network]\nproxy_config=NO_PROXY\n",
                  [](Settings& s) { EXPECT_EQ(s.getProxyConfig(), ProxyConfig::NoProxy); }},
        ValueCase{"ReminderDayFirst", "[updates]\nreminder_date=31/01/2026\n",
                  [](Settings& s) { EXPECT_FALSE(s.getReminderDate().has_value()); }},
        ValueCase{"ReminderIso", "[updates]\nreminder_date=2026-01-31\n",
                  [](Settings& s) { EXPECT_EQ(s.getReminderDate(), year(2026) / January / 31); }},
        ValueCase{"ReminderTrailingText", "[updates]\nreminder_date=2026-01-31x\n",
                  [](Settings& s) { EXPECT_FALSE(s.getReminderDate().has_value()); }},
        ValueCase{"ReminderImpossibleDay", "[updates]\nreminder_date=2026-02-30\n",
                  [](Settings& s) { EXPECT_FALSE(s.getReminderDate().has_value()); }},
        ValueCase{"PrivacyTwoIsTrue", "[privacy]\nenabled=2\n",
                  [](Settings& s) { EXPECT_TRUE(s.isPrivacyEnabled()); }},
        ValueCase{"PrivacyYesIsAbsent", "[privacy]\nenabled=yes\n",
                  [](Settings& s) { EXPECT_FALSE(s.isPrivacyEnabled()); }},
        ValueCase{"PrivacyZero", "[privacy]\nenabled=0\n",
                  [](Settings& s) { EXPECT_FALSE(s.isPrivacyEnabled()); }},
        ValueCase{"HideUiNegative", "[signing_tools]\nhide_ui_for_certificate_retrieval=-1\n",
                  [](Settings& s) { EXPECT_TRUE(s.getHideUiForCertificateRetrieval()); }},
        ValueCase{
            "MethodEid", "[user]\nauthentication_method=eid\n",
            [](Settings& s) { EXPECT_EQ(s.getAuthenticationMethod(), AuthenticationMethod::Eid); }},
        ValueCase{"MethodWallet", "[user]\nauthentication_method=wallet\n",
                  [](Settings& s) {
                      EXPECT_EQ(s.getAuthenticationMethod(), AuthenticationMethod::Wallet);
                  }},
        ValueCase{
            "MethodUpperCase", "[user]\nauthentication_method=EID\n",
            [](Settings& s) { EXPECT_EQ(s.getAuthenticationMethod(), AuthenticationMethod::Ask); }},
        ValueCase{"LevelSubstantial", "[user]\nauthentication_security_level=substantial\n",
                  [](Settings& s) { EXPECT_FALSE(s.isHighSecurityLevel()); }},
        ValueCase{"LevelOther", "[user]\nauthentication_security_level=HIGH\n",
                  [](Settings& s) { EXPECT_FALSE(s.isHighSecurityLevel()); }},
        ValueCase{"ProxyNotExpanded", "[network]\nproxy=http://u:pa$HOME@h:8080\n",
                  [](Settings& s) { EXPECT_EQ(s.getProxy(), "http://u:pa$HOME@h:8080"); }},
        ValueCase{"Utf8BomAndCrLf", "\xEF\xBB\xBF[user]\r\nlanguage=de\r\n",
                  [](Settings& s) { EXPECT_EQ(s.getLanguage(), "de"); }},
        ValueCase{"GarbageLinesIgnored",
                  "\x01\x02garbage\n[user\nlanguage\n=\n[network]\nproxy_config=NO_PROXY\n",
                  [](Settings& s) { EXPECT_EQ(s.getProxyConfig(), ProxyConfig::NoProxy); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The first store is destroyed before the file is read and reopened. The proxy keeps its
// surrounding spaces, so text is stored untrimmed, and the file ends up readable and writable by
// its owner only.
TEST_F(SettingsTest, SettersPersistForTheNextStart) {
    {
        auto s = SettingsTestPeer::open(file());
        s->setLanguage(AppLanguage::German);
        s->setAuthenticationMethod(AuthenticationMethod::Wallet);
        s->setAuthenticationSecurityLevel(AuthenticationSecurityLevel::Substantial);
        s->setHideUiForCertificateRetrieval(true);
        s->setPrivacyEnabled(true);
        s->setReminderDate(year(2026) / February / 3);
        s->setProxyConfig(ProxyConfig::ManualProxy);
        s->setProxy(" http://proxy.example:3128 ");
    }
    // Lines are matched by substring, so this test does not fix the order of sections in the file.
    const std::string text = readFile(file());
    for (const char* line :
         {"[user]", "language=de", "authentication_method=wallet",
          "authentication_security_level=substantial", "[signing_tools]",
          "hide_ui_for_certificate_retrieval=1", "[privacy]", "enabled=1", "[updates]",
          "reminder_date=2026-02-03", "[network]", "proxy_config=MANUAL_PROXY"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    auto s = SettingsTestPeer::open(file());
    EXPECT_EQ(s->getLanguage(), "de");
    EXPECT_EQ(s->getAuthenticationMethod(), AuthenticationMethod::Wallet);
    EXPECT_FALSE(s->isHighSecurityLevel());
    EXPECT_TRUE(s->getHideUiForCertificateRetrieval());
    EXPECT_TRUE(s->isPrivacyEnabled());
    EXPECT_EQ(s->getReminderDate(), year(2026) / February / 3);
    EXPECT_EQ(s->getProxyConfig(), ProxyConfig::ManualProxy);
    EXPECT_EQ(s->getProxy(), " http://proxy.example:3128 ");
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// The file is read while the store is still open, so each setter has already saved. Every enum
// value outside its range is written as the fallback word: language 7 becomes "en" and method 4
// becomes "ask".
TEST_F(SettingsTest, OutOfRangeEnumsWriteTheFallbackWord) {
    auto s = SettingsTestPeer::open(file());
    s->setLanguage(static_cast<AppLanguage>(7));
    s->setAuthenticationSecurityLevel(static_cast<AuthenticationSecurityLevel>(5));
    s->setProxyConfig(static_cast<ProxyConfig>(9));
    s->setAuthenticationMethod(static_cast<AuthenticationMethod>(4));
    const std::string text = readFile(file());
    for (const char* line : {"language=en", "authentication_security_level=substantial",
                             "proxy_config=SYSTEM_PROXY", "authentication_method=ask"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
}

// Left alone, the toolkit would write a file read as UTF-16 back as UTF-16 without its mark,
// and the next start would see garbage.
TEST_F(SettingsTest, Utf16FileIsRewrittenAsUtf8) {
    // The explicit length of 38 is needed because the embedded zero bytes would end a plain C
    // string at the first one.
    const std::string utf16le("\xFF\xFE[\0u\0s\0e\0r\0]\0\n\0l\0a\0n\0g\0u\0a\0g\0e\0=\0f\0r\0\n\0",
                              38);
    writeFile(file(), utf16le);
    auto s = SettingsTestPeer::open(file());
    EXPECT_EQ(s->getLanguage(), "fr");
    // This save after the read is what turns the file into UTF-8: afterwards no zero byte remains,
    // and a fresh store still finds both the original language and the new flag.
    s->setPrivacyEnabled(true);
    auto again = SettingsTestPeer::open(file());
    EXPECT_EQ(again->getLanguage(), "fr");
    EXPECT_TRUE(again->isPrivacyEnabled());
    EXPECT_EQ(readFile(file()).find('\0'), std::string::npos);
}

// One Latin-1 byte (a proxy password typed on another system) must not cost the user every
// other setting: the file reads as Latin-1, and the next save writes it back whole, as UTF-8.
TEST_F(SettingsTest, FileThatIsNotUtf8IsReadAsLatin1AndKeepsEveryKey) {
    writeFile(file(),
              "[user]\nlanguage=de\nauthentication_method=eid\n[network]\n"
              "proxy_config=MANUAL_PROXY\nproxy=http://j\xFCrgen:p\xE4ss@h:8080\n");
    ::testing::internal::CaptureStdout();
    auto s = SettingsTestPeer::open(file());
    // Capture wraps only the open, because the notice about the encoding is logged while the file
    // is read.
    const std::string logged = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(logged.find("not valid UTF-8; read as Latin-1"), std::string::npos) << logged;
    EXPECT_EQ(s->getLanguage(), "de");
    EXPECT_EQ(s->getAuthenticationMethod(), AuthenticationMethod::Eid);
    EXPECT_EQ(s->getProxyConfig(), ProxyConfig::ManualProxy);
    // Each of the two non-ASCII Latin-1 bytes in the password comes back as its two-byte UTF-8
    // encoding.
    EXPECT_EQ(s->getProxy(), "http://j\xC3\xBCrgen:p\xC3\xA4ss@h:8080");

    s->setPrivacyEnabled(true);  // what the retrieval flow does after every certificate
    const std::string text = readFile(file());
    // The save writes the whole file, so the proxy line reappears in UTF-8 instead of being
    // dropped along with the invalid bytes.
    EXPECT_NE(text.find("proxy=http://j\xC3\xBCrgen:p\xC3\xA4ss@h:8080"), std::string::npos)
        << text;
    auto again = SettingsTestPeer::open(file());
    EXPECT_EQ(again->getLanguage(), "de");
    EXPECT_EQ(again->getAuthenticationMethod(), AuthenticationMethod::Eid);
    EXPECT_EQ(again->getProxy(), "http://j\xC3\xBCrgen:p\xC3\xA4ss@h:8080");
    EXPECT_TRUE(again->isPrivacyEnabled());
    // No copy is kept aside, because a Latin-1 file still counts as readable, unlike the cases
    // below.
    EXPECT_FALSE(fs::exists(file().string() + ".bad"));
}

// Garbage bytes are still Latin-1 text: the lines that make sense keep their values.
TEST_F(SettingsTest, GarbageLinesOfAFileThatIsNotUtf8AreIgnored) {
    // The length of 31 is given because the text starts with a zero byte; the leading bytes make
    // the file invalid UTF-8, and the lines after them still parse.
    writeFile(file(), std::string("\x00\xFF\xFE\x80garbage\n[user]\nlanguage=nl\n", 31));
    auto s = SettingsTestPeer::open(file());
    EXPECT_EQ(s->getLanguage(), "nl");
    s->setAuthenticationMethod(AuthenticationMethod::Wallet);
    auto again = SettingsTestPeer::open(file());
    EXPECT_EQ(again->getLanguage(), "nl");
    EXPECT_EQ(again->getAuthenticationMethod(), AuthenticationMethod::Wallet);
}

// A file nobody can read may still hold the user's settings: the first save keeps it aside as
// "scrivo_settings.ini.bad" before writing the values known in memory.
TEST_F(SettingsTest, UnreadableFileIsKeptAsideBeforeTheFirstSave) {
    // The aside copy is named by appending ".bad" to the full settings file name.
    const fs::path aside = file().string() + ".bad";
    struct Case {
        const char* name;
        std::function<void()> make;
        std::function<void()> checkAside;
    } cases[] = {
        {"MarkOfAnEncodingTheBytesDoNotFollow",
         [&] { writeFile(file(), std::string("\xFF\xFE\x00\xDC\x41\x00", 6)); },
         [&] { EXPECT_EQ(readFile(aside), std::string("\xFF\xFE\x00\xDC\x41\x00", 6)); }},
        {"FolderInThePlaceOfTheFile",
         [&] {
             fs::create_directories(file());
             writeFile(file() / "inside", "kept");
         },
         [&] { EXPECT_EQ(readFile(aside / "inside"), "kept"); }},
    };
    // Each round removes the whole folder, so the second case starts without the first case's file
    // or aside copy.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_.path() / "cfg");
        c.make();
        ::testing::internal::CaptureStdout();
        auto s = SettingsTestPeer::open(file());
        const std::string logged = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(logged.find("cannot be read"), std::string::npos) << logged;
        // "en" comes from the fixture's locale, which shows that the unreadable file contributed
        // nothing.
        EXPECT_EQ(s->getLanguage(), "en");
        s->setLanguage(AppLanguage::French);
        c.checkAside();
        // Only the value set on this store is written, not the defaults, so the new file holds
        // exactly one section with one key.
        EXPECT_EQ(readFile(file()), "[user]\nlanguage=fr\n");
        // Kept aside once: the next save simply replaces the file written by this store.
        s->setPrivacyEnabled(true);
        // Checking the aside copy again confirms that the second save left it as it was.
        c.checkAside();
        EXPECT_EQ(SettingsTestPeer::open(file())->getLanguage(), "fr");
    }
}

// When the unreadable file cannot be moved aside it is not overwritten either.
TEST_F(SettingsTest, UnreadableFileThatCannotBeKeptAsideIsNotOverwritten) {
    // The settings path is a non-empty folder, and the aside path is a non-empty folder too, so
    // moving the first onto the second fails.
    fs::create_directories(file());
    writeFile(file() / "inside", "kept");
    fs::create_directories(file().string() + ".bad");  // a folder rename cannot replace...
    writeFile(fs::path(file().string() + ".bad") / "full", "x");  // ...unless it is empty
    auto s = SettingsTestPeer::open(file());
    s->setLanguage(AppLanguage::German);
    EXPECT_EQ(s->getLanguage(), "de");  // changed for the run
    // The folder's contents are untouched, so the store gave up on saving rather than replacing
    // what it could not move.
    EXPECT_EQ(readFile(file() / "inside"), "kept");
}

// The settings folder's path is taken by a plain file, so no save can succeed. The setter must not
// throw, the value still changes for this run, and the blocking file keeps its text.
TEST_F(SettingsTest, UnwritableFileKeepsTheValueForTheRun) {
    writeFile(dir_.path() / "blocked", "a file where the folder should be");
    auto s = SettingsTestPeer::open(dir_.path() / "blocked" / "scrivo_settings.ini");
    EXPECT_NO_THROW(s->setAuthenticationMethod(AuthenticationMethod::Eid));
    EXPECT_EQ(s->getAuthenticationMethod(), AuthenticationMethod::Eid);
    EXPECT_EQ(readFile(dir_.path() / "blocked"), "a file where the folder should be");
}

// Each call is recorded as text, interval in milliseconds included, so a test can compare the
// whole sequence with one vector.
class RecordingTimer : public PrivacyTimerControl {
  public:
    void stop() override { calls.push_back("stop"); }
    void startOnce(milliseconds interval) override {
        calls.push_back("start " + std::to_string(interval.count()));
    }
    std::vector<std::string> calls;
};

// before is the flag when the dialog opens, after is the dialog's choice, walletSession is what
// the callback reports, and calls is the expected timer sequence.
struct PrivacyCase {
    bool before;
    bool after;
    bool walletSession;
    std::vector<std::string> calls;
};

class SettingsDialogPrivacy : public SettingsTest,
                              public ::testing::WithParamInterface<PrivacyCase> {};

TEST_P(SettingsDialogPrivacy, DrivesTheTimerOnlyOnAChange) {
    const auto& c = GetParam();
    auto s = SettingsTestPeer::open(file());
    // The plain setter does not get this timer; only saveSettingsDialog receives it, so every
    // recorded call comes from the dialog save.
    s->setPrivacyEnabled(c.before);
    RecordingTimer timer;
    SettingsDialogValues values;
    values.privacyEnabled = c.after;
    s->saveSettingsDialog(values, timer, [&] { return c.walletSession; });
    EXPECT_EQ(timer.calls, c.calls);
    EXPECT_EQ(s->isPrivacyEnabled(), c.after);
}

// The timer is used only when the flag changes. Each change stops it, and it is started once, with
// 900000 ms, only when privacy turns on while the callback reports a wallet session. An unchanged
// flag makes no call at all.
INSTANTIATE_TEST_SUITE_P(Cases, SettingsDialogPrivacy,
                         ::testing::Values(PrivacyCase{false, true, true, {"stop", "start 900000"}},
                                           PrivacyCase{false, true, false, {"stop"}},
                                           PrivacyCase{true, false, true, {"stop"}},
                                           PrivacyCase{true, true, true, {}},
                                           PrivacyCase{false, false, true, {}}),
                         [](const auto& info) {
                             const PrivacyCase& c = info.param;
                             return std::string(c.before ? "On" : "Off") + "To" +
                                    (c.after ? "On" : "Off") +
                                    (c.walletSession ? "WithWalletSession"
                                                     : "WithoutWalletSession");
                         });

// Choice indexes map in order: method 0, 1, 2 to Ask, Eid, Wallet, and proxy 0, 1, 2 to system,
// none and manual; proxy index 5 also gives manual. No wallet-session callback is passed.
TEST_F(SettingsTest, DialogSaveWritesEachChoice) {
    struct Case {
        int means;
        int proxy;
        AuthenticationMethod method;
        ProxyConfig config;
    } cases[] = {{0, 0, AuthenticationMethod::Ask, ProxyConfig::SystemProxy},
                 {1, 1, AuthenticationMethod::Eid, ProxyConfig::NoProxy},
                 {2, 2, AuthenticationMethod::Wallet, ProxyConfig::ManualProxy},
                 {2, 5, AuthenticationMethod::Wallet, ProxyConfig::ManualProxy}};
    for (const auto& c : cases) {
        auto s = SettingsTestPeer::open(file());
        RecordingTimer timer;
        SettingsDialogValues values{true, false, c.means, c.proxy, "socks5://h:1080"};
        s->saveSettingsDialog(values, timer, nullptr);
        // A second store reads the file back, so the checks see what was saved rather than the
        // first store's memory.
        auto reread = SettingsTestPeer::open(file());
        EXPECT_TRUE(reread->getHideUiForCertificateRetrieval());
        EXPECT_EQ(reread->getAuthenticationMethod(), c.method) << c.means;
        EXPECT_EQ(reread->getProxyConfig(), c.config) << c.proxy;
    }
}

// Choosing system or no proxy saves the mode but not the typed proxy text, so the stored manual
// proxy survives for later; only choice 2 saves the text, verbatim with its spaces.
TEST_F(SettingsTest, DialogSaveKeepsTheManualProxyWhenAnotherModeIsChosen) {
    auto s = openWith("[network]\nproxy_config=MANUAL_PROXY\nproxy=http://old:8080\n");
    RecordingTimer timer;
    for (int choice : {0, 1}) {
        SettingsDialogValues values;
        values.proxyChoice = choice;
        values.proxy = "http://typed-but-not-saved:1";
        s->saveSettingsDialog(values, timer, nullptr);
        auto reread = SettingsTestPeer::open(file());
        EXPECT_EQ(reread->getProxy(), "http://old:8080");
        EXPECT_NE(reread->getProxyConfig(), ProxyConfig::ManualProxy);
    }
    SettingsDialogValues manual;
    manual.proxyChoice = 2;
    manual.proxy = " http://new:3128 ";
    s->saveSettingsDialog(manual, timer, nullptr);
    EXPECT_EQ(SettingsTestPeer::open(file())->getProxy(), " http://new:3128 ");
}

// Four threads mix setters and getters on one store for 25 rounds each; a fresh store over the
// same file then has to agree with the shared store's final memory.
TEST_F(SettingsTest, ConcurrentReadersAndWriters) {
    auto s = SettingsTestPeer::open(file());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                s->setPrivacyEnabled((i + t) % 2 == 0);
                s->setProxy("http://p" + std::to_string(t) + ":" + std::to_string(i));
                (void)s->getLanguage();
                (void)s->isPrivacyEnabled();
                (void)s->getProxy();
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    // The file holds one consistent state: what the store holds in memory.
    auto reread = SettingsTestPeer::open(file());
    EXPECT_EQ(reread->getProxy(), s->getProxy());
    EXPECT_EQ(reread->isPrivacyEnabled(), s->isPrivacyEnabled());
}

// The process-wide store: created once even when first used from several threads, installed
// as the toolkit's configuration, and the backend host read only once. Each case runs in a
// fresh process.
class ProcessWideSettings : public ::testing::Test {
  protected:
    // In the threadsafe style each death-test child re-runs the test binary, so every child starts
    // without a process-wide store or toolkit configuration from earlier cases.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    testing::TempDir dir_;
};

// The child writes a new host through the toolkit's global configuration, which the store
// installed; the store still reports the first host, so it read the key once and kept it.
TEST_F(ProcessWideSettings, BackendHostIsReadOncePerProcess) {
    writeFile(dir_.path() / "scrivo_settings.ini", "[backend_environment]\nurl=first.example\n");
    EXPECT_EXIT(
        {
            ::setenv("SCRIVO_CONFIG_DIR", dir_.path().c_str(), 1);
            Settings& s = Settings::get();
            bool ok = s.getBackendHost() == "first.example";
            // Another writer of the toolkit's configuration changes the key during the run.
            wxConfigBase* global = wxConfigBase::Get(false);
            ok = ok && global != nullptr;
            ok = ok && global->Write("/backend_environment/url", "second.example");
            ok = ok && s.getBackendHost() == "first.example";
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// An empty url in the file falls back to the backend-host environment variable, which is set
// before the store is first used.
TEST_F(ProcessWideSettings, BackendHostDefaultsToTheDeploymentsHost) {
    writeFile(dir_.path() / "scrivo_settings.ini", "[backend_environment]\nurl=\n");
    EXPECT_EXIT(
        {
            ::setenv("SCRIVO_CONFIG_DIR", dir_.path().c_str(), 1);
            ::setenv("SCRIVO_BACKEND_HOST", "127.0.0.1:8443", 1);
            std::exit(Settings::get().getBackendHost() == "127.0.0.1:8443" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Eight threads call get at the same time, and every one must receive the same address. A setter's
// value must then be visible through the toolkit's global configuration under /user/language, and
// the file must hold only that key.
TEST_F(ProcessWideSettings, ConcurrentFirstUseCreatesOneStoreInstalledInTheToolkit) {
    EXPECT_EXIT(
        {
            ::setenv("SCRIVO_CONFIG_DIR", dir_.path().c_str(), 1);
            std::vector<Settings*> seen(8);
            std::vector<std::thread> threads;
            for (std::size_t i = 0; i < seen.size(); ++i) {
                threads.emplace_back([&, i] { seen[i] = &Settings::get(); });
            }
            for (auto& t : threads) {
                t.join();
            }
            bool ok =
                std::all_of(seen.begin(), seen.end(), [&](Settings* p) { return p == seen[0]; });
            Settings::get().setLanguage(AppLanguage::French);
            wxString lang;
            ok = ok && wxConfigBase::Get(false)->Read("/user/language", &lang) && lang == "fr";
            ok = ok && wxConfigBase::Get(false)->GetAppName() == "scrivo";
            ok = ok && Settings::get().filePath() == dir_.path() / "scrivo_settings.ini";
            ok = ok && readFile(dir_.path() / "scrivo_settings.ini") == "[user]\nlanguage=fr\n";
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The toolkit deletes its global configuration when the application ends; the store must not
// use it afterwards.
TEST_F(ProcessWideSettings, StoreOutlivesTheToolkitsConfiguration) {
    // Set(nullptr) uninstalls the toolkit's configuration and returns it, and it is deleted as at
    // application end. Later setters and getters must keep working on the store's own data, and
    // the language must still be a two-letter code.
    EXPECT_EXIT(
        {
            ::setenv("SCRIVO_CONFIG_DIR", dir_.path().c_str(), 1);
            Settings& s = Settings::get();
            s.setPrivacyEnabled(true);
            delete wxConfigBase::Set(nullptr);
            s.setPrivacyEnabled(false);
            const bool ok = !s.isPrivacyEnabled() && s.getLanguage().size() == 2;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ovik::pcsign
