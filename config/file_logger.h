#pragma once
// The program's diagnostic log: daily files, level from the registry, redaction of JSON bodies.
#include <cstdint>
#include <string>

namespace ovik::pcsign {

enum LogLevel : std::int32_t { Error = 0, Warning = 1, Debug = 2 };

// The one entry point for the rest of the program. Never throws, never fails its caller.
void logMessage(const std::string& message, LogLevel level);
// "[Penhold] " + message + "\n" to standard output (the debugger output has no counterpart here).
void debugOutput(const std::string& message);
// JSON text with personal data, certificates, signatures and hashes replaced by "redacted".
std::string redactJsonPayload(const std::string& json);
// "0x" and eight upper-case hexadecimal digits.
std::string formatErrorCode(std::uint32_t code);

}  // namespace ovik::pcsign
