#pragma once
// A frame that parents the dialogs under test, private settings and a way to find controls.
#include <gtest/gtest.h>
#include <wx/uiaction.h>
#include <wx/wx.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "config/settings.h"
#include "gui_harness.h"
#include "tests/support/temp_dir.h"
#include "ui/framework/popup_dialog.h"

namespace ovik::pcsign::gui_test {

class DialogTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder() = std::make_unique<testing::TempDir>("gui_home");
        dir() = folder()->path().string();
        setenv("SCRIVO_CONFIG_DIR", (dir() + "/config").c_str(), 1);
        setenv("SCRIVO_MACHINE_CONFIG_DIR", (dir() + "/machine").c_str(), 1);
        setenv("SCRIVO_LOG_DIR", (dir() + "/log").c_str(), 1);
        setenv("SCRIVO_DOCS_HOST", "docs.test.example", 1);
        setenv("SCRIVO_EID_INFO_HOST", "eid.test.example", 1);
    }
    static void TearDownTestSuite() { folder().reset(); }
    static std::unique_ptr<testing::TempDir>& folder() {
        static std::unique_ptr<testing::TempDir> f;
        return f;
    }
    static std::string& dir() {
        static std::string d;
        return d;
    }

    void SetUp() override {
        wxUIActionSimulator().MouseMove(wxGetDisplaySize().x - 2, wxGetDisplaySize().y - 2);
        frame = new wxFrame(nullptr, wxID_ANY, "host", wxPoint(0, 0), wxSize(200, 100));
    }
    void TearDown() override {
        frame->Destroy();
        settle();
    }

    template <class T = wxWindow>
    static T* byId(wxWindow* parent, int id) {
        wxWindow* w = wxWindow::FindWindowById(id, parent);
        return dynamic_cast<T*>(w);
    }

    // Every descendant of a type, depth first.
    template <class T>
    static void collect(wxWindow* parent, std::vector<T*>& out) {
        for (wxWindow* child : parent->GetChildren()) {
            if (auto* t = dynamic_cast<T*>(child)) {
                out.push_back(t);
            }
            collect(child, out);
        }
    }

    // Left click in the middle of a window, through the X server.
    static void click(wxWindow* window) {
        mouseMove(window, wxPoint(window->GetClientSize().x / 2, window->GetClientSize().y / 2));
        mouseDown();
        mouseUp();
    }

    // Runs `during` once the dialog's modal loop runs; returns the modal result. A dialog still
    // open when `during` returns is ended with -1 so that a failed test cannot hang.
    static int runModal(wxDialog& dialog, std::function<void()> during) {
        afterModalStarts([&dialog, during] {
            waitUntilShown(&dialog);
            during();
            if (dialog.IsModal()) {
                dialog.EndModal(-1);
            }
        });
        return dialog.ShowModal();
    }

    wxFrame* frame = nullptr;
};

}  // namespace ovik::pcsign::gui_test
