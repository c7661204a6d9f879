#include "platform/win32/version.h"

namespace ovik::pcsign::platform::win32 {

bool realWindowsVersion(RTL_OSVERSIONINFOW& info) {
    using RtlGetVersionFn = LONG(WINAPI*)(PRTL_OSVERSIONINFOW);
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) {
        return false;
    }
    auto fn = reinterpret_cast<RtlGetVersionFn>(
        reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
    info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    return fn && fn(&info) == 0;
}

}  // namespace ovik::pcsign::platform::win32
