// Redaction never crashes and gives what the plain textual scan gives (a straightforward
// re-implementation below, one rebuilt text per key); on valid JSON its output is valid JSON of
// the same shape, where a value is either kept or replaced by the string "redacted".
#include <boost/json.hpp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "config/file_logger.h"

namespace {

namespace json = boost::json;

namespace reference {

// Returned by the scanners when no closing quote, bracket or value end is found; each caller then
// leaves that occurrence unredacted.
constexpr std::size_t kNone = std::string::npos;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
std::size_t skipSpace(const std::string& s, std::size_t i) {
    while (i < s.size() && isSpace(s[i])) {
        ++i;
    }
    return i;
}

// Character by character: a backslash skips the next character.
std::size_t stringEnd(const std::string& s, std::size_t open) {
    for (std::size_t i = open + 1; i < s.size(); ++i) {
        if (s[i] == '\\') {
            ++i;
        } else if (s[i] == '"') {
            return i;
        }
    }
    return kNone;
}

// Returns the index of the bracket closing the one at open, counting only brackets of that same
// kind and skipping over string contents.
std::size_t containerEnd(const std::string& s, std::size_t open) {
    const char opener = s[open];
    const char closer = opener == '[' ? ']' : '}';
    std::size_t depth = 0;
    for (std::size_t i = open; i < s.size(); ++i) {
        if (s[i] == '"') {
            i = stringEnd(s, i);
            if (i == kNone) {
                return kNone;
            }
        } else if (s[i] == opener) {
            ++depth;
        } else if (s[i] == closer && --depth == 0) {
            return i;
        }
    }
    return kNone;
}

// Returns the index of the last character of the value starting at start, inclusive, or kNone when
// there is no value to replace.
std::size_t valueEnd(const std::string& s, std::size_t start) {
    if (start >= s.size()) {
        return kNone;
    }
    if (s[start] == '"') {
        return stringEnd(s, start);
    }
    if (s[start] == '[' || s[start] == '{') {
        const std::size_t end = containerEnd(s, start);
        // An empty array such as [] or [ ] counts as no value, so it stays as it is.
        if (end != kNone && s[start] == '[' && skipSpace(s, start + 1) == end) {
            return kNone;
        }
        return end;
    }
    // A bare value runs to the next comma or closing bracket, minus trailing whitespace; for
    // "pin": 1234 } the end lands on the 4.
    std::size_t end = s.find_first_of(",}]", start);
    if (end == kNone) {
        end = s.size();
    }
    while (end > start && isSpace(s[end - 1])) {
        --end;
    }
    return end == start ? kNone : end - 1;
}

// Finds the quoted key case-insensitively anywhere in the text, and when a colon and a value
// follow, replaces that value with the string "redacted".
std::string redactKey(std::string s, std::string_view key) {
    const std::string needle = "\"" + std::string(key) + "\"";
    std::size_t pos = 0;
    for (;;) {
        std::size_t q = kNone;
        for (std::size_t i = pos; i + needle.size() <= s.size(); ++i) {
            std::size_t k = 0;
            while (k < needle.size() && lower(s[i + k]) == lower(needle[k])) {
                ++k;
            }
            if (k == needle.size()) {
                q = i;
                break;
            }
        }
        if (q == kNone) {
            return s;
        }
        const std::size_t after = q + needle.size();
        const std::size_t colon = skipSpace(s, after);
        // A quoted key with no colon after it is a string value, not a key, so the search resumes
        // past it.
        if (colon >= s.size() || s[colon] != ':') {
            pos = after;
            continue;
        }
        const std::size_t start = skipSpace(s, colon + 1);
        const std::size_t last = valueEnd(s, start);
        if (last == kNone) {
            pos = after;
            continue;
        }
        s.replace(start, last - start + 1, "\"redacted\"");
        // The replacement is 10 characters long, so the search resumes just past it and never
        // matches the new text.
        pos = start + 10;
    }
}

std::string redact(const std::string& in) {
    std::string s = in;
    // Keys are applied one after another, each pass working on the text the previous one produced.
    for (std::string_view key : ovik::pcsign::redactedJsonKeys()) {
        s = redactKey(std::move(s), key);
    }
    return s;
}

}  // namespace reference

// A "redacted" string in the output stands for any input value; objects must keep their key order
// and arrays their length, and every other value must be unchanged.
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
    // Redaction turns empty input into empty output and non-empty input into non-empty output.
    if (input.empty() != output.empty()) {
        std::abort();
    }
    // The output is either the fixed replacement of the whole payload or exactly what the textual
    // scan gives.
    if (output != R"({"logPayload":"redacted"})" && output != reference::redact(input)) {
        std::abort();
    }
    boost::system::error_code ec;
    const json::value in = json::parse(input, ec);
    // Text that is not JSON is only checked against the scan above.
    if (ec) {
        return 0;
    }
    const json::value out = json::parse(output, ec);
    if (ec || !sameShape(in, out)) {
        std::abort();
    }
    return 0;
}
