#pragma once
// At most one modeless information dialog at a time (error dialog, About box, settings, the
// certificate-downloaded dialog): showing a new one destroys the one now shown.
#include <functional>
#include <utility>

#include <wx/dialog.h>
#include <wx/weakref.h>

namespace ovik::pcsign {

class InfoDlgWrapper {
  public:
    explicit InfoDlgWrapper(wxEvtHandler* handler) : handler_(handler) {}
    ~InfoDlgWrapper() { destroy(); }
    InfoDlgWrapper(const InfoDlgWrapper&) = delete;
    InfoDlgWrapper& operator=(const InfoDlgWrapper&) = delete;

    // Queues to the GUI thread: destroy the dialog now shown, create Dialog(args...), show it
    // modeless and raise it. The arguments are copied into the queued call.
    template <class Dialog, class... Args>
    void show(Args... args) {
        showCreated([args...]() -> wxDialog* { return new Dialog(args...); });
    }

    // The same with a dialog made by create() when the queued call runs.
    void showCreated(std::function<wxDialog*()> create) {
        handler_->CallAfter([this, create = std::move(create)] {
            destroy();
            wxDialog* dialog = create();
            if (!dialog) {
                return;
            }
            current_ = dialog;
            dialog->Show();
            dialog->Raise();
        });
    }

    // Destroys the dialog now shown, if any, and forgets it.
    void destroy() {
        if (wxDialog* dialog = current_.get()) {
            current_ = nullptr;
            dialog->Destroy();
        }
    }

    // The dialog now shown, or null (also after it was destroyed elsewhere).
    wxDialog* current() const { return current_.get(); }

  private:
    wxEvtHandler* handler_;
    wxWeakRef<wxDialog> current_;
};

}  // namespace ovik::pcsign
