#pragma once
// UTF-8 (our strings) <-> UTF-16 (the W functions of the Windows API), and the small RAII helpers
// every Win32 unit of the platform layer needs.
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace ovik::pcsign::platform::win32 {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);
// The UTF-8 form of text that must convert exactly (a path kept as UTF-8): empty with the reason
// in failure when the text is empty or is not valid UTF-16 (an unpaired surrogate).
std::optional<std::string> narrowStrict(std::wstring_view utf16, std::string* failure = nullptr);

// Owns a kernel handle (file, pipe, event, process, snapshot, mutex).
class UniqueHandle {
  public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& o) noexcept : h_(o.release()) {}
    UniqueHandle& operator=(UniqueHandle&& o) noexcept {
        if (this != &o) {
            reset(o.release());
        }
        return *this;
    }
    ~UniqueHandle() { reset(); }

    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    HANDLE release() {
        HANDLE h = h_;
        h_ = nullptr;
        return h;
    }
    void reset(HANDLE h = nullptr) {
        if (h_) {
            ::CloseHandle(h_);
        }
        h_ = (h == INVALID_HANDLE_VALUE) ? nullptr : h;
    }

  private:
    HANDLE h_ = nullptr;
};

// Owns memory that the system handed out with LocalAlloc (security descriptors, ACLs, SID texts).
struct LocalFreeDeleter {
    void operator()(void* p) const { ::LocalFree(p); }
};

}  // namespace ovik::pcsign::platform::win32
