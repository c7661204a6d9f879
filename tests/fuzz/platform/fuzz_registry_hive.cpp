// The per-user registry hive file, whatever it holds (a half-written file, another program's
// edits): reading never fails worse than "absent" or "other type", a value written is read back
// as written, and the write leaves every other value of the file as it was.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/registry.h"

namespace reg = ovik::pcsign::platform::registry;

namespace {

std::filesystem::path hiveFile;

constexpr reg::Hive kUser = reg::Hive::CurrentUser;
constexpr const char* kKey = "SOFTWARE\\OVIK\\Penhold";
constexpr const char* kOtherKey = "SOFTWARE\\OVIK\\scrivo";

struct Seen {
    std::uint32_t stringRc, dwordRc, binaryRc;
    std::string text, bytes;
    std::uint32_t dword = 0;
    bool operator==(const Seen&) const = default;
};

Seen look() {
    Seen s{};
    s.stringRc = reg::readString(kUser, kKey, "log_level", s.text);
    s.dwordRc = reg::readDword(kUser, kKey, "bEnable", s.dword);
    s.binaryRc = reg::readBinary(kUser, kKey, "sURL", s.bytes);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char dir[] = "/tmp/fuzz-registry-XXXXXX";
    if (!::mkdtemp(dir)) {
        std::abort();
    }
    ::setenv("SCRIVO_CONFIG_DIR", dir, 1);
    hiveFile = std::filesystem::path(dir) / "registry.ini";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::ofstream out(hiveFile, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const Seen before = look();
    const std::string written("quoted \"value\" \\ with\ttab", 25);
    if (reg::writeString(kUser, kOtherKey, "fuzzValue", written) == 0) {
        std::string back;
        if (reg::readString(kUser, kOtherKey, "fuzzValue", back) != 0 || back != written) {
            std::abort();
        }
    }
    if (!(look() == before)) {
        std::abort();
    }
    return 0;
}
