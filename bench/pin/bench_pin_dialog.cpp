// What the PIN dialog adds to a card signature: from the click on the submit button of a
// LoginPINDialog to the end of its modal loop with the signature, against CardMgr::signHash with
// the same PIN on the same card, alternated in the same run. Target: at most 15 ms more (median).
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "card/card_mgr.h"
#include "config/file_logger.h"
#include "tests/support/cert_factory.h"
#include "tests/support/pcsc_peers.h"
#include "tests/support/temp_dir.h"
#include "ui/pin/login_pin_dialog.h"

namespace {

using namespace ovik::pcsign;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 40;
constexpr const char* kPin = "582039";

class BenchApp : public wxApp {
  public:
    bool OnInit() override { return true; }
};

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

CertPtr waitForCard(const std::string& der) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
        for (const auto& c : CardMgr::instance().getCertificates()) {
            if (c->der == der) {
                return c;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
}

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(BenchApp);

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    // Made before the process-wide card side, so that it goes only after that has logged its end.
    static const ovik::pcsign::testing::TempDir folder("bench_pin");
    const fs::path& dir = folder.path();
    ovik::pcsign::testing::CertSpec spec;
    spec.subject = {{"CN", "Alice Specimen (Authentication)"}, {"serialNumber", "11000000101"}};
    const auto cert = ovik::pcsign::testing::makeCert(spec);
    ovik::pcsign::testing::writeFile((dir / "a.pem").string(), cert.pem);
    ovik::pcsign::testing::writeFile((dir / "a.key").string(), cert.keyPem);
    std::ofstream(dir / "sim.conf")
        << "[slot]\nid = 1\nreader = " << ovik::pcsign::testing::PcscPeers::kReader0
        << "\ncert = a.pem\nkey = a.key\npin = " << kPin << "\n";
    setenv("SCRIVO_PKCS11_MODULE", SCRIVO_SIM_PKCS11_PATH, 1);
    setenv("SCRIVO_SIM_PKCS11_CONFIG", (dir / "sim.conf").c_str(), 1);
    setenv("SCRIVO_LOG_DIR", (dir / "log").c_str(), 1);
    setenv("SCRIVO_CONFIG_DIR", (dir / "config").c_str(), 1);

    // The logger before the card side: the PKCS#11 manager, a process-wide object, logs as it is
    // finalised at exit, so the logger must be made first to be destroyed after it.
    FileLogger::initialize();
    int status = 0;
    {
        ovik::pcsign::testing::PcscPeers peers;
        peers.start();
        CardMgr::instance().start();
        ovik::pcsign::testing::CardSim card(ovik::pcsign::testing::PcscPeers::kTestPort, "eid1");
        CertPtr certificate = waitForCard(cert.der);
        if (!certificate) {
            std::fprintf(stderr, "the card was not recognised\n");
            status = 2;
        } else if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
            std::fprintf(stderr, "no display\n");
            status = 2;
        } else {
            auto* frame =
                new wxFrame(nullptr, wxID_ANY, "bench", wxPoint(900, 900), wxSize(200, 100));
            frame->Show();
            const std::string hash(32, '\x42');
            const ByteView view(reinterpret_cast<const std::uint8_t*>(hash.data()), hash.size());
            std::vector<double> direct;
            std::vector<double> dialog;
            std::vector<double> busy;  // the click's own handler: going busy, starting the worker
            for (int round = 0; round < kRounds && status == 0; ++round) {
                auto t0 = Clock::now();
                const std::string signature = CardMgr::instance().signHash(certificate, view, kPin);
                direct.push_back(ms(Clock::now() - t0));

                LoginPINDialog pinDialog(frame, 0, hash, certificate, kPinContextLogin, "", false);
                pinDialog.GetPinCtrl()->SetValue(kPin);
                Clock::time_point clicked;
                wxTheApp->CallAfter([&] {
                    my_wxButton* submit = pinDialog.GetSubmitButton();
                    wxCommandEvent click(wxEVT_BUTTON, submit->GetId());
                    click.SetEventObject(submit);
                    clicked = Clock::now();
                    submit->GetEventHandler()->ProcessEvent(click);
                    busy.push_back(ms(Clock::now() - clicked));
                });
                const int result = pinDialog.ShowModal();
                const auto ended = Clock::now();
                if (result != wxID_OK || pinDialog.signature().empty() || signature.empty()) {
                    std::fprintf(stderr, "the dialog ended with %d\n", result);
                    status = 2;
                    break;
                }
                dialog.push_back(ms(ended - clicked));
            }
            frame->Destroy();
            wxTheApp->ProcessPendingEvents();
            if (status == 0) {
                const double d = median(direct);
                const double g = median(dialog);
                std::printf("PIN dialog, %d rounds (median):\n", kRounds);
                std::printf("  CardMgr::signHash           %8.2f ms\n", d);
                std::printf("  submit click -> ShowModal   %8.2f ms\n", g);
                std::printf("  of which the click handler  %8.2f ms\n", median(busy));
                std::printf("  added by the dialog         %8.2f ms (target <= 15 ms)\n", g - d);
                status = g - d <= 15.0 ? 0 : 1;
            }
            wxEntryCleanup();
        }
        CardMgr::instance().stop();
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    // The middleware stand-in frees its globals with the module's own exit handlers, which run
    // before the PKCS#11 manager's finalisation at exit; end without running them.
    std::fflush(stdout);
    std::_Exit(status);
}
