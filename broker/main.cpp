// scrivoBroker --ipc=CHANNEL --proc=PARENT-PID
#include <string>

#include "broker/broker.h"

#ifdef _WIN32
#include <windows.h>

// The one export of PenholdClient.dll the broker uses: the reply's status code, 3 when scrivo
// cannot be reached.
extern "C" int ovik_retrieve_sign_cert(std::uint64_t hwnd);

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // The options are looked for in the whole line as the system hands it over.
    const wchar_t* wide = ::GetCommandLineW();
    std::string line;
    int size = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size > 1) {
        line.resize(static_cast<std::size_t>(size));
        ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, line.data(), size, nullptr, nullptr);
        line.pop_back();
    }
#else
#include "client/scrivo_client.h"

int main(int argc, char** argv) {
    std::string line;
    for (int i = 0; i < argc; ++i) {
        line += (i ? " " : "") + std::string(argv[i]);
    }
#endif
    ovik::pcsign::broker::BrokerServices services;
    services.retrieve = [](std::uint64_t window) { return ovik_retrieve_sign_cert(window); };
    services.showBox = ovik::pcsign::broker::showMessageBox;
    return ovik::pcsign::broker::runBroker(line, services);
}
