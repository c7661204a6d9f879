#pragma once
// Reads DER elements off the front of a byte string: the certificate store's check of its entries,
// the certificate reader and the PKCS#11 module's inputs share it. Strict, since every input comes
// from outside: definite lengths in their shortest form, and never longer than what is there.
#include <cstddef>
#include <optional>
#include <string_view>

namespace ovik::pcsign::platform {

// The universal tags the readers of this code take.
namespace der {
constexpr unsigned char kInteger = 0x02;
constexpr unsigned char kBitString = 0x03;
constexpr unsigned char kOctetString = 0x04;
constexpr unsigned char kNull = 0x05;
constexpr unsigned char kOid = 0x06;
constexpr unsigned char kUtcTime = 0x17;
constexpr unsigned char kGeneralizedTime = 0x18;
constexpr unsigned char kSequence = 0x30;
}  // namespace der

struct DerElement {
    std::string_view contents;
    std::string_view encoding;  // tag, length and contents
};

class DerReader {
  public:
    explicit DerReader(std::string_view in) : in_(in) {}
    bool empty() const { return in_.empty(); }
    // The tag of the next element; none when nothing is left.
    std::optional<unsigned char> peek() const {
        return in_.empty() ? std::nullopt
                           : std::optional<unsigned char>(static_cast<unsigned char>(in_[0]));
    }

    std::optional<std::string_view> take(unsigned char tag) {
        auto element = takeElement(tag);
        return element ? std::optional<std::string_view>(element->contents) : std::nullopt;
    }

    std::optional<DerElement> takeElement(unsigned char tag) {
        if (in_.size() < 2 || static_cast<unsigned char>(in_[0]) != tag) {
            return std::nullopt;
        }
        std::size_t length = static_cast<unsigned char>(in_[1]);
        std::size_t header = 2;
        if (length & 0x80) {
            const std::size_t count = length & 0x7f;
            // 0x80 is the indefinite form (BER only); more than 3 bytes is more than 16 MiB, more
            // than any input read here.
            if (count == 0 || count > 3 || in_.size() < 2 + count) {
                return std::nullopt;
            }
            length = 0;
            for (std::size_t i = 0; i < count; ++i) {
                length = (length << 8) | static_cast<unsigned char>(in_[2 + i]);
            }
            // The shortest form: a long form must be needed, and have no leading zero byte.
            if (length < 0x80 || static_cast<unsigned char>(in_[2]) == 0) {
                return std::nullopt;
            }
            header += count;
        }
        if (in_.size() - header < length) {
            return std::nullopt;
        }
        DerElement element{in_.substr(header, length), in_.substr(0, header + length)};
        in_.remove_prefix(header + length);
        return element;
    }

  private:
    std::string_view in_;
};

}  // namespace ovik::pcsign::platform
