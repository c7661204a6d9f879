/*
 * Keeps one process-wide translator in a function-local static; tr falls back to the English text
 * while none is installed.
 */
#include "core/translate.h"

namespace ovik::pcsign {
namespace {
Translator& current() {
    static Translator translator;
    return translator;
}
}  // namespace

std::string tr(std::string_view english) {
    const Translator& t = current();
    return t ? t(english) : std::string(english);
}

void setTranslator(Translator translator) {
    current() = std::move(translator);
}

}  // namespace ovik::pcsign
