/*
 * Checks the broker's frame format and its streaming decoder. A frame is a 4-byte little-endian
 * body length, then a body made of a 6-byte header (id, kind, argument count) and typed arguments,
 * each a type byte, a 4-byte length and the data. encodeFrame builds whole frames. FrameDecoder
 * takes bytes through feed, which accepts no more than fits one frame, and hands out results
 * through next, which reports a message, a need for more bytes or a malformed stream. The tests
 * cover byte layout, arbitrary splits of the stream, buffer bounds, size limits and behaviour
 * after a bad frame.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "broker/channel_format.h"

using namespace ovik::pcsign::broker;

namespace {

// Writes v as 4 bytes, least significant first; 6 gives 06 00 00 00.
std::string le32(std::uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) {
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    return s;
}

// A frame around a hand-made body.
std::string frameOf(const std::string& body) {
    return le32(static_cast<std::uint32_t>(body.size())) + body;
}

// Body header: a 4-byte id, one kind byte (0 request, 1 reply) and one argument-count byte.
std::string header(std::uint32_t id, std::uint8_t kind, std::uint8_t argc) {
    return le32(id) + static_cast<char>(kind) + static_cast<char>(argc);
}

// Type 1 is an integer, type 2 bytes and type 3 a channel. Integers and channels take 8
// little-endian bytes, so 0x1234 is stored as 34 12 followed by six zeros.
TEST(BrokerFormat, FramesCarryLengthIdKindAndTypedLittleEndianArguments) {
    Message m{6, Kind::Request, {std::uint64_t{0x0102030405060708}, std::string("hi")}};
    std::string expected =
        frameOf(header(6, 0, 2) + "\x01" + le32(8) +
                std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8) + "\x02" + le32(2) + "hi");
    EXPECT_EQ(encodeFrame(m), expected);
    Message reply{3, Kind::Reply, {ChannelArg{0x1234}}};
    EXPECT_EQ(encodeFrame(reply),
              frameOf(header(3, 1, 1) + "\x03" + le32(8) + std::string("\x34\x12\0\0\0\0\0\0", 8)));
}

TEST(BrokerFormat, MessagesSurviveAnySplitOfTheStream) {
    std::vector<Message> sent = {
        {3, Kind::Request, {}},
        {6, Kind::Request, {std::uint64_t{42}, std::string("")}},
        {6, Kind::Reply, {std::string("OK button was selected.")}},
        {3, Kind::Reply, {ChannelArg{7}}},
        {0xFFFFFFFF, Kind::Request, {std::string(60000, 'z'), std::uint64_t{~0ull}}},
    };
    std::string stream;
    for (const auto& m : sent) {
        stream += encodeFrame(m);
    }
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4096}, stream.size()}) {
        FrameDecoder decoder;
        std::vector<Message> got;
        // Each pass offers the next piece and then drains every complete message; the offset moves
        // on only by what feed actually took.
        for (std::size_t at = 0; at < stream.size();) {
            const std::size_t taken = decoder.feed(std::string_view(stream).substr(at, piece));
            at += taken;
            std::size_t before = got.size();
            for (auto r = decoder.next(); r.outcome == FrameDecoder::Outcome::Message;
                 r = decoder.next()) {
                got.push_back(r.message);
            }
            // Guards against an endless loop: every pass must take bytes or yield a message.
            ASSERT_TRUE(taken > 0 || got.size() > before) << "the decoder took nothing";
        }
        ASSERT_EQ(got.size(), sent.size()) << "pieces of " << piece;
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(got[i].id, sent[i].id);
            EXPECT_EQ(got[i].kind, sent[i].kind);
            EXPECT_EQ(got[i].args, sent[i].args);
        }
        EXPECT_EQ(decoder.pending(), 0u);
        EXPECT_EQ(decoder.next().outcome, FrameDecoder::Outcome::NeedMore);
    }
}

// A plug-in that always sends the next frame's first byte along with a frame: the decoder must
// still hold no more than one frame, however long it goes on.
TEST(BrokerFormat, AFrameLeftPendingDoesNotMakeTheBufferGrow) {
    const std::string frame = encodeFrame({6, Kind::Request, {std::string(60000, 'p')}});
    ASSERT_FALSE(frame.empty());
    FrameDecoder decoder;
    ASSERT_EQ(decoder.feed(frame.substr(0, 1)), 1u);
    std::size_t largest = 0;
    // Pieces are capped by room, so feed is never offered more than the buffer can hold.
    for (int i = 0; i < 200; ++i) {
        // The rest of this frame and the first byte of the next, in pieces as a pipe delivers.
        const std::string chunk = frame.substr(1) + frame.substr(0, 1);
        for (std::size_t at = 0; at < chunk.size();) {
            const std::size_t taken = decoder.feed(
                std::string_view(chunk).substr(at, std::min<std::size_t>(4096, decoder.room())));
            ASSERT_GT(taken, 0u);
            at += taken;
            auto r = decoder.next();
            if (r.outcome == FrameDecoder::Outcome::Message) {
                ASSERT_EQ(r.message.bytes(0)->size(), 60000u);
            } else {
                ASSERT_EQ(r.outcome, FrameDecoder::Outcome::NeedMore);
            }
            largest = std::max(largest, decoder.capacity());
        }
        ASSERT_EQ(decoder.pending(), 1u);
    }
    EXPECT_LE(largest, FrameDecoder::kMaxFrame);
    EXPECT_GE(largest, frame.size());  // the capacity read is the buffer's, not a constant
}

TEST(BrokerFormat, TheDecoderTakesNoMoreThanOneFrame) {
    // The argument's 5 bytes of type and length plus the 6-byte header make the body exactly
    // kMaxFrameBody, the largest allowed.
    const std::string largest =
        encodeFrame({6, Kind::Request, {std::string(kMaxFrameBody - 6 - 5, 'x')}});
    ASSERT_EQ(largest.size(), FrameDecoder::kMaxFrame);
    const std::string two = largest + encodeFrame({3, Kind::Request, {}});
    FrameDecoder decoder;
    // Offered both frames at once it takes the first only, and the rest once that is returned.
    EXPECT_EQ(decoder.feed(two), FrameDecoder::kMaxFrame);
    EXPECT_EQ(decoder.room(), 0u);
    EXPECT_EQ(decoder.feed("more"), 0u);
    EXPECT_EQ(decoder.next().outcome, FrameDecoder::Outcome::Message);
    EXPECT_EQ(decoder.next().outcome, FrameDecoder::Outcome::NeedMore);
    EXPECT_EQ(decoder.feed(std::string_view(two).substr(FrameDecoder::kMaxFrame)),
              two.size() - FrameDecoder::kMaxFrame);
    auto r = decoder.next();
    ASSERT_EQ(r.outcome, FrameDecoder::Outcome::Message);
    EXPECT_EQ(r.message.id, 3u);
    EXPECT_LE(decoder.capacity(), FrameDecoder::kMaxFrame);
}

TEST(BrokerFormat, WhatCannotBeFramedIsNotSent) {
    // A body over the limit and 17 arguments make encodeFrame return an empty text instead of a
    // frame.
    EXPECT_TRUE(encodeFrame({6, Kind::Request, {std::string(kMaxFrameBody, 'x')}}).empty());
    EXPECT_TRUE(
        encodeFrame({6, Kind::Request, std::vector<Argument>(17, std::uint64_t{1})}).empty());
    std::string largest(kMaxFrameBody - 6 - 5, 'x');
    EXPECT_EQ(encodeFrame({6, Kind::Request, {largest}}).size(), kFrameHeader + kMaxFrameBody);
}

TEST(BrokerFormat, MalformedFramesStopTheStreamForGood) {
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"length over the limit", le32(kMaxFrameBody + 1)},
        {"body shorter than a header", frameOf("\x06\0\0\0\0")},
        {"unknown kind", frameOf(header(6, 2, 0))},
        {"too many arguments", frameOf(header(6, 0, 17))},
        {"argument count beyond the body", frameOf(header(6, 0, 1))},
        {"unknown argument type", frameOf(header(6, 0, 1) + "\x09" + le32(0))},
        {"integer of 4 bytes", frameOf(header(6, 0, 1) + "\x01" + le32(4) + "abcd")},
        {"channel of 0 bytes", frameOf(header(3, 1, 1) + "\x03" + le32(0))},
        {"bytes longer than the body", frameOf(header(6, 0, 1) + "\x02" + le32(100) + "ab")},
        {"size near 4 GiB", frameOf(header(6, 0, 1) + "\x02" + le32(0xFFFFFFFF) + "ab")},
        {"trailing bytes", frameOf(header(3, 0, 0) + "x")},
    };
    // Each case is malformed on its own: a length above kMaxFrameBody, a body under the 6 header
    // bytes, kind 2, 17 arguments, a count larger than the body holds, type 9, an integer or
    // channel whose length is not 8, data running past the body, and bytes left after the last
    // argument.
    for (const auto& c : cases) {
        FrameDecoder decoder;
        decoder.feed(c.bytes);
        EXPECT_EQ(decoder.next().outcome, FrameDecoder::Outcome::Malformed) << c.what;
        // A good frame after garbage is not trusted: the framing is lost.
        decoder.feed(encodeFrame({3, Kind::Request, {}}));
        EXPECT_EQ(decoder.next().outcome, FrameDecoder::Outcome::Malformed) << c.what;
    }
}

}  // namespace
