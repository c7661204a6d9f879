#pragma once
// The proxy that the system's configuration names for a URL.
#include <string>

namespace ovik::pcsign::platform {

// The proxy text handed to the HTTP library as it is ("host:port" or "scheme://host:port"); empty
// for a direct connection or when the lookup fails.
std::string systemProxyFor(const std::string& url);

}  // namespace ovik::pcsign::platform
