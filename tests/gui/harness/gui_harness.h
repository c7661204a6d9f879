#pragma once
// Test harness for real wx windows under Xvfb: a toolkit application around the GoogleTest run
// (link scrivo_gui_harness, which provides main), event pumping, screenshots written to the build
// folder, pixel read-back, scripted answers for modal dialogs and a capture of the toolkit's log.
//
// Register a test with scrivo_add_gui_test() from GuiHarness.cmake; it runs under
// xvfb-run -a -s "-screen 0 1280x1024x24". There is no window manager: top-level windows sit where
// they are put, have no decorations and get the focus only when raised.
#include <wx/image.h>
#include <wx/log.h>
#include <wx/modalhook.h>
#include <wx/timer.h>
#include <wx/window.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <ostream>

// Colours print as (r, g, b) in failed expectations.
inline void PrintTo(const wxColour& c, std::ostream* os) {
    *os << "(" << int(c.Red()) << ", " << int(c.Green()) << ", " << int(c.Blue()) << ")";
}

inline void PrintTo(const wxString& s, std::ostream* os) {
    *os << '"' << s.utf8_string() << '"';
}

namespace ovik::pcsign::gui_test {

// Runs the toolkit's events (timers, posted calls, queued events, X input) until `done` holds or
// `timeoutMs` has passed; returns the last value of `done`. The limit only ends a test whose event
// never comes.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 15000);

// Runs every event queued so far: input the X server already produced (XTEST clicks and keys),
// posted calls, pending events, idle work (destroyed windows are deleted), and what those handlers
// queue in turn. A posted sentinel marks the end: it runs after everything queued before it.
void settle();

// Waits until the toolkit has painted `window`'s top-level window once more (its frame clock
// reports a finished frame) and the X server has done the drawing; false when no frame came.
bool waitForPaint(wxWindow* window);

// Waits until `window` is mapped on the display and painted.
bool waitUntilShown(wxWindow* window);

// Waits until no dialog worker runs and then settles: every result a worker posted has been
// delivered or dropped by then. What a test proves did not happen after a worker ends is settled.
bool workersDone(int timeoutMs = 30000);

// Runs `action` once the current modal loop (if any) is running: posted to the GUI thread.
void afterModalStarts(std::function<void()> action);

// The window's client area as it is on the screen, after painting; saved as <name>.png in the
// screenshot folder (see shotDir()).
wxImage screenshot(wxWindow* window, const std::string& name);
std::string shotDir();

// The colour of the pixel (x, y) of an image.
wxColour pixelAt(const wxImage& image, int x, int y);
// Number of pixels of exactly that colour inside `rect` (the whole image when empty).
int countPixels(const wxImage& image, const wxColour& colour, wxRect rect = wxRect());

// Mouse input through wxUIActionSimulator (XTEST): move to a point in `window`'s client
// coordinates, press, release. Each call settles, so the input has been handled on return.
void mouseMove(wxWindow* window, wxPoint clientPoint);
void mouseDown();
void mouseUp();

// Answers every modal dialog shown while it lives, without showing it: `answer` gets the dialog
// and returns its modal result. Records what was asked.
class ModalAnswerer : public wxModalDialogHook {
  public:
    struct Asked {
        wxString title;
        wxString message;  // for message boxes
        long style = 0;    // for message boxes
    };

    explicit ModalAnswerer(std::function<int(wxDialog*)> answer);
    // Answers every dialog with the same result.
    explicit ModalAnswerer(int result);
    ~ModalAnswerer() override;

    const std::vector<Asked>& asked() const { return asked_; }

  protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

  private:
    std::function<int(wxDialog*)> answer_;
    std::vector<Asked> asked_;
};

// Measures how long the GUI thread went without running its event loop: a repeating timer on
// the GUI thread that keeps the largest gap between two of its ticks. A handler (or anything
// else on the GUI thread) that blocks shows up as a gap as long as the block.
class StallProbe : public wxEvtHandler {
  public:
    explicit StallProbe(int periodMs = 10);
    ~StallProbe() override;
    // Forgets what was measured so far; the next gap counts from now.
    void restart();
    std::chrono::milliseconds largestGap() const { return largest_; }
    long ticks() const { return ticks_; }
    // Pumps until the timer has ticked again, so a block that just ended is counted.
    void settle();

  private:
    void OnTick(wxTimerEvent& event);
    wxTimer timer_;
    std::chrono::steady_clock::time_point last_;
    std::chrono::milliseconds largest_{0};
    long ticks_ = 0;
};

// Collects the toolkit's log records (wxLogError, wxLogWarning, ...) while it lives.
class LogCapture : public wxLog {
  public:
    struct Record {
        wxLogLevel level;
        wxString text;
    };

    LogCapture();
    ~LogCapture() override;

    const std::vector<Record>& records() const { return records_; }
    bool contains(wxLogLevel level, const wxString& text) const;

  protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;

  private:
    wxLog* previous_;
    std::vector<Record> records_;
};

}  // namespace ovik::pcsign::gui_test
