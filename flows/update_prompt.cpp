#include "flows/update_prompt.h"

#include "backend/update_check.h"
#include "config/file_logger.h"
#include "config/settings.h"
#include "core/errors.h"
#include "flows/busy_call.h"

namespace ovik::pcsign {
namespace {

// The versions file sits on a public website, not on the signing service, and a proxy may answer
// for it with a page of its own: not being able to read it says nothing about the request, which
// goes on with what was known before (and must not end as a service error, which would clear the
// cache and eject every virtual card).
UpdateStatus currentStatus(FlowUi& ui) {
    try {
        return busyCall(ui, [] { return refreshUpdateStatus(); });
    } catch (const std::exception& e) {
        logMessage(
            std::string("Update check failed, going on with the last known status: ") + e.what(),
            Error);
    }
    return cachedUpdateStatus();
}

}  // namespace

void promptForUpdate(FlowContext& ctx) {
    const UpdateStatus status = currentStatus(ctx.ui);
    Settings& settings = Settings::get();
    if (status.status == UpdateState::Important) {
        const std::chrono::year_month_day today = ctx.today();
        const auto reminder = settings.getReminderDate();
        if (reminder && reminder->ok() &&
            std::chrono::sys_days{today} < std::chrono::sys_days{*reminder}) {
            return;
        }
        const UpdateAnswer answer = ctx.ui.askUpdate(UpdateState::Important);
        if (answer.remind) {
            settings.setReminderDate(std::chrono::sys_days{today} + std::chrono::days{30});
        }
        if (answer.yes) {
            ctx.ui.openLink(status.link);
            throw UserCancelledException();
        }
        return;
    }
    if (status.status == UpdateState::Unsupported) {
        if (ctx.ui.askUpdate(UpdateState::Unsupported).yes) {
            ctx.ui.openLink(status.link);
        }
        throw UserCancelledException();
    }
}

}  // namespace ovik::pcsign
