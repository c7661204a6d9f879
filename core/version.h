#pragma once

namespace ovik::pcsign {

// The release of this program, sent to the service and compared with the versions file; it is the
// build's project version.
inline constexpr char kProgramVersion[] = SCRIVO_PROGRAM_VERSION;

}  // namespace ovik::pcsign
