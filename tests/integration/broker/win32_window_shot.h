#pragma once
// A window's picture as the screen shows it, written as a 24-bit BMP once the window has been drawn
// and stays the same (a box is shown before its text is painted).
#include <windows.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace ovik::pcsign::testsupport {

// The screen's pixels under the window, bottom-up BGR rows padded to 4 bytes; empty on failure.
inline std::vector<std::uint8_t> windowPixels(HWND window, int& width, int& height) {
    RECT r{};
    if (!::GetWindowRect(window, &r)) {
        return {};
    }
    width = r.right - r.left;
    height = r.bottom - r.top;
    if (width <= 0 || height <= 0) {
        return {};
    }
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    HBITMAP bitmap = ::CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    const bool copied = ::BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
    ::SelectObject(memory, old);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>((width * 3 + 3) / 4 * 4) * height);
    const bool read = copied && ::GetDIBits(memory, bitmap, 0, static_cast<UINT>(height),
                                            pixels.data(), &info, DIB_RGB_COLORS) == height;
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    return read ? pixels : std::vector<std::uint8_t>{};
}

// Waits (at most about five seconds) for two pictures of the window 100 ms apart to be the same
// and to hold more than one colour, then writes it to `path`. False when it never settled.
inline bool saveWindowShot(HWND window, const std::string& path) {
    std::vector<std::uint8_t> last;
    for (int i = 0; i < 50; ++i) {
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> now = windowPixels(window, width, height);
        bool drawn = false;
        for (std::size_t p = 3; !drawn && p + 2 < now.size(); p += 3) {
            drawn = now[p] != now[0] || now[p + 1] != now[1] || now[p + 2] != now[2];
        }
        if (drawn && now == last) {
            BITMAPINFOHEADER header{sizeof(BITMAPINFOHEADER),       width, height, 1, 24, BI_RGB,
                                    static_cast<DWORD>(now.size()), 0,     0,      0, 0};
            BITMAPFILEHEADER file{};
            file.bfType = 0x4D42;  // "BM"
            file.bfOffBits = sizeof(file) + sizeof(header);
            file.bfSize = file.bfOffBits + static_cast<DWORD>(now.size());
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(&file), sizeof(file));
            out.write(reinterpret_cast<const char*>(&header), sizeof(header));
            out.write(reinterpret_cast<const char*>(now.data()),
                      static_cast<std::streamsize>(now.size()));
            return static_cast<bool>(out);
        }
        last = std::move(now);
        ::Sleep(100);
    }
    return false;
}

}  // namespace ovik::pcsign::testsupport
