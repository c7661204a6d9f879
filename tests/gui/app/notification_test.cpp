// The desktop notification reaches a real notification daemon (dunst on this test's own session
// bus, started by the test under dbus-run-session) with its title and text, and the application
// lets go of it at exit, while the toolkit still runs.
#include <wx/wx.h>

#include <cstdio>
#include <memory>

#include "app_fixture.h"
#include "tests/support/child_program.h"
#include "ui/onboarding/cert_downloaded_dialog.h"

namespace ovik::pcsign::apptest {
namespace {

// Whether a program owns the notification service's name on the session bus.
bool daemonListening() {
    FILE* answer = ::popen(
        "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
        "--method org.freedesktop.DBus.NameHasOwner org.freedesktop.Notifications 2>/dev/null",
        "r");
    if (answer == nullptr) {
        return false;
    }
    char line[64] = {};
    const bool got = std::fgets(line, sizeof line, answer) != nullptr;
    ::pclose(answer);
    return got && std::string(line).find("true") != std::string::npos;
}

class NotificationTest : public AppFixture {
  protected:
    void SetUp() override {
        AppFixture::SetUp();
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
        printed_ = testRoot() / "dunst.txt";
        FILE* out = std::fopen(printed_.c_str(), "w");
        ASSERT_NE(out, nullptr);
        // dunst prints every notification it receives.
        daemon_ = std::make_unique<testsupport::ChildProgram>(
            std::vector<std::string>{DUNST_PROGRAM, "-print"}, fileno(out));
        std::fclose(out);
        ASSERT_TRUE(gui_test::pumpUntil(daemonListening, 20000)) << "dunst did not start";
        ASSERT_TRUE(init());
    }
    void TearDown() override {
        AppFixture::TearDown();
        daemon_.reset();
    }
    std::string printed() const { return readFile(printed_); }

    fs::path printed_;
    std::unique_ptr<testsupport::ChildProgram> daemon_;
};

TEST_F(NotificationTest, TheDaemonShowsTitleAndTextAndTheProgramLetsGoAtExit) {
    bool shown = false;
    bool received = false;
    bool heldWhileRunning = false;
    EXPECT_TRUE(run(
        [&] {
            auto* parent = wxTheApp->GetTopWindow();
            shown = ShowCertificateNotification(parent);
            received = gui_test::pumpUntil(
                [&] {
                    return printed().find("summary: 'Certificate Downloaded'") != std::string::npos;
                },
                20000);
            heldWhileRunning = DesktopNotificationHeld();
            queueExit();
        },
        40000));
    EXPECT_TRUE(shown);
    ASSERT_TRUE(received) << printed();
    const std::string text = printed();
    EXPECT_NE(text.find("body: 'We have successfully retrieved your certificate.\nYou can now use "
                        "your active certificates.'"),
              std::string::npos)
        << text;
    EXPECT_TRUE(heldWhileRunning) << "kept while the notification is up";
    EXPECT_FALSE(DesktopNotificationHeld()) << "still held after the program's exit";
}

}  // namespace
}  // namespace ovik::pcsign::apptest
