/*
 * Turns Message values into length-prefixed frames and back, with all integers little-endian.
 * encodeFrame writes a 4-byte body length and then the body: a 4-byte id, a 1-byte kind, a 1-byte
 * argument count, and for each argument a 1-byte type tag, a 4-byte size and the data.
 * FrameDecoder buffers stream bytes, reads the length prefix in next() and hands each complete
 * body to decodeBody. feed() first drops the bytes of messages already returned, so callers
 * alternate feed() and next() and offer again any bytes that feed() did not take.
 */
#include "broker/channel_format.h"

#include <algorithm>

namespace ovik::pcsign::broker {
namespace {

// Type tags on the wire; decodeBody fails on any other tag.
enum Type : std::uint8_t { kInteger = 1, kBytes = 2, kChannel = 3 };

void putU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}

void putU64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}

// Reads `width` bytes at `at` as little-endian by starting from the highest byte and shifting
// left: bytes 01 02 00 00 give 0x0201 (513). The caller must already have checked that the bytes
// are there.
std::uint64_t getLe(std::string_view s, std::size_t at, int width) {
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) {
        v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    }
    return v;
}

}  // namespace

const std::uint64_t* Message::integer(std::size_t i) const {
    return i < args.size() ? std::get_if<std::uint64_t>(&args[i]) : nullptr;
}

const std::string* Message::bytes(std::size_t i) const {
    return i < args.size() ? std::get_if<std::string>(&args[i]) : nullptr;
}

const ChannelArg* Message::channel(std::size_t i) const {
    return i < args.size() ? std::get_if<ChannelArg>(&args[i]) : nullptr;
}

std::size_t Message::channelCount() const {
    std::size_t n = 0;
    for (const auto& a : args) {
        n += std::holds_alternative<ChannelArg>(a) ? 1 : 0;
    }
    return n;
}

std::string encodeFrame(const Message& message) {
    // The count goes out as a single byte, and the limit of 16 keeps it in range.
    if (message.args.size() > kMaxArguments) {
        return {};
    }
    std::string body;
    putU32(body, message.id);
    body += static_cast<char>(message.kind);
    body += static_cast<char>(message.args.size());
    for (const auto& arg : message.args) {
        if (const auto* n = std::get_if<std::uint64_t>(&arg)) {
            body += static_cast<char>(kInteger);
            putU32(body, 8);
            putU64(body, *n);
        } else if (const auto* s = std::get_if<std::string>(&arg)) {
            // Checked before the size is cast to 32 bits, so the size field cannot wrap.
            if (s->size() > kMaxFrameBody) {
                return {};
            }
            body += static_cast<char>(kBytes);
            putU32(body, static_cast<std::uint32_t>(s->size()));
            body += *s;
        } else {
            body += static_cast<char>(kChannel);
            putU32(body, 8);
            putU64(body, std::get<ChannelArg>(arg).value);
        }
        // Checked after each argument, so the body never exceeds kMaxFrameBody and the 32-bit
        // length prefix below always holds its size.
        if (body.size() > kMaxFrameBody) {
            return {};
        }
    }
    std::string frame;
    frame.reserve(kFrameHeader + body.size());
    putU32(frame, static_cast<std::uint32_t>(body.size()));
    frame += body;
    return frame;
}

bool decodeBody(std::string_view body, Message& out) {
    // Six bytes is the fixed part: the id, the kind and the argument count.
    if (body.size() < 6) {
        return false;
    }
    // Cleared first so that no arguments of an earlier message remain; on a false return `out` may
    // hold a partial message.
    out = Message{};
    out.id = static_cast<std::uint32_t>(getLe(body, 0, 4));
    auto kind = static_cast<unsigned char>(body[4]);
    // Only kinds 0 and 1 exist.
    if (kind > static_cast<unsigned char>(Kind::Reply)) {
        return false;
    }
    out.kind = static_cast<Kind>(kind);
    std::size_t count = static_cast<unsigned char>(body[5]);
    if (count > kMaxArguments) {
        return false;
    }
    std::size_t at = 6;
    for (std::size_t i = 0; i < count; ++i) {
        // `at` never passes body.size(), because each size is checked against what remains, so
        // this subtraction cannot wrap; the five bytes are the type tag and the size field.
        if (body.size() - at < 5) {
            return false;
        }
        auto type = static_cast<unsigned char>(body[at]);
        std::uint64_t size = getLe(body, at + 1, 4);
        at += 5;
        if (size > body.size() - at) {
            return false;
        }
        switch (type) {
            case kInteger:
            case kChannel:
                // Integers and channels are always exactly 8 bytes, as encodeFrame writes them.
                if (size != 8) {
                    return false;
                }
                if (type == kInteger) {
                    out.args.emplace_back(getLe(body, at, 8));
                } else {
                    out.args.emplace_back(ChannelArg{getLe(body, at, 8)});
                }
                break;
            case kBytes:
                out.args.emplace_back(std::string(body.substr(at, static_cast<std::size_t>(size))));
                break;
            default:
                return false;
        }
        at += static_cast<std::size_t>(size);
    }
    // Trailing bytes would mean sender and receiver disagree on the layout.
    return at == body.size();
}

std::size_t FrameDecoder::room() const {
    // The buffer is bounded by kMaxFrame, so this never goes below zero; a malformed decoder takes
    // nothing more.
    return malformed_ ? 0 : kMaxFrame - pending();
}

std::size_t FrameDecoder::feed(std::string_view bytes) {
    if (malformed_) {
        return 0;
    }
    if (start_ > 0) {
        // The returned messages' bytes go before new ones come, so the buffer never grows past
        // one frame, whatever the peer leaves pending.
        buffer_.erase(0, start_);
        start_ = 0;
    }
    if (buffer_.capacity() < kMaxFrame) {
        // Reserved once for a whole frame, so later appends do not reallocate.
        buffer_.reserve(kMaxFrame);
    }
    // After the erase, buffer_.size() equals pending(), so this matches room(); for example, 100
    // pending bytes leave 65440 (65540 − 100).
    const std::size_t taken = std::min(bytes.size(), kMaxFrame - buffer_.size());
    buffer_.append(bytes.substr(0, taken));
    return taken;
}

FrameDecoder::Result FrameDecoder::next() {
    Result r;
    if (malformed_) {
        r.outcome = Outcome::Malformed;
        return r;
    }
    std::string_view avail(buffer_.data() + start_, buffer_.size() - start_);
    if (avail.size() < kFrameHeader) {
        return r;
    }
    std::uint64_t length = getLe(avail, 0, 4);
    // Rejected before waiting for the body, so a garbage length never makes the decoder wait for
    // bytes it could not hold.
    if (length > kMaxFrameBody) {
        malformed_ = true;
        r.outcome = Outcome::Malformed;
        return r;
    }
    // Not enough bytes yet, so the result is NeedMore and start_ is unchanged, and the same header
    // is read again next time. A full kMaxFrame always holds a complete frame, so room() is
    // nonzero whenever this branch is reached.
    if (avail.size() - kFrameHeader < length) {
        return r;
    }
    if (!decodeBody(avail.substr(kFrameHeader, static_cast<std::size_t>(length)), r.message)) {
        malformed_ = true;
        r.outcome = Outcome::Malformed;
        // The partial message left by decodeBody is not passed on.
        r.message = Message{};
        return r;
    }
    // The consumed bytes stay in buffer_ until the next feed() erases them.
    start_ += kFrameHeader + static_cast<std::size_t>(length);
    r.outcome = Outcome::Message;
    return r;
}

}  // namespace ovik::pcsign::broker
