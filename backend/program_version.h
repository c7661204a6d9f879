#pragma once

namespace ovik::pcsign {

// The release of this program, sent to the service and compared with the versions file.
inline constexpr char kProgramVersion[] = "1.1.29.826";

}  // namespace ovik::pcsign
