#include "flows/update_prompt.h"

#include "backend/update_check.h"
#include "config/settings.h"
#include "core/errors.h"

namespace ovik::pcsign {

void promptForUpdate(FlowContext& ctx) {
    const UpdateStatus status = refreshUpdateStatus();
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
