#pragma once
// The home dialog: what the service is, and the choice between the Walleto app and the eID card.
#include <wx/panel.h>
#include <wx/timer.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "core/update_status.h"
#include "ui/framework/layout.h"
#include "ui/framework/popup_dialog.h"

namespace ovik::pcsign {

class ChoiceCardPanel;

inline constexpr int kChoiceTitleId = 7000;
inline constexpr int kChoiceWalletCardId = 7001;
inline constexpr int kChoiceEidCardId = 7002;
inline constexpr int kChoiceSettingsId = 7003;
inline constexpr int kChoiceDoneId = 7004;
inline constexpr int kChoiceUseExistingId = 7005;

// Chosen means read after ShowModal.
inline constexpr std::int32_t kMeansNone = 0;
inline constexpr std::int32_t kMeansWallet = 1;
inline constexpr std::int32_t kMeansEid = 2;

class ChoiceDialog : public PopupDialog {
  public:
    // purpose: 0 account information, 1 certificate retrieval, other: digital signing.
    // availability: low byte the wallet flag, high byte the eID flag (see PackAvailability).
    // updateStatus: what the settings dialog opened from here shows of the last versions check.
    ChoiceDialog(wxWindow* parent, std::int32_t purpose, bool fromPipe, std::uint16_t availability,
                 std::uint64_t caller, wxTimer* privacyTimer,
                 const UpdateStatus& updateStatus = UpdateStatus{});

    static std::uint16_t PackAvailability(bool walletEnabled, bool eidEnabled) {
        return static_cast<std::uint16_t>((eidEnabled ? 0x100 : 0) | (walletEnabled ? 1 : 0));
    }

    // 1 wallet, 2 eID after wxID_OK; 0 after wxID_CANCEL.
    std::int32_t GetChosenMeans() const { return chosenMeans_; }

  private:
    void OnCardEnter(ChoiceCardPanel* card, bool& hovered, bool enter);
    void OnCardReleased(std::int32_t means, bool available);
    void OnSettings();
    void Leave();

    std::int32_t purpose_;
    bool fromPipe_;
    bool walletAvailable_;
    bool eidAvailable_;
    std::int32_t chosenMeans_ = kMeansNone;
    wxTimer* privacyTimer_;
    std::optional<UpdateStatus> updateStatus_;
    std::vector<wxStaticText*> wrappedLines_;
    bool walletHovered_ = false;
    bool eidHovered_ = false;
};

// A text with one emphasised word in place of "%s" (semi-bold), word-wrapped at maxWidth pixels.
wxPanel* CreateEmphasisLine(wxWindow* parent, const wxString& templ, const wxString& word,
                            int maxWidth);
// Plain words and hyperlinks (the i-th link segment opens the i-th address), word-wrapped at
// maxWidth pixels; a link without an address reads as plain text.
wxPanel* CreateLinkLine(wxWindow* parent, const std::vector<TextSegment>& segments,
                        const std::vector<wxString>& links, int maxWidth);

}  // namespace ovik::pcsign
