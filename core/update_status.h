#pragma once
// What the versions check found: plain data that the home and settings dialogs show.
#include <string>

namespace ovik::pcsign {

enum class UpdateState : int { UpToDate = 0, Available = 1, Important = 2, Unsupported = 3 };

struct UpdateStatus {
    UpdateState status = UpdateState::UpToDate;
    std::string version;  // the selected release's newest version
    std::string link;     // download address in the interface language
};

}  // namespace ovik::pcsign
