// The public versions file: any bytes give an update status or "Couldn't parse the server
// response", never a crash. The first byte picks the running program and OS versions.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/errors.h"
#include "backend/update_check.h"

using namespace ovik::pcsign;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    static const char* programs[] = {"1.1.29.826", "0", "2.0", "1.1.29.826-rc1"};
    static const char* systems[] = {"10.0", "6.1", "6.18", "11"};
    std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        evaluateVersionsFile(body, programs[data[0] % 4], systems[(data[0] / 4) % 4],
                             (data[0] / 16) % 2 ? "fr" : "en");
    } catch (const ServerException& e) {
        if (e.detailCode() != 16) {
            __builtin_trap();
        }
    }
    return 0;
}
