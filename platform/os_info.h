#pragma once
#include <string>

namespace ovik::pcsign::platform {

// The operating system as a person would name it, e.g. "Linux 6.1.0-18-amd64 x86_64"
// (the toolkit's wording on Windows: "Windows 10 (build 19045), 64-bit edition").
std::string osDescription();

}  // namespace ovik::pcsign::platform
