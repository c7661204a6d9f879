// The virtual reader's reply as the client decodes it: any bytes end in success or in one of the
// client's two exceptions, never in a crash or another exception.
#include <cstdint>
#include <cstdio>
#include <string_view>

#include <google/protobuf/stubs/logging.h>

#include "core/errors.h"
#include "vcard/vreader_client.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every rejected reply is also written to the debugger output, which here is standard output;
    // protobuf reports malformed strings on stderr. At fuzzing speed that is all it would do.
    std::freopen("/dev/null", "w", stdout);
    google::protobuf::SetLogHandler(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ovik::pcsign;
    try {
        checkVirtualCardReply(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const NoAvailableSlotsException&) {
    } catch (const InternalErrorException&) {
    }
    return 0;
}
