#pragma once
// The settings dialog's save: the dialog hands over what its controls show; whether switching
// privacy mode on starts the timer depends on the wallet session cached at that moment.
#include "config/settings.h"

namespace ovik::pcsign {

// Saves the values with the process-wide certificate cache's view of the wallet session.
void savePreferences(const SettingsDialogValues& values, PrivacyTimerControl& privacyTimer);

}  // namespace ovik::pcsign
