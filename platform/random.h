#pragma once
// The operating system's cryptographic random source.
#include <cstddef>
#include <cstdint>

namespace ovik::pcsign::platform {

// Fills the buffer; throws std::system_error if the source is unavailable (never silently weak).
void secureRandomBytes(void* buffer, std::size_t length);
std::uint32_t secureRandom32();

}  // namespace ovik::pcsign::platform
