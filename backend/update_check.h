#pragma once
// Whether a newer release exists for this operating system, from the public versions file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/update_status.h"

namespace ovik::pcsign {

// Fetches the versions file; ServerException with code 16 when it cannot be fetched or read.
UpdateStatus get_update_status(const std::string& programVersion, const std::string& osVersion);
// The status that a versions file gives, apart from the network.
UpdateStatus evaluateVersionsFile(std::string_view body, const std::string& programVersion,
                                  const std::string& osVersion, const std::string& language);

// Negative, 0 or positive (the difference of the first unequal parts). Throws
// std::invalid_argument for a part that does not start with a number.
std::int64_t compareVersions(std::string_view a, std::string_view b);

// The status for this program and operating system; also kept as the cached status.
UpdateStatus refreshUpdateStatus();
UpdateStatus cachedUpdateStatus();
// The status of the last check that succeeded; empty when none has.
std::optional<UpdateStatus> lastKnownUpdateStatus();

}  // namespace ovik::pcsign
