// The dialog base: fitting into the work area, closing from another thread, card hooks on the GUI
// thread, leaving the card monitor's observers, and what happens when it is shown.
#include <wx/display.h>

#include <thread>

#include "fixture.h"
#include "ui/framework/popup_dialog.h"

namespace ovik::pcsign::gui_test {
namespace {

class PopupTest : public WidgetFrame {
  protected:
    void SetUp() override {
        WidgetFrame::SetUp();
        PopupDialog::SetObserverRemoval([this](CardObserver* o) {
            removals.push_back({o, wxIsMainThread(), modalAtRemoval()});
        });
    }
    void TearDown() override {
        PopupDialog::SetObserverRemoval({});
        WidgetFrame::TearDown();
    }
    bool modalAtRemoval() const { return current && current->IsModal(); }

    struct Removal {
        CardObserver* observer;
        bool onGuiThread;
        bool duringModalLoop;
    };
    std::vector<Removal> removals;
    PopupDialog* current = nullptr;
};

TEST_F(PopupTest, FitToDisplayShrinksAndMovesIntoTheWorkArea) {
    const wxRect area = wxDisplay(0u).GetClientArea();
    const int right = area.x + area.width - 1;
    const int bottom = area.y + area.height - 1;
    struct Case {
        const char* what;
        wxRect before;
        wxRect after;
    } cases[] = {
        {"inside: untouched", {100, 100, 400, 300}, {100, 100, 400, 300}},
        {"half off the left edge", {-200, 100, 400, 300}, {area.x, 100, 400, 300}},
        {"off the top", {50, -40, 400, 300}, {50, area.y, 400, 300}},
        {"off the right: one pixel short",
         {right - 100, 50, 400, 300},
         {right - 400, 50, 400, 300}},
        {"off the bottom: one pixel short",
         {10, bottom - 10, 400, 300},
         {10, bottom - 300, 400, 300}},
        {"larger than the area",
         {100, 100, area.width + 500, area.height + 300},
         {area.x, area.y, area.width, area.height}},
    };
    PopupDialog dialog(frame, 0, wxSize(400, 300), "fit");
    for (const Case& c : cases) {
        dialog.SetSize(c.before);
        dialog.FitToDisplay();
        EXPECT_EQ(dialog.GetRect(), c.after) << c.what;
        EXPECT_TRUE(area.Contains(dialog.GetRect())) << c.what;
    }
}

TEST_F(PopupTest, ConstructionBuildsTheContentPanelAndFitsTheDialog) {
    PopupDialog dialog(frame, 0, wxSize(4000, 300), "title");
    EXPECT_EQ(dialog.GetName(), "dialog");
    EXPECT_TRUE(dialog.HasFlag(wxSTAY_ON_TOP));
    EXPECT_EQ(dialog.GetBackgroundColour(), wxColour(250, 250, 250));
    EXPECT_LE(dialog.GetSize().x, wxDisplay(0u).GetClientArea().width);
    ASSERT_NE(dialog.GetContentPanel(), nullptr);
    EXPECT_EQ(dialog.GetContentPanel()->GetName(), "panel");
    ASSERT_EQ(dialog.GetSizer()->GetItemCount(), 1u);
    EXPECT_EQ(dialog.GetSizer()->GetItem(size_t(0))->GetWindow(), dialog.GetContentPanel());
    EXPECT_TRUE(dialog.GetIcons().GetIconCount() > 0) << "window icon from the resource";
}

TEST_F(PopupTest, ShowingFocusesTheFirstEntryAndDropsStayOnTopAfterAQuarterSecond) {
    PopupDialog dialog(frame, 0, wxSize(500, 300), "show");
    auto* nested = new wxPanel(dialog.GetContentPanel());
    auto* label = new wxStaticText(dialog.GetContentPanel(), wxID_ANY, "PIN");
    auto* entry = new wxTextCtrl(nested, wxID_ANY, "");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(label, 0, wxALL, 10);
    sizer->Add(nested, 0, wxALL, 10);
    dialog.GetContentPanel()->SetSizer(sizer);
    dialog.Show();
    EXPECT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == entry; }, 1000));
    EXPECT_TRUE(dialog.HasFlag(wxSTAY_ON_TOP));
    EXPECT_TRUE(pumpUntil([&] { return !dialog.HasFlag(wxSTAY_ON_TOP); }, 2000));
    screenshot(&dialog, "popup_dialog_shown");
    dialog.Hide();
}

TEST_F(PopupTest, RequestCloseFromAnotherThreadEndsTheModalLoopWith5109) {
    auto* dialog = new PopupDialog(frame, 0, wxSize(300, 200), "close");
    current = dialog;
    afterModalStarts([dialog] { std::thread([dialog] { dialog->RequestClose(); }).join(); });
    EXPECT_EQ(dialog->ShowModal(), 5109);
    ASSERT_EQ(removals.size(), 1u) << "ShowModal leaves the observers";
    EXPECT_EQ(removals[0].observer, static_cast<CardObserver*>(dialog));
    EXPECT_FALSE(removals[0].duringModalLoop);
    current = nullptr;
    delete dialog;
    ASSERT_EQ(removals.size(), 2u) << "and so does the destructor";
    EXPECT_TRUE(removals[1].onGuiThread);
}

TEST_F(PopupTest, RequestCloseOutsideTheModalLoopDoesNothing) {
    PopupDialog dialog(frame, 0, wxSize(300, 200), "modeless");
    dialog.Show();
    waitUntilShown(&dialog);
    dialog.RequestClose();
    settle();
    EXPECT_TRUE(dialog.IsShown());
    // The dialog can still be used modally afterwards.
    afterModalStarts([&] { dialog.EndModal(wxID_CANCEL); });
    dialog.Hide();
    EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
}

class HookDialog : public PopupDialog {
  public:
    using PopupDialog::PopupDialog;
    struct Call {
        std::string hook;
        ReaderId reader;
        const OvikCertificate* cert;
        bool onGuiThread;
    };
    std::vector<Call> calls;
    void OnCardInserted(ReaderId r) override {
        calls.push_back({"inserted", r, nullptr, wxIsMainThread()});
    }
    void OnCardRecognized(ReaderId r, CertPtr c) override {
        calls.push_back({"recognized", r, c.get(), wxIsMainThread()});
    }
    void OnCardReadFailed(ReaderId r) override {
        calls.push_back({"readFailed", r, nullptr, wxIsMainThread()});
    }
    void OnCardRemoved(ReaderId r) override {
        calls.push_back({"removed", r, nullptr, wxIsMainThread()});
    }
    void OnCardEjected(ReaderId r, CertPtr c) override {
        calls.push_back({"ejected", r, c.get(), wxIsMainThread()});
    }
};

TEST_F(PopupTest, CardEventsFromTheNotifierThreadReachTheHooksOnTheGuiThread) {
    HookDialog dialog(frame, 0, wxSize(300, 200), "cards");
    // A certificate pointer that only this test holds: the posted call must keep its own copy.
    static const char storage = 0;
    auto owner = std::make_shared<int>(0);
    std::weak_ptr<int> watch = owner;
    CertPtr cert(owner, reinterpret_cast<const OvikCertificate*>(&storage));
    owner.reset();
    std::thread notifier([&dialog, cert]() mutable {
        dialog.inserted(1);
        dialog.recognized(1, cert);
        dialog.unreadable(2);
        dialog.removed(3);
        dialog.ejected(1, cert);
        cert.reset();
    });
    notifier.join();
    cert.reset();
    EXPECT_FALSE(watch.expired()) << "queued hooks hold the certificate";
    ASSERT_TRUE(pumpUntil([&] { return dialog.calls.size() == 5; }));
    const char* order[] = {"inserted", "recognized", "readFailed", "removed", "ejected"};
    const ReaderId readers[] = {1, 1, 2, 3, 1};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(dialog.calls[i].hook, order[i]);
        EXPECT_EQ(dialog.calls[i].reader, readers[i]);
        EXPECT_TRUE(dialog.calls[i].onGuiThread);
    }
    EXPECT_EQ(dialog.calls[1].cert, reinterpret_cast<const OvikCertificate*>(&storage));
    EXPECT_EQ(dialog.calls[4].cert, reinterpret_cast<const OvikCertificate*>(&storage));
    settle();
    EXPECT_TRUE(watch.expired()) << "and release it once run";
}

}  // namespace
}  // namespace ovik::pcsign::gui_test
