#pragma once
// The update questions of the versions check.
#include <wx/checkbox.h>
#include <wx/dialog.h>

#include "core/update_status.h"
#include "flows/flow_ui.h"

namespace ovik::pcsign {

// A message box with the information icon, the question, "Yes" and a second button ("Skip" or
// "Cancel"), and optionally the unchecked box "Remind me in 30 days". Ends with wxID_YES or
// wxID_NO (the second button, the close box and Escape).
class UpdateQuestionDialog : public wxDialog {
  public:
    UpdateQuestionDialog(wxWindow* parent, UpdateState state);

    bool IsRemindChecked() const { return remind_ && remind_->IsChecked(); }
    wxCheckBox* GetRemindBox() const { return remind_; }

  private:
    wxCheckBox* remind_ = nullptr;
};

// Important: "Yes"/"Skip" with "Remind me in 30 days"; Unsupported: "Yes"/"Cancel". Title
// "scrivo" and the program version. Any other state asks nothing and answers no.
UpdateAnswer AskUpdate(wxWindow* parent, UpdateState state);

}  // namespace ovik::pcsign
