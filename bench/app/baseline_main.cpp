// The baseline of bench_app: the least a tray program on this toolkit does before it can answer a
// pipe — the toolkit's start, a hidden frame with a tray icon, and a pipe that answers every
// message.
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/taskbar.h>

#include <thread>

#include "platform/pipe.h"

namespace {

class BaselineApp : public wxApp {
  public:
    bool OnInit() override {
        frame_ = new wxFrame(nullptr, wxID_ANY, "baseline");
        icon_ = new wxTaskBarIcon;
        server_ = ovik::pcsign::platform::createPipeServer("scrivoapp");
        if (!server_) {
            return false;
        }
        std::thread([server = server_.get()] {
            while (auto connection = server->accept()) {
                if (connection->read().status == ovik::pcsign::platform::PipeReadStatus::Ok) {
                    connection->write("");
                }
            }
        }).detach();
        return true;
    }
    int OnExit() override {
        delete icon_;
        return wxApp::OnExit();
    }

  private:
    wxFrame* frame_ = nullptr;
    wxTaskBarIcon* icon_ = nullptr;
    std::unique_ptr<ovik::pcsign::platform::PipeServer> server_;
};

}  // namespace

wxIMPLEMENT_APP(BaselineApp);
