#pragma once
// Asks for an eID card and ends by itself once the card monitor has read one.
#include <wx/gdicmn.h>

#include <cstdint>
#include <set>

#include "flows/card_events.h"
#include "ui/framework/popup_dialog.h"

namespace ovik::pcsign {

inline constexpr int kInsertTitleId = 7900;
inline constexpr int kInsertTextId = 7901;
inline constexpr int kInsertMoreInfoId = 7902;
inline constexpr int kInsertLinkId = 7903;
inline constexpr int kInsertSkipTextId = 7904;
inline constexpr int kInsertSkipId = 7905;

class InsertCardDialog : public PopupDialog {
  public:
    // showSkip: the "Skip" row (a request from a signing tool).
    InsertCardDialog(wxWindow* parent, std::uint64_t caller, bool showSkip);
    // Stops listening first: no event is posted to a dialog on its way out.
    ~InsertCardDialog() override;

    // The card events to wait on, from now until ShowModal returns (or the dialog goes). Each
    // runs its hook below on the GUI thread.
    void Listen(CardEventFeed& feed);
    int ShowModal() override;

    // The card read while the dialog was shown (after wxID_OK).
    CertPtr GetCard() const { return card_; }

    // The card hooks, on the GUI thread.
    void OnCardInserted(ReaderId readerId);
    void OnCardRecognized(ReaderId readerId, CertPtr certificate);
    void OnCardReadFailed(ReaderId readerId);
    void OnCardRemoved(ReaderId readerId);
    void OnCardEjected(ReaderId readerId, CertPtr certificate);

    // A card is being read: the controls and the close button are disabled meanwhile.
    bool IsReading() const { return !reading_.empty(); }

  private:
    void OnMouseDown(wxMouseEvent& event);
    void OnMouseMotion(wxMouseEvent& event);
    void OnMouseUp(wxMouseEvent& event);
    void SetBusy(bool busy);
    // Back to waiting once no reader has a card being read.
    void ReadEnded(ReaderId readerId);
    void OnCardEvent(const CardEvent& event);
    void StopListening();

    CardEventFeed* feed_ = nullptr;

    CertPtr card_;
    std::set<ReaderId> reading_;
    bool showSkip_;
    bool dragging_ = false;
    wxPoint dragStart_;
};

// The eID information site's page about card readers.
wxString CardReaderHelpUrl();

}  // namespace ovik::pcsign
