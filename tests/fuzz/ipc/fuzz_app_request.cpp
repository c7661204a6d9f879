/*
 * Runs the shared pipe-message fuzz body with bytes unpacked as an app request.
 */
#include "ipc/channels.h"
#include "tests/fuzz/ipc/fuzz_pipe_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzPipeMessage(
        data, size, [](std::string_view b) { return ovik::pcsign::ipc::unpackAppRequest(b); });
}
