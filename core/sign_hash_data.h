#pragma once
// One document of a signing request as it travels from a signing tool to the dialogs.
#include <string>

namespace ovik::pcsign {

// One document to sign: its raw digest and its display name.
struct SignHashData {
    std::string hash;
    std::string docName;
};

}  // namespace ovik::pcsign
