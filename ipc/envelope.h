#pragma once
// Every pipe message is one serialized google.protobuf.Any: type_url names the inner message,
// value holds it. Nothing else travels: no length prefix, no trailer.
#include <google/protobuf/any.pb.h>
#include <google/protobuf/message.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ovik::pcsign::ipc {

inline constexpr std::string_view kTypeUrlPrefix = "type.googleapis.com/";

// Message -> envelope bytes. Empty when serialisation fails; the caller then sends nothing.
std::string pack(const google::protobuf::Message& message);

// The part of a type_url after its last '/'; empty when there is no '/' or nothing follows it.
std::string_view typeNameOf(std::string_view typeUrl);

enum class UnpackError {
    None,
    NotAny,          // the bytes are not an Any
    UnexpectedType,  // the channel does not accept the named type
    BadValue,        // value does not parse as the named type
};

template <class... Accepted>
struct Unpacked {
    std::variant<std::monostate, Accepted...> message;
    UnpackError error = UnpackError::None;
    explicit operator bool() const { return error == UnpackError::None; }
};

// Opens the envelope and parses the first of Accepted (tried in order) whose full name matches.
template <class... Accepted>
Unpacked<Accepted...> unpack(std::string_view bytes) {
    Unpacked<Accepted...> out;
    google::protobuf::Any any;
    if (!any.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
        out.error = UnpackError::NotAny;
        return out;
    }
    std::string_view name = typeNameOf(any.type_url());
    out.error = UnpackError::UnexpectedType;
    auto tryOne = [&]<class M>(M* /*tag*/) {
        if (out.error != UnpackError::UnexpectedType || name.empty() ||
            name != M::descriptor()->full_name()) {
            return;
        }
        M message;
        if (message.ParseFromString(any.value())) {
            out.message = std::move(message);
            out.error = UnpackError::None;
        } else {
            out.error = UnpackError::BadValue;
        }
    };
    (tryOne(static_cast<Accepted*>(nullptr)), ...);
    return out;
}

}  // namespace ovik::pcsign::ipc
