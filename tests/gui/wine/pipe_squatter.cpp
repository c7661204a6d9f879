// Another user's program that took scrivo's machine-wide pipe name first, as anyone signed in may:
//   pipe_squatter.exe NAME
// Creates \\.\pipe\NAME with many instances and the default security, prints "squatting", then one
// line "received N bytes" for every client that writes to it, until it is killed.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        return 2;
    }
    const std::wstring path = std::wstring(L"\\\\.\\pipe\\") + argv[1];
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    auto create = [&] {
        return ::CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX,
                                  PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                  PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0, nullptr);
    };
    HANDLE pipe = create();
    if (pipe == INVALID_HANDLE_VALUE) {
        std::printf("cannot create the pipe: %lu\n", ::GetLastError());
        return 1;
    }
    std::printf("squatting\n");
    for (;;) {
        if (::ConnectNamedPipe(pipe, nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED) {
            char buffer[65536];
            DWORD got = 0;
            if (::ReadFile(pipe, buffer, sizeof(buffer), &got, nullptr) ||
                ::GetLastError() == ERROR_MORE_DATA) {
                std::printf("received %lu bytes\n", got);
            }
        }
        // The next instance comes before this one goes: the name is never free.
        HANDLE next = create();
        ::DisconnectNamedPipe(pipe);
        ::CloseHandle(pipe);
        if (next == INVALID_HANDLE_VALUE) {
            return 1;
        }
        pipe = next;
    }
}
