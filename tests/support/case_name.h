#pragma once
// Names for the cases of a parameterised test, built from their own words: without them GoogleTest
// names a case by its bytes ("64-byte object <F8-20 …>"), and a failure says nothing.
// Header-only, like hex.h.
#include <cctype>
#include <string>
#include <string_view>

namespace ovik::pcsign::testsupport {

// The words in camel case, with everything but letters and digits dropped:
// "no free slot" -> "NoFreeSlot", "es_ES.UTF-8" -> "EsESUTF8".
inline std::string caseName(std::string_view words) {
    std::string name;
    bool wordStart = true;
    for (char c : words) {
        const auto u = static_cast<unsigned char>(c);
        if (!std::isalnum(u)) {
            wordStart = true;
            continue;
        }
        name += wordStart ? static_cast<char>(std::toupper(u)) : c;
        wordStart = false;
    }
    return name.empty() ? "Empty" : name;
}

}  // namespace ovik::pcsign::testsupport
