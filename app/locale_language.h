#pragma once
// The toolkit's language for a stored interface language code.
#include <string>

#include <wx/intl.h>

namespace ovik::pcsign {

// "nl" Dutch, "fr" French, "de" German, anything else generic English.
inline wxLanguage localeLanguage(const std::string& code) {
    if (code == "nl") {
        return wxLANGUAGE_DUTCH;
    }
    if (code == "fr") {
        return wxLANGUAGE_FRENCH;
    }
    if (code == "de") {
        return wxLANGUAGE_GERMAN;
    }
    return wxLANGUAGE_ENGLISH;
}

}  // namespace ovik::pcsign
