// Redaction never crashes; on valid JSON its output is valid JSON of the same shape, where a
// value is either kept or replaced by the string "redacted".
#include <boost/json.hpp>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/file_logger.h"

namespace {

namespace json = boost::json;

bool sameShape(const json::value& in, const json::value& out) {
    if (out.is_string() && out.get_string() == "redacted") {
        return true;
    }
    if (in.kind() != out.kind()) {
        return false;
    }
    if (in.is_object()) {
        const auto& a = in.get_object();
        const auto& b = out.get_object();
        if (a.size() != b.size()) {
            return false;
        }
        for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
            if (ia->key() != ib->key() || !sameShape(ia->value(), ib->value())) {
                return false;
            }
        }
        return true;
    }
    if (in.is_array()) {
        const auto& a = in.get_array();
        const auto& b = out.get_array();
        if (a.size() != b.size()) {
            return false;
        }
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!sameShape(a[i], b[i])) {
                return false;
            }
        }
        return true;
    }
    return in == out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string output = ovik::pcsign::redactJsonPayload(input);
    if (input.empty() != output.empty()) {
        std::abort();
    }
    boost::system::error_code ec;
    const json::value in = json::parse(input, ec);
    if (ec) {
        return 0;
    }
    const json::value out = json::parse(output, ec);
    if (ec || !sameShape(in, out)) {
        std::abort();
    }
    return 0;
}
