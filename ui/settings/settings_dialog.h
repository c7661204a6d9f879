#pragma once
// The user's preferences: signing-tool windows, default means, privacy mode, proxy; the program
// version and the last update check. Every way out saves all values at once; there is no cancel.
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/update_status.h"
#include "ui/framework/popup_dialog.h"

namespace ovik::pcsign {

class my_wxButton;
class RoundedPanel;

inline constexpr int kSettingsTitleId = 7800;
inline constexpr int kSettingsHideUiBoxId = 7801;
inline constexpr int kSettingsHideUiLabelId = 7802;
inline constexpr int kSettingsChoiceId = 7803;  // both the means and the proxy choice
inline constexpr int kSettingsPrivacyBoxId = 7804;
inline constexpr int kSettingsPrivacyLabelId = 7805;
inline constexpr int kSettingsProgramNameId = 7806;
inline constexpr int kSettingsVersionId = 7807;
inline constexpr int kSettingsUpdateTextId = 7808;
inline constexpr int kSettingsDoneId = 7809;
inline constexpr int kSettingsProxyFieldId = 7812;
inline constexpr int kSettingsDownloadId = 7813;

// Items of the two choices, in the order shown.
inline constexpr int kMeansAsk = 0;
inline constexpr int kMeansAlwaysEid = 1;
inline constexpr int kMeansAlwaysWallet = 2;
inline constexpr int kProxySystem = 0;
inline constexpr int kProxyNone = 1;
inline constexpr int kProxyManual = 2;

class SettingsDialog : public PopupDialog {
  public:
    // Reads the stored values once. `privacyTimer` is the application's (not owned, may be null);
    // without an update status only the program name and version are shown.
    SettingsDialog(wxWindow* parent, std::uint64_t caller, wxTimer* privacyTimer,
                   const std::optional<UpdateStatus>& updateStatus);
    // A dialog destroyed without being left (another information dialog replaced it, an action
    // started, the program ends) still keeps what the user changed.
    ~SettingsDialog() override;

    // The update lines while a check runs, once it has produced a status, and when it failed:
    // then the last status known from an earlier check (with its download button) stays shown.
    void ShowUpdateCheckRunning();
    void ShowUpdateStatus(const std::optional<UpdateStatus>& updateStatus);
    void ShowUpdateCheckFailed(const std::optional<UpdateStatus>& lastKnown = std::nullopt);

    // Runs the save sequence with what the controls show now.
    void Save();

    wxCheckBox* GetHideUiBox() const { return hideUiBox_; }
    wxCheckBox* GetPrivacyBox() const { return privacyBox_; }
    wxChoice* GetMeansChoice() const { return meansChoice_; }
    wxChoice* GetProxyChoice() const { return proxyChoice_; }
    wxTextCtrl* GetProxyField() const { return proxyField_; }
    my_wxButton* GetDoneButton() const { return done_; }
    my_wxButton* GetDownloadButton() const { return download_; }  // null when absent
    const wxString& GetDownloadLink() const { return downloadLink_; }

    // A white rounded card with a heading; the section's controls go into `inner`.
    static RoundedPanel* CreateSection(wxWindow* parent, const wxString& heading,
                                       wxBoxSizer*& inner);
    // A label-less check box and its wrapped label; a click on the label toggles the box.
    static wxBoxSizer* CreateCheckboxRow(wxWindow* parent, const wxString& label, wxCheckBox*& box,
                                         int boxId, int labelId);

    // The stored values and the choice items, both ways.
    static int MeansItemFor(int storedMethod);
    static int ProxyItemFor(int storedConfig);

  private:
    void BuildContent(const std::optional<UpdateStatus>& updateStatus);
    wxPanel* BuildBottomBar();
    void ClearUpdateLines();
    void AddUpdateStatusLines(const UpdateStatus& updateStatus);
    void AddDownloadButton(const UpdateStatus& updateStatus);
    wxStaticText* AddUpdateLine(const wxString& text, int id, int gapAbove);
    void RelayoutAbout();

    void OnProxyChoice(wxCommandEvent& event);
    void OnDone(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnDownload(wxCommandEvent& event);

    wxWeakRef<wxTimer> privacyTimer_;
    wxCheckBox* hideUiBox_ = nullptr;
    wxChoice* meansChoice_ = nullptr;
    wxCheckBox* privacyBox_ = nullptr;
    wxChoice* proxyChoice_ = nullptr;
    wxTextCtrl* proxyField_ = nullptr;
    my_wxButton* done_ = nullptr;
    my_wxButton* download_ = nullptr;
    wxString downloadLink_;

    RoundedPanel* aboutCard_ = nullptr;
    wxBoxSizer* updateLines_ = nullptr;  // inside the About card, below the version line
    bool saved_ = false;
};

}  // namespace ovik::pcsign
