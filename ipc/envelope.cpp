/*
 * Wraps a message in a serialized google.protobuf.Any envelope, and pulls the type name out of a
 * type_url.
 */
#include "ipc/envelope.h"

namespace ovik::pcsign::ipc {

std::string pack(const google::protobuf::Message& message) {
    google::protobuf::Any any;
    any.set_type_url(std::string(kTypeUrlPrefix) + message.GetDescriptor()->full_name());
    // Any failed serialisation gives empty bytes, which callers take as nothing to send.
    if (!message.SerializeToString(any.mutable_value())) {
        return {};
    }
    std::string bytes;
    if (!any.SerializeToString(&bytes)) {
        return {};
    }
    return bytes;
}

std::string_view typeNameOf(std::string_view typeUrl) {
    // Example: "type.googleapis.com/a.B" gives "a.B", and "a/" gives an empty name.
    auto slash = typeUrl.rfind('/');
    if (slash == std::string_view::npos) {
        return {};
    }
    return typeUrl.substr(slash + 1);
}

}  // namespace ovik::pcsign::ipc
