#pragma once
// Lists the recognised eID cards when several readers hold one, and lets the user pick one.
#include <wx/scrolwin.h>
#include <wx/sizer.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <vector>

#include "flows/flow_ui.h"
#include "ui/framework/popup_dialog.h"

namespace ovik::pcsign {

inline constexpr int kReaderTitleId = 8000;
inline constexpr int kReaderExplanationId = 8001;
inline constexpr int kReaderNotShowingId = 8002;
inline constexpr int kReaderRefreshTextId = 8003;
inline constexpr int kReaderRefreshId = 8004;
inline constexpr int kReaderContinueTextId = 8005;
inline constexpr int kReaderContinueId = 8006;
// Card k: panel 8050 + 10k, name +1, national number +2, validity +3, "Select certificate" +4.
inline constexpr int kReaderCardBaseId = 8050;

class ReaderSelectionDialog : public PopupDialog {
  public:
    // showContinue nonzero: the "Continue" row (a request from a signing tool). currentCards
    // gives the cards the readers hold now ("Refresh view").
    ReaderSelectionDialog(wxWindow* parent, std::vector<CertPtr> cards, std::uint64_t caller,
                          std::int32_t showContinue,
                          std::function<std::vector<CertPtr>()> currentCards = {});

    // The card of the pressed "Select certificate" (after wxID_OK).
    CertPtr GetSelectedCard() const { return selected_; }
    const std::vector<CertPtr>& GetCards() const { return cards_; }
    wxScrolledWindow* GetCardList() const { return list_; }

  private:
    void BuildCard(std::size_t k);
    void OnSelect(wxCommandEvent& event);
    void OnRefresh();

    std::vector<CertPtr> cards_;
    std::function<std::vector<CertPtr>()> currentCards_;
    CertPtr selected_;
    std::int32_t showContinue_;
    wxScrolledWindow* list_ = nullptr;
    wxBoxSizer* listSizer_ = nullptr;
};

// "dd/mm/yyyy - dd/mm/yyyy" of notBefore and notAfter (seconds since 1970 UTC) in local time;
// a time that local time cannot represent reads "Invalid date".
wxString ValidityText(std::int64_t notBefore, std::int64_t notAfter);

}  // namespace ovik::pcsign
