// A PDF viewer as some are: it keeps the document open without sharing its deletion for as long
// as it shows it.
//   hold_file.exe FILE COPY RELEASE
// Opens FILE (read sharing only), copies it to COPY, writes FILE's path to COPY.path, and keeps
// FILE open until the file RELEASE exists (at most ten minutes); then writes COPY.released.
#include <windows.h>

#include <string>
#include <vector>

namespace {

bool writeAll(const wchar_t* path, const void* data, DWORD size) {
    HANDLE out = ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    const bool ok = ::WriteFile(out, data, size, &written, nullptr) && written == size;
    ::CloseHandle(out);
    return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        return 2;
    }
    HANDLE file =
        ::CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 1;
    }
    std::vector<char> content;
    char buffer[65536];
    DWORD got = 0;
    while (::ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
        content.insert(content.end(), buffer, buffer + got);
    }
    const std::wstring pathFile = std::wstring(argv[2]) + L".path";
    const std::wstring name = argv[1];
    if (!writeAll(pathFile.c_str(), name.data(),
                  static_cast<DWORD>(name.size() * sizeof(wchar_t))) ||
        !writeAll(argv[2], content.data(), static_cast<DWORD>(content.size()))) {
        return 1;
    }
    for (int i = 0; i < 6000 && ::GetFileAttributesW(argv[3]) == INVALID_FILE_ATTRIBUTES; ++i) {
        ::Sleep(100);
    }
    ::CloseHandle(file);
    const std::wstring released = std::wstring(argv[2]) + L".released";
    return writeAll(released.c_str(), "", 0) ? 0 : 1;
}
