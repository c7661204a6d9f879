#pragma once
// String, DWORD and binary values under registry keys of the current user (HKCU) and of the machine
// (HKLM). Windows keeps them in the registry; elsewhere each hive is a file (see registry.cpp of
// the platform). Key paths are written as on Windows, e.g. "SOFTWARE\\OVIK\\Penhold"; key and
// value names compare without regard to case.
//
// Every operation returns 0 on success or a Win32 error number (platform/win_error.h):
// kFileNotFound when the key or value is absent, kAccessDenied when the hive may not be written,
// kBadPathname for a malformed key path, kUnsupportedType when a value has another type.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ovik::pcsign::platform::registry {

enum class Hive {
    CurrentUser,
    LocalMachine,
    // The machine hive as 32-bit programs see it (WOW64 view), where 32-bit installers write;
    // the same as LocalMachine where the system has no such view.
    LocalMachine32,
};

// Creates the key (and its parents) or opens it when it exists, for writing.
std::uint32_t createKey(Hive hive, std::string_view keyPath);

std::uint32_t readString(Hive hive, std::string_view keyPath, std::string_view valueName,
                         std::string& value);
// Creates the key when absent.
std::uint32_t writeString(Hive hive, std::string_view keyPath, std::string_view valueName,
                          std::string_view value);

std::uint32_t readDword(Hive hive, std::string_view keyPath, std::string_view valueName,
                        std::uint32_t& value);
// Creates the key when absent.
std::uint32_t writeDword(Hive hive, std::string_view keyPath, std::string_view valueName,
                         std::uint32_t value);

// Raw bytes (REG_BINARY), zero bytes included.
std::uint32_t readBinary(Hive hive, std::string_view keyPath, std::string_view valueName,
                         std::string& bytes);
// Creates the key when absent.
std::uint32_t writeBinary(Hive hive, std::string_view keyPath, std::string_view valueName,
                          std::string_view bytes);

std::uint32_t deleteValue(Hive hive, std::string_view keyPath, std::string_view valueName);

// Names of the direct subkeys, in the order they were created.
std::uint32_t listSubkeys(Hive hive, std::string_view keyPath, std::vector<std::string>& names);

}  // namespace ovik::pcsign::platform::registry
