// Redaction of JSON bodies before they are logged. The scan is textual (it must also work on
// bodies that are not valid JSON) and runs in time linear in the body: each key is one pass that
// copies the text into a new buffer, with the values it finds replaced on the way.
#include <array>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "config/file_logger.h"

namespace ovik::pcsign {
namespace {

constexpr std::array<std::string_view, 21> kKeys = {"firstName",
                                                    "lastName",
                                                    "first_name",
                                                    "last_name",
                                                    "rrnr",
                                                    "rrn",
                                                    "nationalNumber",
                                                    "national_number",
                                                    "authenticationCertificate",
                                                    "signingCertificate",
                                                    "certificateRaw",
                                                    "certificateChain",
                                                    "bytes",
                                                    "qrCode",
                                                    "signature",
                                                    "signatures",
                                                    "hash",
                                                    "hashToSign",
                                                    "userAgreementHash",
                                                    "hashAlgorithmOID",
                                                    "clientData"};

constexpr std::string_view kReplacement = "\"redacted\"";
constexpr std::string_view kFallback = "{\"logPayload\":\"redacted\"}";
constexpr std::size_t kNone = std::string_view::npos;

// Work spent on values that turn out unterminated. Valid JSON never has any; a body built to make
// every value scan run to its end would otherwise cost time quadratic in its length.
class Budget {
  public:
    explicit Budget(std::size_t size) : left_(32 * size + 4096) {}
    void spend(std::size_t n) {
        if (n > left_) {
            throw std::length_error("redaction budget exhausted");
        }
        left_ -= n;
    }

  private:
    std::size_t left_;
};

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::size_t skipSpace(std::string_view s, std::size_t i) {
    while (i < s.size() && isSpace(s[i])) {
        ++i;
    }
    return i;
}

// Index of the quote that closes the string opened at open, or kNone. A quote is escaped when an
// odd number of backslashes precedes it, which is what skipping the character after each
// backslash amounts to.
std::size_t stringEnd(std::string_view s, std::size_t open) {
    std::size_t from = open + 1;
    while (from < s.size()) {
        const void* hit = std::memchr(s.data() + from, '"', s.size() - from);
        if (!hit) {
            return kNone;
        }
        const std::size_t q = static_cast<const char*>(hit) - s.data();
        std::size_t backslashes = 0;
        while (q - backslashes > open + 1 && s[q - backslashes - 1] == '\\') {
            ++backslashes;
        }
        if (backslashes % 2 == 0) {
            return q;
        }
        from = q + 1;
    }
    return kNone;
}

// Index of the bracket that closes the array or object opened at open, or kNone.
std::size_t containerEnd(std::string_view s, std::size_t open) {
    const char opener = s[open];
    const char closer = opener == '[' ? ']' : '}';
    std::size_t depth = 0;
    for (std::size_t i = open; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') {
            i = stringEnd(s, i);
            if (i == kNone) {
                return kNone;
            }
        } else if (c == opener) {
            ++depth;
        } else if (c == closer && --depth == 0) {
            return i;
        }
    }
    return kNone;
}

// Index of the last character of the value starting at start, or kNone when the value is empty
// or unterminated.
std::size_t valueEnd(std::string_view s, std::size_t start, Budget& budget) {
    if (start >= s.size()) {
        return kNone;
    }
    std::size_t end;
    switch (s[start]) {
        case '"':
            end = stringEnd(s, start);
            break;
        case '[':
        case '{':
            end = containerEnd(s, start);
            // An empty array carries nothing to hide and stays as it is.
            if (end != kNone && s[start] == '[' && skipSpace(s, start + 1) == end) {
                return kNone;
            }
            break;
        default: {
            end = s.find_first_of(",}]", start);
            if (end == kNone) {
                end = s.size();
            }
            while (end > start && isSpace(s[end - 1])) {
                --end;
            }
            return end == start ? kNone : end - 1;
        }
    }
    if (end == kNone) {
        budget.spend(s.size() - start);
    }
    return end;
}

// Needle: the key in double quotes, letters compared without case.
bool needleAt(std::string_view s, std::size_t q, std::string_view key) {
    if (q + key.size() + 1 >= s.size() || s[q + key.size() + 1] != '"') {
        return false;
    }
    for (std::size_t k = 0; k < key.size(); ++k) {
        if (lower(s[q + 1 + k]) != lower(key[k])) {
            return false;
        }
    }
    return true;
}

// One key over the whole text; returns false when nothing was replaced (out untouched).
bool redactKey(std::string_view in, std::string_view key, std::string& out, Budget& budget) {
    std::size_t pos = 0;
    std::size_t copied = 0;
    bool replaced = false;
    while (pos < in.size()) {
        const void* hit = std::memchr(in.data() + pos, '"', in.size() - pos);
        if (!hit) {
            break;
        }
        const std::size_t q = static_cast<const char*>(hit) - in.data();
        if (!needleAt(in, q, key)) {
            pos = q + 1;
            continue;
        }
        const std::size_t afterNeedle = q + key.size() + 2;
        const std::size_t colon = skipSpace(in, afterNeedle);
        if (colon >= in.size() || in[colon] != ':') {
            pos = afterNeedle;
            continue;
        }
        const std::size_t start = skipSpace(in, colon + 1);
        const std::size_t last = valueEnd(in, start, budget);
        if (last == kNone) {
            pos = afterNeedle;
            continue;
        }
        if (!replaced) {
            out.clear();
            out.reserve(in.size());
            replaced = true;
        }
        out.append(in, copied, start - copied);
        out.append(kReplacement);
        copied = last + 1;
        pos = last + 1;
    }
    if (replaced) {
        out.append(in, copied, kNone);
    }
    return replaced;
}

}  // namespace

std::string redactJsonPayload(const std::string& json) {
    if (json.empty()) {
        return {};
    }
    try {
        Budget budget(json.size());
        std::string current = json;
        std::string next;
        for (std::string_view key : kKeys) {
            if (redactKey(current, key, next, budget)) {
                current.swap(next);
            }
        }
        return current;
    } catch (...) {
        return std::string(kFallback);
    }
}

}  // namespace ovik::pcsign
