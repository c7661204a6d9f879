// Stands in for scrivo in the watchdog tests: notes each start (process id, the path it was
// started as, its working folder) in starts.log of its working folder, then idles until killed.
#include <cstdio>
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

int main(int argc, char** argv) {
    std::string line = std::to_string(getpid()) + "|" + (argc > 0 ? argv[0] : "") + "|" +
                       std::filesystem::current_path().string() + "|" + std::to_string(argc) + "\n";
    if (FILE* f = std::fopen("starts.log", "ab")) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
    }
    for (;;) {
#ifdef _WIN32
        ::Sleep(INFINITE);
#else
        ::pause();
#endif
    }
}
