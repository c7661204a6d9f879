/*
 * Reads and writes string, DWORD and binary values in the Windows registry and lists subkeys,
 * using the same path rules and error codes as the file-backed registry. Each public call checks
 * the key path first, then opens the key through root and view, which pick the hive and the 32-bit
 * view. Each returns the Windows status as an unsigned number. Reads go through readRaw, which
 * insists on the value's type and reads its size before its bytes. Writes go through writeRaw,
 * which creates a missing key first.
 */
#include "platform/registry.h"

#include <cstring>
#include <cwchar>
#include <vector>

#include "platform/win32/wide.h"
#include "platform/win_error.h"

namespace ovik::pcsign::platform::registry {
namespace {

// Owns one open key and closes it when it goes out of scope; out() hands the opening call the slot
// to fill.
class UniqueKey {
  public:
    UniqueKey() = default;
    ~UniqueKey() {
        if (h_) {
            ::RegCloseKey(h_);
        }
    }
    UniqueKey(const UniqueKey&) = delete;
    UniqueKey& operator=(const UniqueKey&) = delete;
    HKEY* out() { return &h_; }
    HKEY get() const { return h_; }

  private:
    HKEY h_ = nullptr;
};

// The same key paths as the file-backed registry accepts: names separated by single
// backslashes, none empty.
bool validKeyPath(std::string_view key) {
    if (key.empty() || key.front() == '\\' || key.back() == '\\') {
        return false;
    }
    return key.find("\\\\") == std::string_view::npos;
}

HKEY root(Hive hive) {
    // Both LocalMachine hives map to HKEY_LOCAL_MACHINE; they differ only through view.
    return hive == Hive::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

REGSAM view(Hive hive) {
    return hive == Hive::LocalMachine32 ? KEY_WOW64_32KEY : 0;
}

LSTATUS openKey(Hive hive, std::string_view key, REGSAM access, UniqueKey& out) {
    return ::RegOpenKeyExW(root(hive), win32::widen(key).c_str(), 0, access | view(hive),
                           out.out());
}

LSTATUS createKeyFor(Hive hive, std::string_view key, UniqueKey& out) {
    return ::RegCreateKeyExW(root(hive), win32::widen(key).c_str(), 0, nullptr,
                             REG_OPTION_NON_VOLATILE, KEY_WRITE | view(hive), nullptr, out.out(),
                             nullptr);
}

// Reads a value of the expected type into bytes.
std::uint32_t readRaw(Hive hive, std::string_view key, std::string_view name, DWORD wantedType,
                      std::vector<BYTE>& bytes) {
    if (!validKeyPath(key)) {
        return winerr::kBadPathname;
    }
    UniqueKey k;
    if (LSTATUS rc = openKey(hive, key, KEY_QUERY_VALUE, k); rc != ERROR_SUCCESS) {
        return static_cast<std::uint32_t>(rc);
    }
    std::wstring wname = win32::widen(name);
    // The size read first can be outdated by the time the data is read; after three tries
    // ERROR_MORE_DATA reaches the caller.
    for (int attempt = 0; attempt < 3; ++attempt) {
        DWORD type = 0;
        DWORD size = 0;
        LSTATUS rc = ::RegQueryValueExW(k.get(), wname.c_str(), nullptr, &type, nullptr, &size);
        if (rc != ERROR_SUCCESS) {
            return static_cast<std::uint32_t>(rc);
        }
        // A value of another type is refused before its data is read, so a DWORD is never read as
        // a string.
        if (type != wantedType) {
            return winerr::kUnsupportedType;
        }
        bytes.assign(size, 0);
        rc = ::RegQueryValueExW(k.get(), wname.c_str(), nullptr, &type, bytes.data(), &size);
        if (rc == ERROR_MORE_DATA) {
            continue;  // the value grew in between
        }
        if (rc != ERROR_SUCCESS) {
            return static_cast<std::uint32_t>(rc);
        }
        // The second query may return fewer bytes than the first announced.
        bytes.resize(size);
        return winerr::kSuccess;
    }
    return ERROR_MORE_DATA;
}

std::uint32_t writeRaw(Hive hive, std::string_view key, std::string_view name, DWORD type,
                       const BYTE* data, DWORD size) {
    if (!validKeyPath(key)) {
        return winerr::kBadPathname;
    }
    UniqueKey k;
    if (LSTATUS rc = createKeyFor(hive, key, k); rc != ERROR_SUCCESS) {
        return static_cast<std::uint32_t>(rc);
    }
    return static_cast<std::uint32_t>(
        ::RegSetValueExW(k.get(), win32::widen(name).c_str(), 0, type, data, size));
}

}  // namespace

std::uint32_t createKey(Hive hive, std::string_view keyPath) {
    if (!validKeyPath(keyPath)) {
        return winerr::kBadPathname;
    }
    UniqueKey k;
    // The key handle is closed again at once, since only the creation matters; RegCreateKeyExW
    // also opens an existing key, so an existing key counts as success.
    return static_cast<std::uint32_t>(createKeyFor(hive, keyPath, k));
}

std::uint32_t readString(Hive hive, std::string_view keyPath, std::string_view valueName,
                         std::string& value) {
    std::vector<BYTE> bytes;
    if (auto err = readRaw(hive, keyPath, valueName, REG_SZ, bytes); err != winerr::kSuccess) {
        return err;
    }
    // An odd byte count loses its last byte in this division.
    std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()),
                      bytes.size() / sizeof(wchar_t));
    // Stored with or without its terminating zero; the string ends at the first one.
    text.resize(::wcsnlen(text.data(), text.size()));
    value = win32::narrow(text);
    return winerr::kSuccess;
}

std::uint32_t writeString(Hive hive, std::string_view keyPath, std::string_view valueName,
                          std::string_view value) {
    // Text after an embedded zero is dropped, since a reader stops at the first zero anyway; "ab"
    // goes out as (2 + 1) * 2 = 6 bytes.
    std::wstring text = win32::widen(value.substr(0, value.find('\0')));
    // REG_SZ with its terminating zero.
    return writeRaw(hive, keyPath, valueName, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                    static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

std::uint32_t readDword(Hive hive, std::string_view keyPath, std::string_view valueName,
                        std::uint32_t& value) {
    std::vector<BYTE> bytes;
    if (auto err = readRaw(hive, keyPath, valueName, REG_DWORD, bytes); err != winerr::kSuccess) {
        return err;
    }
    // REG_DWORD data of any length other than four bytes is reported as invalid instead of being
    // padded or cut.
    if (bytes.size() != sizeof(DWORD)) {
        return winerr::kInvalidData;
    }
    DWORD v = 0;
    std::memcpy(&v, bytes.data(), sizeof v);
    value = v;
    return winerr::kSuccess;
}

std::uint32_t writeDword(Hive hive, std::string_view keyPath, std::string_view valueName,
                         std::uint32_t value) {
    DWORD v = value;
    return writeRaw(hive, keyPath, valueName, REG_DWORD, reinterpret_cast<const BYTE*>(&v),
                    sizeof v);
}

std::uint32_t deleteValue(Hive hive, std::string_view keyPath, std::string_view valueName) {
    if (!validKeyPath(keyPath)) {
        return winerr::kBadPathname;
    }
    UniqueKey k;
    // The key is opened, not created, so deleting from a missing key returns the open's error.
    if (LSTATUS rc = openKey(hive, keyPath, KEY_SET_VALUE, k); rc != ERROR_SUCCESS) {
        return static_cast<std::uint32_t>(rc);
    }
    return static_cast<std::uint32_t>(::RegDeleteValueW(k.get(), win32::widen(valueName).c_str()));
}

std::uint32_t listSubkeys(Hive hive, std::string_view keyPath, std::vector<std::string>& names) {
    if (!validKeyPath(keyPath)) {
        return winerr::kBadPathname;
    }
    UniqueKey k;
    if (LSTATUS rc = openKey(hive, keyPath, KEY_ENUMERATE_SUB_KEYS, k); rc != ERROR_SUCCESS) {
        return static_cast<std::uint32_t>(rc);
    }
    // names is cleared only once the key is open, so a failed open leaves it as it was; an error
    // during enumeration leaves the names read so far.
    names.clear();
    // Windows hands subkeys out in its own (alphabetical) order, not in creation order.
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];  // the longest key name the registry allows is 255 characters
        DWORD len = 256;
        LSTATUS rc = ::RegEnumKeyExW(k.get(), i, name, &len, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) {
            return winerr::kSuccess;
        }
        if (rc != ERROR_SUCCESS) {
            return static_cast<std::uint32_t>(rc);
        }
        names.push_back(win32::narrow(std::wstring_view(name, len)));
    }
}

std::uint32_t readBinary(Hive hive, std::string_view keyPath, std::string_view valueName,
                         std::string& bytes) {
    std::vector<BYTE> raw;
    if (auto err = readRaw(hive, keyPath, valueName, REG_BINARY, raw); err != winerr::kSuccess) {
        return err;
    }
    bytes.assign(raw.begin(), raw.end());
    return winerr::kSuccess;
}

std::uint32_t writeBinary(Hive hive, std::string_view keyPath, std::string_view valueName,
                          std::string_view bytes) {
    // An empty view may hold a null pointer; the empty value gets a real one all the same.
    static const BYTE kNone = 0;
    const BYTE* data = bytes.empty() ? &kNone : reinterpret_cast<const BYTE*>(bytes.data());
    return writeRaw(hive, keyPath, valueName, REG_BINARY, data, static_cast<DWORD>(bytes.size()));
}

}  // namespace ovik::pcsign::platform::registry
