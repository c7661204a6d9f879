#pragma once
// What the user and the log learn of application pipe names scrivo could not serve.
#include <vector>

#include "platform/pipe.h"

namespace ovik::pcsign {

// Logs every name that could not be created, with the system's reason; when another process holds
// a name, the user is told too, once however many names are held.
void reportAppPipeFailures(const std::vector<platform::PipeError>& failures);

}  // namespace ovik::pcsign
