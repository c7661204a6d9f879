#pragma once
// The one door to the message catalog. Core code translates through it without knowing the GUI
// toolkit; the application installs the toolkit's catalog lookup at start-up.
#include <functional>
#include <string>
#include <string_view>

namespace ovik::pcsign {

using Translator = std::function<std::string(std::string_view)>;

// Returns the text in the current interface language (UTF-8); the English source text itself when
// no translator is installed or the catalog has no entry.
std::string tr(std::string_view english);

// Marks a text for the catalog where it is kept in a constant or a table and translated later
// through tr(); it returns the text unchanged.
constexpr std::string_view trLater(std::string_view english) {
    return english;
}

// Installs the lookup; pass an empty function to go back to English. Call before threads start.
void setTranslator(Translator translator);

}  // namespace ovik::pcsign
