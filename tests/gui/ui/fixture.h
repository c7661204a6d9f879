#pragma once
// A plain frame to host the widgets under test, placed away from the screen's corner.
#include <gtest/gtest.h>
#include <wx/uiaction.h>
#include <wx/wx.h>

#include "gui_harness.h"

namespace ovik::pcsign::gui_test {

class WidgetFrame : public ::testing::Test {
  protected:
    void SetUp() override {
        // Out of the way, so that no widget starts hovered.
        wxUIActionSimulator().MouseMove(wxGetDisplaySize().x - 2, wxGetDisplaySize().y - 2);
        frame = new wxFrame(nullptr, wxID_ANY, "widgets", wxPoint(40, 40), wxSize(600, 400));
        frame->SetBackgroundColour(wxColour(250, 250, 250));
        // A frame stretches a lone child over its client area; this keeps widgets at their size.
        new wxStaticText(frame, wxID_ANY, "", wxPoint(598, 398), wxSize(1, 1));
    }
    void TearDown() override {
        frame->Destroy();
        settle();
    }
    void show() {
        frame->Layout();
        frame->Show();
        frame->Raise();
        waitUntilShown(frame);
    }

    wxFrame* frame = nullptr;
};

}  // namespace ovik::pcsign::gui_test
