// The message box that closes itself, and the error dialog's texts and log line.
#include <wx/filename.h>
#include <wx/stopwatch.h>
#include <wx/timer.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "config/file_logger.h"
#include "fixture.h"
#include "ui/framework/my_msg_dialog.h"

namespace ovik::pcsign::gui_test {
namespace {

// Words of a text, so that wrapping and spacing do not matter.
wxString words(const wxString& text) {
    // Splits on spaces, then on newlines, drops empty pieces and joins the rest with single
    // spaces. For example, "a\n  b" becomes "a b", so wrapping and spacing drop out of
    // comparisons.
    wxString out;
    for (const wxString& w : wxSplit(text, ' ', '\0')) {
        for (const wxString& part : wxSplit(w, '\n', '\0')) {
            if (!part.empty()) {
                out += (out.empty() ? "" : " ") + part;
            }
        }
    }
    return out;
}

wxString shownText(wxDialog* dialog) {
    auto* text = dynamic_cast<wxTextCtrl*>(dialog->FindWindow(kMsgTextId));
    // A missing text control yields a placeholder, so the assertion reports a mismatch instead of
    // dereferencing null.
    return text ? text->GetValue() : wxString("<no text control>");
}

using MsgTest = WidgetFrame;

TEST_F(MsgTest, PositiveTimeOutClosesWithOkCountedFromConstruction) {
    {
        // Never shown, the dialog's second runs out all the same: it counts from construction.
        MyMsgDialog dialog(frame, 1);
        dialog.SetMessage("This closes by itself.");
        bool closed = false;
        dialog.Bind(wxEVT_CLOSE_WINDOW, [&](wxCloseEvent& event) {
            closed = true;
            // Skipping lets the default close handling run after the flag is set.
            event.Skip();
        });
        EXPECT_TRUE(pumpUntil([&] { return closed; })) << "the time-out did not run unshown";
        EXPECT_FALSE(dialog.IsShown());
    }
    MyMsgDialog dialog(frame, 1);
    dialog.SetMessage("This closes by itself.");
    // Shown modally, the one-second time-out ends the dialog with wxID_OK.
    EXPECT_EQ(dialog.ShowModal(), wxID_OK);
}

TEST_F(MsgTest, ZeroOrNegativeTimeOutNeverClosesByItself) {
    for (int timeout : {0, -1}) {
        MyMsgDialog dialog(frame, timeout);
        dialog.SetMessage("Stays open.");
        wxTimer end;
        end.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { dialog.EndModal(wxID_CANCEL); });
        // At 1300 ms, the timer fires later than a one-second time-out would. A dialog that closed
        // by itself would return wxID_OK instead of this wxID_CANCEL.
        end.StartOnce(1300);
        EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL) << timeout;
    }
}

TEST_F(MsgTest, ModelessDialogIsAskedToCloseAtItsTimeOut) {
    MyMsgDialog dialog(frame, 1);
    dialog.SetMessage("Modeless.");
    dialog.Show();
    EXPECT_TRUE(dialog.IsShown());
    // The dialog is modeless, so the time-out can only ask it to close. The wait allows 2500 ms.
    EXPECT_TRUE(pumpUntil([&] { return !dialog.IsShown(); }, 2500));
}

TEST_F(MsgTest, OkButtonEndsTheDialogWith8801AndTheLayoutIsWide) {
    MyMsgDialog dialog(frame, -1);
    dialog.SetMessage("Short.");
    EXPECT_EQ(dialog.GetTitle(), "scrivo 1.1.29.826");
    // The width must be at least 1.5 times the height. For example, 450x300 passes (900 ≥ 900),
    // while 440x300 fails (880 < 900).
    EXPECT_GE(dialog.GetSize().x * 2, dialog.GetSize().y * 3) << "at least 3:2";
    EXPECT_EQ(shownText(&dialog), "Short.");
    wxWindow* ok = dialog.FindWindow(kMsgOkId);
    ASSERT_NE(ok, nullptr);
    // Runs inside the modal loop, clicking the centre of the OK button. ShowModal then returns
    // kMsgOkId rather than wxID_OK.
    afterModalStarts([&] {
        screenshot(&dialog, "msg_dialog");
        mouseMove(ok, wxPoint(ok->GetClientSize().x / 2, ok->GetClientSize().y / 2));
        mouseDown();
        mouseUp();
    });
    EXPECT_EQ(dialog.ShowModal(), kMsgOkId);
}

TEST_F(MsgTest, LongTextIsWrappedWithinSeventyCharacters) {
    MyMsgDialog dialog(frame, -1);
    wxString text;
    for (int i = 0; i < 40; ++i) {
        // Forty repeats of the 12-character "lorem ipsum " make 480 characters. The text must wrap
        // onto more than three lines, within 70 average character widths.
        text += "lorem ipsum ";
    }
    dialog.SetMessage(text);
    const wxString shown = shownText(&dialog);
    EXPECT_EQ(words(shown), words(text));
    EXPECT_GT(shown.Freq('\n'), 3);
    auto* control = dialog.FindWindow(kMsgTextId);
    EXPECT_LE(control->GetSize().x, 70 * dialog.GetCharWidth());
}

class ErrDialogTest : public WidgetFrame {
  protected:
    static void SetUpTestSuite() {
        // CreateTempFileName creates a file. It is removed and replaced by a directory of the same
        // name, and both environment variables point under it before the logger is initialized.
        dir = wxFileName::CreateTempFileName("scrivo-gui-log");
        wxRemoveFile(dir);
        wxFileName::Mkdir(dir, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
        setenv("SCRIVO_LOG_DIR", (dir + "/log").utf8_str(), 1);
        setenv("SCRIVO_CONFIG_DIR", (dir + "/config").utf8_str(), 1);
        ASSERT_TRUE(FileLogger::initialize());
    }
    static void TearDownTestSuite() {
        // The logger is shut down before the directory is removed recursively.
        FileLogger::shutdown();
        wxFileName::Rmdir(dir, wxPATH_RMDIR_RECURSIVE);
    }
    static std::string logText() {
        // Reads the whole log file as it stands, so tests can compare before and after a dialog.
        std::ifstream in(FileLogger::getLogFilePath());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static inline wxString dir;
};

TEST_F(ErrDialogTest, ExceptionsShowTheirComposedTexts) {
    struct Case {
        std::function<void()> raise;
        std::int32_t context;
        std::vector<const char*> expected;  // in order, in the shown text
        const char* absent;
    } cases[] = {
        {[] { throw CardErrorException(); },
         kSigningContext,
         {"Error code: 6000", "Card error. Please remove your card and insert it again.",
          "If this message keeps appearing, contact the help desk", "Platform: "},
         nullptr},
        {[] { throw TimeoutException("", 0); },
         kRetrievalContext,
         {"Processing is taking longer than expected. Close the application and try again.",
          "Platform: "},
         "Error code:"},
        {[] { throw UserNotAllowedException("Your account is not allowed."); },
         kAccountContext,
         {"Error code: 1414-200", "Your account is not allowed."},
         nullptr},
        {[] { throw NoAvailableSlotsException(); },
         kRetrievalContext,
         {"Too many eID cards inserted; maximum three supported."},
         "No slots available"},
        {[] { throw ServerException("", 503, 7); },
         kOnboardingContext,
         {"Error code: 1107-503", "Unexpected server error. Please retry later."},
         nullptr},
    };
    // Numbers the screenshots, one per case.
    int n = 0;
    for (const Case& c : cases) {
        try {
            c.raise();
        } catch (const OvikException& e) {
            MyErrMsgDialog dialog(frame, e, c.context, -1);
            const wxString shown = words(shownText(&dialog));
            size_t from = 0;
            for (const char* piece : c.expected) {
                // Each search starts where the previous piece was found, so the pieces must appear
                // in order. After a miss, from stays put and the later pieces are still searched.
                const size_t at = shown.find(words(piece), from);
                EXPECT_NE(at, wxString::npos) << piece << "\nin: " << shown;
                from = at == wxString::npos ? from : at;
            }
            if (c.absent) {
                EXPECT_EQ(shown.find(c.absent), wxString::npos) << shown;
            }
            // The whole shown text must equal composeErrorText for the same exception and context,
            // once spacing is normalized.
            EXPECT_EQ(shown, words(wxString::FromUTF8(composeErrorText(e, c.context))));
            dialog.Show();
            screenshot(&dialog, "err_dialog_" + std::to_string(n++));
            dialog.Hide();
        }
    }
}

TEST_F(ErrDialogTest, OnlyTheExceptionFormWritesItsTextToTheLog) {
    // A snapshot taken before either dialog exists. The code form must leave the log byte for byte
    // the same.
    const std::string before = logText();
    {
        MyErrMsgDialog dialog(frame, CONNECTIVITY_ERROR, "Proxy refused the connection", 2018, 0);
        EXPECT_NE(words(shownText(&dialog)).find("Error code: 2018"), wxString::npos);
    }
    EXPECT_EQ(logText(), before) << "the code form does not log";

    const ConnectivityException e("Host unreachable for the test", 2019);
    MyErrMsgDialog dialog(frame, e, kNoAction, -1);
    const std::string log = logText();
    const std::string text = composeErrorText(e, kNoAction);
    const size_t at = log.find(text);
    ASSERT_NE(at, std::string::npos) << log;
    // The log line starts just after the newline that precedes the text, or at 0 if there is none.
    // Only that line's prefix is searched for the [ERROR] marker.
    const size_t lineStart = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
    EXPECT_NE(log.substr(lineStart, at - lineStart).find("[ERROR]"), std::string::npos)
        << log.substr(lineStart, at - lineStart);
}

TEST_F(ErrDialogTest, UnknownCodeShowsTheInternalError) {
    // A value outside the known codes falls back to the internal error text, and the message
    // passed in is not what is shown.
    MyErrMsgDialog dialog(frame, static_cast<Code>(9999), "ignored", 0, 0);
    EXPECT_NE(shownText(&dialog).find("Internal error. Please restart the application."),
              wxString::npos);
}

}  // namespace
}  // namespace ovik::pcsign::gui_test
