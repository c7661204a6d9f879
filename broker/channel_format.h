#pragma once
// The broker channel's wire format: framed messages, each a message id, a kind (request or reply)
// and a list of typed arguments. See README.md in this folder for the exact layout.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ovik::pcsign::broker {

// Largest frame body; a longer length field is taken as garbage, not waited for.
inline constexpr std::size_t kMaxFrameBody = 65536;
inline constexpr std::size_t kFrameHeader = 4;
inline constexpr std::size_t kMaxArguments = 16;

enum class Kind : std::uint8_t { Request = 0, Reply = 1 };

// A channel handed over with a message. On Windows `value` is a handle valid in the receiving
// process; on Linux the descriptor itself travels beside the frame and `value` is 0 on the wire.
struct ChannelArg {
    std::uint64_t value = 0;
    bool operator==(const ChannelArg&) const = default;
};

using Argument = std::variant<std::uint64_t, std::string, ChannelArg>;

struct Message {
    std::uint32_t id = 0;
    Kind kind = Kind::Request;
    std::vector<Argument> args;

    // Typed access; null when the argument is missing or of another type.
    const std::uint64_t* integer(std::size_t i) const;
    const std::string* bytes(std::size_t i) const;
    const ChannelArg* channel(std::size_t i) const;
    std::size_t channelCount() const;
};

// The whole frame (length prefix included). Empty when the message cannot be framed (too many
// arguments or a body over kMaxFrameBody).
std::string encodeFrame(const Message& message);

// Reassembles frames from a byte stream that may arrive in pieces of any size. Once it has seen
// a malformed frame it stays malformed: the stream has lost its framing.
//
// It never holds more than one whole frame: the bytes of a returned message are dropped before
// anything new is taken in, and it takes in no more than room() bytes at a time. A peer that
// keeps the next frame incomplete therefore costs at most kMaxFrame bytes, however long it goes
// on.
class FrameDecoder {
  public:
    static constexpr std::size_t kMaxFrame = kFrameHeader + kMaxFrameBody;

    enum class Outcome { Message, NeedMore, Malformed };
    struct Result {
        Outcome outcome = Outcome::NeedMore;
        Message message;
    };

    // Takes in at most room() of the bytes and returns how many it took; the caller offers the
    // rest again after next() has returned the message that fills the room.
    std::size_t feed(std::string_view bytes);
    // How many bytes the next feed() takes in. Never 0 while next() answers NeedMore.
    std::size_t room() const;
    // The next complete message, if the buffered bytes hold one.
    Result next();
    bool malformed() const { return malformed_; }
    // Bytes received but not yet part of a returned message.
    std::size_t pending() const { return buffer_.size() - start_; }
    // Memory the buffer holds (for the bound above).
    std::size_t capacity() const { return buffer_.capacity(); }

  private:
    std::string buffer_;
    std::size_t start_ = 0;
    bool malformed_ = false;
};

// Decodes one frame body (without its length prefix); false when it is not well formed.
bool decodeBody(std::string_view body, Message& out);

}  // namespace ovik::pcsign::broker
