// The broker channel's decoder on bytes from the plug-in, fed in pieces whose sizes the input
// also chooses; every message it returns must encode back to the bytes it came from, and it never
// holds more than one frame.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "broker/channel_format.h"

using namespace ovik::pcsign::broker;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte sets the piece size, so splits inside headers and arguments are explored.
    std::size_t piece = data[0] % 64 + 1;
    std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
    FrameDecoder decoder;
    std::string consumed;
    for (std::size_t at = 0; at < stream.size();) {
        const std::size_t taken = decoder.feed(stream.substr(at, piece));
        at += taken;
        bool any = false;
        for (;;) {
            FrameDecoder::Result r = decoder.next();
            if (r.outcome != FrameDecoder::Outcome::Message) {
                break;
            }
            any = true;
            consumed += encodeFrame(r.message);
        }
        // The decoder holds one frame at most, and refuses bytes only while it holds a whole one.
        if (decoder.pending() > FrameDecoder::kMaxFrame ||
            decoder.capacity() > FrameDecoder::kMaxFrame) {
            std::abort();
        }
        if (taken == 0 && !any) {
            if (!decoder.malformed()) {
                std::abort();
            }
            break;
        }
    }
    if (stream.substr(0, consumed.size()) != consumed) {
        std::abort();
    }
    return 0;
}
