#include "gui_harness.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include "core/thread_keeper.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "ui/framework/dialog_worker.h"

namespace ovik::pcsign::gui_test {
namespace {

class HarnessApp : public wxApp {
  public:
    bool OnInit() override { return true; }
    // A failed toolkit assertion fails the running test instead of showing a dialog.
    void OnAssertFailure(const wxChar* file, int line, const wxChar* func, const wxChar* cond,
                         const wxChar* msg) override {
        ADD_FAILURE_AT(wxString(file).utf8_str(), line)
            << "wx assertion in " << wxString(func) << ": " << wxString(cond) << " "
            << wxString(msg);
    }
};

}  // namespace

namespace {

// One round of the toolkit's loop: everything ready now, then idle work.
void dispatchReady() {
    wxTheApp->ProcessPendingEvents();
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) {
        while (loop->Pending()) {
            loop->Dispatch();
        }
    }
    wxTheApp->ProcessPendingEvents();
    // Idle time deletes destroyed top-level windows and runs idle handlers.
    wxTheApp->ProcessIdle();
}

void afterPaint(GdkFrameClock*, gpointer painted) {
    *static_cast<bool*>(painted) = true;
}

}  // namespace

StallProbe::StallProbe(int periodMs) : timer_(this) {
    Bind(wxEVT_TIMER, &StallProbe::OnTick, this);
    last_ = std::chrono::steady_clock::now();
    timer_.Start(periodMs, wxTIMER_CONTINUOUS);
}

StallProbe::~StallProbe() {
    timer_.Stop();
}

void StallProbe::restart() {
    last_ = std::chrono::steady_clock::now();
    largest_ = std::chrono::milliseconds(0);
}

void StallProbe::settle() {
    const long seen = ticks_;
    pumpUntil([&] { return ticks_ > seen; }, 5000);
}

void StallProbe::OnTick(wxTimerEvent&) {
    const auto now = std::chrono::steady_clock::now();
    largest_ =
        std::max(largest_, std::chrono::duration_cast<std::chrono::milliseconds>(now - last_));
    last_ = now;
    ++ticks_;
}

bool pumpUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        dispatchReady();
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        wxMilliSleep(1);
    }
}

void settle() {
    // Two rounds: the first runs what was queued, the second what its handlers queued.
    for (int round = 0; round < 2; ++round) {
        XSync(wxGetX11Display(), False);
        auto reached = std::make_shared<bool>(false);
        wxTheApp->CallAfter([reached] { *reached = true; });
        if (!pumpUntil([&] { return *reached; })) {
            ADD_FAILURE() << "the toolkit's queue did not drain";
            return;
        }
    }
}

bool waitForPaint(wxWindow* window) {
    GtkWidget* widget = window->GetHandle();
    GdkFrameClock* clock = widget ? gtk_widget_get_frame_clock(widget) : nullptr;
    if (!clock) {
        return false;  // not realized: nothing on the display to paint
    }
    bool painted = false;
    const gulong handler = g_signal_connect(clock, "after-paint", G_CALLBACK(afterPaint), &painted);
    gtk_widget_queue_draw(widget);
    const bool ok = pumpUntil([&] { return painted; });
    g_signal_handler_disconnect(clock, handler);
    XSync(wxGetX11Display(), False);
    return ok;
}

bool waitUntilShown(wxWindow* window) {
    GtkWidget* widget = window->GetHandle();
    return pumpUntil([&] { return widget && gtk_widget_get_mapped(widget); }) &&
           waitForPaint(window);
}

bool workersDone(int timeoutMs) {
    if (!pumpUntil([] { return runningDialogWorkers() == 0; }, timeoutMs)) {
        return false;
    }
    settle();
    return true;
}

void afterModalStarts(std::function<void()> action) {
    wxTheApp->CallAfter(std::move(action));
}

namespace {
std::string programName = "gui_test";
}

std::string shotDir() {
    return std::string(SCRIVO_GUI_SHOT_ROOT) + "/" + programName;
}

wxImage screenshot(wxWindow* window, const std::string& name) {
    window->Refresh();
    window->Update();
    waitForPaint(window);
    const wxSize size = window->GetClientSize();
    const wxPoint origin = window->ClientToScreen(wxPoint(0, 0));
    wxImage image(std::max(size.x, 1), std::max(size.y, 1));
    // What the X server shows, read on the toolkit's own connection so that every drawing request
    // sent before is done (the toolkit's screen DC hands back stale contents here).
    Display* display = wxGetX11Display();
    XSync(display, False);
    const int rootW = DisplayWidth(display, DefaultScreen(display));
    const int rootH = DisplayHeight(display, DefaultScreen(display));
    const wxRect visible = wxRect(origin, size).Intersect(wxRect(0, 0, rootW, rootH));
    if (!visible.IsEmpty()) {
        XImage* grabbed = XGetImage(display, DefaultRootWindow(display), visible.x, visible.y,
                                    visible.width, visible.height, AllPlanes, ZPixmap);
        if (grabbed) {
            for (int y = 0; y < visible.height; ++y) {
                for (int x = 0; x < visible.width; ++x) {
                    const unsigned long px = XGetPixel(grabbed, x, y);
                    image.SetRGB(visible.x - origin.x + x, visible.y - origin.y + y,
                                 (px >> 16) & 0xFF, (px >> 8) & 0xFF, px & 0xFF);
                }
            }
            XDestroyImage(grabbed);
        }
    }
    wxFileName::Mkdir(shotDir(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    image.SaveFile(wxString::FromUTF8(shotDir() + "/" + name + ".png"), wxBITMAP_TYPE_PNG);
    return image;
}

wxColour pixelAt(const wxImage& image, int x, int y) {
    return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

int countPixels(const wxImage& image, const wxColour& colour, wxRect rect) {
    if (rect.IsEmpty()) {
        rect = wxRect(image.GetSize());
    }
    rect.Intersect(wxRect(image.GetSize()));
    int n = 0;
    for (int y = rect.y; y < rect.GetBottom() + 1; ++y) {
        for (int x = rect.x; x < rect.GetRight() + 1; ++x) {
            if (pixelAt(image, x, y) == colour) {
                ++n;
            }
        }
    }
    return n;
}

void mouseMove(wxWindow* window, wxPoint clientPoint) {
    wxUIActionSimulator sim;
    wxPoint target = window->ClientToScreen(clientPoint);
    const wxSize screen = wxGetDisplaySize();
    target.x = std::clamp(target.x, 0, screen.x - 1);
    target.y = std::clamp(target.y, 0, screen.y - 1);
    sim.MouseMove(target);
    pumpUntil([&] { return wxGetMousePosition() == target; });
    settle();
}

void mouseDown() {
    wxUIActionSimulator sim;
    sim.MouseDown();
    settle();
}

void mouseUp() {
    wxUIActionSimulator sim;
    sim.MouseUp();
    settle();
}

ModalAnswerer::ModalAnswerer(std::function<int(wxDialog*)> answer) : answer_(std::move(answer)) {
    Register();
}

ModalAnswerer::ModalAnswerer(int result) : ModalAnswerer([result](wxDialog*) { return result; }) {}

ModalAnswerer::~ModalAnswerer() {
    Unregister();
}

int ModalAnswerer::Enter(wxDialog* dialog) {
    Asked asked;
    asked.title = dialog->GetTitle();
    if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
        asked.message = box->GetMessage();
        asked.style = box->GetMessageDialogStyle();
    }
    asked_.push_back(asked);
    return answer_(dialog);
}

void ModalAnswerer::Exit(wxDialog*) {}

LogCapture::LogCapture() : previous_(wxLog::SetActiveTarget(this)) {}

LogCapture::~LogCapture() {
    wxLog::SetActiveTarget(previous_);
}

bool LogCapture::contains(wxLogLevel level, const wxString& text) const {
    for (const Record& r : records_) {
        if (r.level == level && r.text == text) {
            return true;
        }
    }
    return false;
}

void LogCapture::DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) {
    records_.push_back({level, msg});
}

}  // namespace ovik::pcsign::gui_test

int main(int argc, char** argv) {
    // Each test program keeps its screenshots in a folder of its own name.
    if (argc > 0) {
        const char* slash = std::strrchr(argv[0], '/');
        ovik::pcsign::gui_test::programName = slash ? slash + 1 : argv[0];
    }
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) {
            return RUN_ALL_TESTS();
        }
    }
    wxApp::SetInstance(new ovik::pcsign::gui_test::HarnessApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        fprintf(stderr, "gui harness: the toolkit did not start (no display?)\n");
        return 1;
    }
    wxInitAllImageHandlers();
    // Widgets show their final state at once (a tick is not animated), so a screenshot taken after
    // the next painted frame shows what the test just did.
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
    // Stray toolkit errors go to standard error rather than into a blocking message box.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    int rc = 0;
    {
        // Posted calls and timers need an active loop outside ShowModal too.
        wxEventLoop loop;
        wxEventLoopActivator active(&loop);
        // As the application does: workers that dialogs abandon are joined here, off the GUI
        // thread, and all of them before the toolkit goes.
        ovik::pcsign::ThreadKeeper keeper;
        rc = RUN_ALL_TESTS();
        keeper.drain();
        ovik::pcsign::gui_test::settle();
    }
    wxTheApp->OnExit();
    wxEntryCleanup();
    return rc;
}
