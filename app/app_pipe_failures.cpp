#include "app/app_pipe_failures.h"

#include <cstdint>

#include <wx/log.h>

#include "config/file_logger.h"
#include "core/translate.h"
#include "platform/error_code.h"

namespace ovik::pcsign {

// A name of the application pipe held by another process (on Windows anyone signed in may create
// one first) would take signing tools' requests elsewhere: the user is told once, at start-up.
void reportAppPipeFailures(const std::vector<platform::PipeError>& failures) {
    bool taken = false;
    for (const platform::PipeError& failure : failures) {
        taken = taken || failure.failure == platform::PipeFailure::Taken;
        logMessage("The application pipe " + failure.name + " is not served: " + failure.where +
                       " " + platform::formatErrorCode(static_cast<std::uint32_t>(failure.code)) +
                       (failure.failure == platform::PipeFailure::Taken
                            ? " (another process holds the name)"
                            : ""),
                   Error);
    }
    if (taken) {
        wxLogError("%s", wxString::FromUTF8(
                             tr("Another program holds the connection through which signing tools "
                                "reach scrivo. Some signing tools may not reach scrivo until that "
                                "program ends. Sign out and in again if this persists.")));
    }
}

}  // namespace ovik::pcsign
