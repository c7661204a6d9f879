// A parent process for the broker that does nothing until it is killed. Given a channel name, it
// first opens that channel as the plug-in does, so that the broker serves it as its plug-in.
#include <windows.h>

#include <string>

int main(int argc, char** argv) {
    HANDLE channel = INVALID_HANDLE_VALUE;
    if (argc > 1) {
        const std::string name = std::string("\\\\.\\pipe\\") + argv[1];
        const std::wstring wide(name.begin(), name.end());
        // The broker creates the channel after it started; a minute covers a loaded machine.
        for (int i = 0; i < 6000 && channel == INVALID_HANDLE_VALUE; ++i) {
            channel = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
            if (channel == INVALID_HANDLE_VALUE) {
                ::Sleep(10);
            }
        }
        if (channel == INVALID_HANDLE_VALUE) {
            return 2;
        }
    }
    ::Sleep(INFINITE);
    return 0;
}
