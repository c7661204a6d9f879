// The "Couldn't connect to the service" box: shown over the plug-in's own window when scrivo
// cannot be reached, once per request on a channel that stays open; not shown when scrivo answers.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/child_program.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_app_pipe.h"
#include "tests/support/runtime_dir.h"

// Last: Xlib's macros (None, Status, Bool) would break the headers above.
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

using namespace ovik::pcsign;
using namespace std::chrono_literals;
using testsupport::ChildProgram;

namespace {

constexpr auto kPatience = 30s;

// The stand-in's standard output, read line by line as it comes.
class Output {
  public:
    Output() {
        int fds[2];
        if (::pipe(fds) == 0) {
            read_ = fds[0];
            write_ = fds[1];
            ::fcntl(read_, F_SETFL, O_NONBLOCK);
        }
    }
    ~Output() {
        ::close(read_);
        closeWriteEnd();
    }
    int writeEnd() const { return write_; }
    void closeWriteEnd() {
        if (write_ >= 0) {
            ::close(write_);
            write_ = -1;
        }
    }
    // Everything received so far.
    const std::string& text() {
        char buffer[512];
        for (ssize_t n; (n = ::read(read_, buffer, sizeof(buffer))) > 0;) {
            text_.append(buffer, static_cast<std::size_t>(n));
        }
        return text_;
    }
    bool waitFor(const std::string& what) {
        return ovik::pcsign::testing::eventually(
            [&] { return text().find(what) != std::string::npos; }, kPatience);
    }

  private:
    int read_ = -1;
    int write_ = -1;
    std::string text_;
};

class BrokerBox : public ::testing::Test {
  protected:
    void SetUp() override {
        display = XOpenDisplay(nullptr);
        ASSERT_TRUE(display) << "no X display (run under xvfb-run)";
        std::filesystem::create_directories(SHOT_DIR);
    }
    void TearDown() override {
        if (display) {
            XCloseDisplay(display);
        }
    }

    // The top-level windows titled "scrivo plugin" that are on screen.
    std::vector<Window> boxes() {
        std::vector<Window> found;
        Window root, parent, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
            return found;
        }
        for (unsigned i = 0; i < count; ++i) {
            char* name = nullptr;
            XWindowAttributes attributes{};
            if (XFetchName(display, children[i], &name) && name) {
                if (std::string(name) == "scrivo plugin" &&
                    XGetWindowAttributes(display, children[i], &attributes) &&
                    attributes.map_state == IsViewable) {
                    found.push_back(children[i]);
                }
                XFree(name);
            }
        }
        XFree(children);
        return found;
    }
    Window waitForBox() {
        std::vector<Window> found;
        ovik::pcsign::testing::eventually([&] { return (found = boxes()).size() == 1; }, kPatience,
                                          20ms);
        return found.size() == 1 ? found.front() : 0;
    }
    // The window's pixels as the X server has them; empty when they cannot be read.
    std::string pixels(Window w) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, w, &attributes)) {
            return {};
        }
        XImage* image =
            XGetImage(display, w, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
        if (!image) {
            return {};
        }
        std::string bytes(image->data, static_cast<std::size_t>(image->bytes_per_line) *
                                           static_cast<std::size_t>(image->height));
        XDestroyImage(image);
        return bytes;
    }
    // Waits until the box's program has drawn it: its pixels hold more than one colour and stay
    // the same from one look to the next.
    bool waitDrawn(Window w) {
        std::string last;
        return ovik::pcsign::testing::eventually(
            [&] {
                std::string now = pixels(w);
                const bool drawn =
                    now.size() > 4 && now.find_first_not_of(now.substr(0, 4)) != std::string::npos;
                const bool still = drawn && now == last;
                last = std::move(now);
                return still;
            },
            kPatience, 50ms);
    }
    static int run(const std::string& command) { return std::system(command.c_str()); }
    static std::string hex(Window w) {
        char text[32];
        std::snprintf(text, sizeof(text), "0x%lx", w);
        return text;
    }
    void shoot(Window w, const std::string& name) {
        EXPECT_TRUE(waitDrawn(w)) << "the box was never drawn";
        EXPECT_EQ(run(std::string(IMPORT_TOOL) + " -window " + hex(w) + " " + SHOT_DIR + "/" +
                      name + ".png"),
                  0);
    }
    // Presses Return in the box, as the user confirms with the keyboard.
    void pressOk(Window box) {
        EXPECT_EQ(run(std::string(XDOTOOL) + " windowfocus --sync " + hex(box) + " key Return"), 0);
    }

    testsupport::PrivateRuntimeDir dir;
    Display* display = nullptr;
};

TEST_F(BrokerBox, WithoutScrivoEachRequestShowsTheBoxOverThePluginsWindow) {
    Output out;
    ChildProgram plugin({PLUGIN_SIM_EXE, BROKER_EXE, "--window", "--requests", "2"},
                        out.writeEnd());
    out.closeWriteEnd();
    ASSERT_TRUE(out.waitFor("\n")) << out.text();
    unsigned long pluginWindow = 0;
    ASSERT_EQ(std::sscanf(out.text().c_str(), "window 0x%lx", &pluginWindow), 1) << out.text();
    Window stand = static_cast<Window>(pluginWindow);
    shoot(stand, "0-plugin-window");

    for (int request = 1; request <= 2; ++request) {
        Window box = waitForBox();
        ASSERT_NE(box, 0u) << "no box for request " << request << "; output:\n" << out.text();
        Window owner = 0;
        ASSERT_TRUE(XGetTransientForHint(display, box, &owner));
        EXPECT_EQ(owner, stand) << "the box does not belong to the plug-in's window";
        // The request waits for the user: no reply while the box is up.
        EXPECT_EQ(out.text().find("request " + std::to_string(request) + ": reply"),
                  std::string::npos);
        shoot(box, std::to_string(request) + "-no-service-box");
        if (request == 1) {
            shoot(DefaultRootWindow(display), "1-screen");
        }
        pressOk(box);
        ASSERT_TRUE(out.waitFor("request " + std::to_string(request) +
                                ": reply \"OK button was selected.\""))
            << out.text();
    }
    EXPECT_EQ(plugin.waitExit(kPatience), 0) << out.text();
    EXPECT_NE(out.text().find("broker exit 0"), std::string::npos) << out.text();
    EXPECT_TRUE(boxes().empty());
}

TEST_F(BrokerBox, WhenScrivoAnswersNoBoxIsShown) {
    testsupport::FakeAppPipe scrivo;
    ASSERT_TRUE(scrivo.up());
    Output out;
    ChildProgram plugin({PLUGIN_SIM_EXE, BROKER_EXE, "--window", "--requests", "2"},
                        out.writeEnd());
    out.closeWriteEnd();
    // A box would hold the reply until someone closed it; nobody does here.
    EXPECT_EQ(plugin.waitExit(kPatience), 0) << out.text();
    EXPECT_NE(out.text().find("request 2: reply \"OK button was selected.\""), std::string::npos)
        << out.text();
    EXPECT_EQ(scrivo.windows().size(), 2u);
    EXPECT_TRUE(boxes().empty());
}

}  // namespace
