// Redaction of JSON bodies before they are logged. The scan is textual (it must also work on
// bodies that are not valid JSON): for each key in turn, every value that follows the quoted key
// and a colon is replaced by the string "redacted".
//
// Bodies reach several megabytes (Base64 documents), so the cost stays linear in the body: the
// positions of all double quotes are found once, each key's pass walks those positions instead
// of the text (a key's needle is two quotes a known distance apart), and a pass that replaces
// values edits one working copy in place where it can, updating the quote positions as it goes.
#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "config/file_logger.h"

namespace ovik::pcsign {
namespace {

// The last keys are ours: a session identifier is a bearer credential (whoever holds it acts as
// the user until it expires: logs in, consents, signs), so none reaches the log either.
constexpr std::array<std::string_view, 26> kKeys = {"firstName",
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
                                                    "clientData",
                                                    "authSessionId",
                                                    "sessionId",
                                                    "pollSessionId",
                                                    "onboardingSessionId",
                                                    "consentSessionId"};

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

// A value to replace: [start, end).
struct Edit {
    std::size_t start;
    std::size_t end;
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

std::vector<std::size_t> findQuotes(std::string_view s) {
    std::vector<std::size_t> quotes;
    std::size_t from = 0;
    while (from < s.size()) {
        const void* hit = std::memchr(s.data() + from, '"', s.size() - from);
        if (!hit) {
            break;
        }
        const std::size_t q = static_cast<const char*>(hit) - s.data();
        quotes.push_back(q);
        from = q + 1;
    }
    return quotes;
}

// A quote is escaped when an odd number of backslashes precedes it (after the string's opening
// quote), which is what skipping the character after each backslash amounts to.
bool escaped(std::string_view s, std::size_t open, std::size_t q) {
    std::size_t backslashes = 0;
    while (q - backslashes > open + 1 && s[q - backslashes - 1] == '\\') {
        ++backslashes;
    }
    return backslashes % 2 == 1;
}

// Index of the quote that closes the string opened at open, or kNone.
std::size_t stringEnd(std::string_view s, std::size_t open) {
    std::size_t from = open + 1;
    while (from < s.size()) {
        const void* hit = std::memchr(s.data() + from, '"', s.size() - from);
        if (!hit) {
            return kNone;
        }
        const std::size_t q = static_cast<const char*>(hit) - s.data();
        if (!escaped(s, open, q)) {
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

// Finds the values of one key. quotes holds every quote position of s in order.
std::vector<Edit> findEdits(std::string_view s, const std::vector<std::size_t>& quotes,
                            std::string_view key, Budget& budget) {
    std::vector<Edit> edits;
    const std::size_t n = quotes.size();
    std::size_t i = 0;
    while (i + 1 < n) {
        const std::size_t q = quotes[i];
        // The key holds no quote, so the needle's closing quote is the next quote.
        if (quotes[i + 1] != q + key.size() + 1 ||
            !std::equal(key.begin(), key.end(), s.begin() + q + 1,
                        [](char k, char c) { return lower(k) == lower(c); })) {
            ++i;
            continue;
        }
        const std::size_t afterNeedle = q + key.size() + 2;
        const std::size_t colon = skipSpace(s, afterNeedle);
        std::size_t start = kNone;
        std::size_t last = kNone;  // last character of the value
        if (colon < s.size() && s[colon] == ':') {
            start = skipSpace(s, colon + 1);
        }
        if (start < s.size()) {
            switch (s[start]) {
                case '"': {
                    // The value's opening quote is in the index; its closing one follows it.
                    std::size_t j = std::lower_bound(quotes.begin() + i + 2, quotes.end(), start) -
                                    quotes.begin();
                    for (++j; j < n && escaped(s, start, quotes[j]); ++j) {
                    }
                    if (j < n) {
                        last = quotes[j];
                    } else {
                        budget.spend(s.size() - start);
                    }
                    break;
                }
                case '[':
                case '{':
                    last = containerEnd(s, start);
                    if (last == kNone) {
                        budget.spend(s.size() - start);
                    } else if (s[start] == '[' && skipSpace(s, start + 1) == last) {
                        last = kNone;  // an empty array carries nothing to hide
                    }
                    break;
                default: {
                    // A number or literal: up to the next delimiter, without trailing space.
                    std::size_t end = s.find_first_of(",}]", start);
                    if (end == kNone) {
                        end = s.size();
                    }
                    while (end > start && isSpace(s[end - 1])) {
                        --end;
                    }
                    if (end > start) {
                        last = end - 1;
                    }
                }
            }
        }
        if (last == kNone) {
            i += 2;  // go on after the needle
            continue;
        }
        edits.push_back({start, last + 1});
        i = std::upper_bound(quotes.begin() + i, quotes.end(), last) - quotes.begin();
    }
    return edits;
}

// The text with the edits applied, built in a new buffer.
std::string rebuilt(std::string_view s, const std::vector<Edit>& edits, std::size_t newSize) {
    std::string out;
    out.reserve(newSize);
    std::size_t copied = 0;
    for (const Edit& e : edits) {
        out.append(s, copied, e.start - copied);
        out.append(kReplacement);
        copied = e.end;
    }
    out.append(s, copied, kNone);
    return out;
}

// Applies the edits to s in place when every byte moves the same way (all to the left, or all
// to the right); returns false, s untouched, when they would overtake each other.
bool applyInPlace(std::string& s, const std::vector<Edit>& edits, std::size_t newSize) {
    const auto R = static_cast<std::ptrdiff_t>(kReplacement.size());
    bool allLeft = true;
    bool allRight = true;
    std::ptrdiff_t shift = 0;
    for (const Edit& e : edits) {
        if (shift < 0) {
            allRight = false;
        }
        shift += R - static_cast<std::ptrdiff_t>(e.end - e.start);
        if (shift > 0) {
            allLeft = false;
        } else if (shift < 0) {
            allRight = false;
        }
    }
    const std::size_t oldSize = s.size();
    if (allLeft) {
        std::size_t w = edits.front().start;
        for (std::size_t k = 0; k < edits.size(); ++k) {
            std::memcpy(s.data() + w, kReplacement.data(), kReplacement.size());
            w += kReplacement.size();
            const std::size_t segEnd = k + 1 < edits.size() ? edits[k + 1].start : oldSize;
            const std::size_t len = segEnd - edits[k].end;
            std::memmove(s.data() + w, s.data() + edits[k].end, len);
            w += len;
        }
        s.resize(w);
        return true;
    }
    if (allRight) {
        s.resize(newSize);
        std::size_t w = newSize;
        for (std::size_t k = edits.size(); k-- > 0;) {
            const std::size_t segEnd = k + 1 < edits.size() ? edits[k + 1].start : oldSize;
            const std::size_t len = segEnd - edits[k].end;
            w -= len;
            std::memmove(s.data() + w, s.data() + edits[k].end, len);
            w -= kReplacement.size();
            std::memcpy(s.data() + w, kReplacement.data(), kReplacement.size());
        }
        return true;
    }
    return false;
}

// Quote positions after the edits: those inside a replaced value go, the rest shift, and each
// replacement brings its own two.
std::vector<std::size_t> shiftedQuotes(const std::vector<std::size_t>& quotes,
                                       const std::vector<Edit>& edits) {
    std::vector<std::size_t> out;
    out.reserve(quotes.size() + 2 * edits.size());
    std::ptrdiff_t shift = 0;
    std::size_t qi = 0;
    for (const Edit& e : edits) {
        for (; qi < quotes.size() && quotes[qi] < e.start; ++qi) {
            out.push_back(quotes[qi] + shift);
        }
        for (; qi < quotes.size() && quotes[qi] < e.end; ++qi) {
        }
        const std::size_t at = e.start + shift;
        out.push_back(at);
        out.push_back(at + kReplacement.size() - 1);
        shift += static_cast<std::ptrdiff_t>(kReplacement.size()) -
                 static_cast<std::ptrdiff_t>(e.end - e.start);
    }
    for (; qi < quotes.size(); ++qi) {
        out.push_back(quotes[qi] + shift);
    }
    return out;
}

}  // namespace

std::span<const std::string_view> redactedJsonKeys() {
    return kKeys;
}

std::string redactJsonPayload(const std::string& json) {
    if (json.empty()) {
        return {};
    }
    try {
        Budget budget(json.size());
        std::string current;  // the working copy, made by the first pass that changes something
        bool changed = false;
        std::string_view text = json;
        std::vector<std::size_t> quotes = findQuotes(text);
        for (std::string_view key : kKeys) {
            const std::vector<Edit> edits = findEdits(text, quotes, key, budget);
            if (edits.empty()) {
                continue;
            }
            std::size_t newSize = text.size();
            for (const Edit& e : edits) {
                newSize = newSize - (e.end - e.start) + kReplacement.size();
            }
            if (!changed) {
                current = rebuilt(text, edits, newSize);
                changed = true;
            } else if (!applyInPlace(current, edits, newSize)) {
                current = rebuilt(current, edits, newSize);
            }
            text = current;
            quotes = shiftedQuotes(quotes, edits);
        }
        return changed ? current : json;
    } catch (...) {
        return std::string(kFallback);
    }
}

}  // namespace ovik::pcsign
