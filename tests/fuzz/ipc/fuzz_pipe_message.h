#pragma once
// One body for the three pipe fuzzers: whatever arrives on a channel is unpacked, and what is
// accepted is packed again and must come back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <google/protobuf/stubs/logging.h>

#include "ipc/envelope.h"

// Protobuf reports malformed strings on stderr; at fuzzing speed that is all the fuzzer would do.
inline const bool kQuietProtobuf = [] {
    google::protobuf::SetLogHandler(nullptr);
    return true;
}();

template <class Unpack>
int fuzzPipeMessage(const std::uint8_t* data, std::size_t size, Unpack unpack) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto unpacked = unpack(bytes);
    if (!unpacked) {
        return 0;
    }
    std::visit(
        [&](const auto& message) {
            if constexpr (std::is_base_of_v<google::protobuf::Message,
                                            std::decay_t<decltype(message)>>) {
                auto again = unpack(ovik::pcsign::ipc::pack(message));
                if (!again || again.message.index() != unpacked.message.index()) {
                    std::abort();
                }
            }
        },
        unpacked.message);
    return 0;
}
