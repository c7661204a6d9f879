#pragma once
// Asks for an eID card and ends by itself once the card monitor has read one.
#include <wx/gdicmn.h>

#include <cstdint>
#include <set>

#include "card/ovik_certificate.h"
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
    // showSkip: the "Skip" row (a request from a signing tool). The caller registers the dialog
    // with the card monitor (addObserver) before ShowModal; ShowModal removes it.
    InsertCardDialog(wxWindow* parent, std::uint64_t caller, bool showSkip);

    // The card read while the dialog was shown (after wxID_OK).
    CertPtr GetCard() const { return card_; }

    void OnCardInserted(ReaderId readerId) override;
    void OnCardRecognized(ReaderId readerId, CertPtr certificate) override;
    void OnCardReadFailed(ReaderId readerId) override;
    void OnCardRemoved(ReaderId readerId) override;
    void OnCardEjected(ReaderId readerId, CertPtr certificate) override;

    // A card is being read: the controls and the close button are disabled meanwhile.
    bool IsReading() const { return !reading_.empty(); }

  private:
    void OnMouseDown(wxMouseEvent& event);
    void OnMouseMotion(wxMouseEvent& event);
    void OnMouseUp(wxMouseEvent& event);
    void SetBusy(bool busy);
    // Back to waiting once no reader has a card being read.
    void ReadEnded(ReaderId readerId);

    CertPtr card_;
    std::set<ReaderId> reading_;
    bool showSkip_;
    bool dragging_ = false;
    wxPoint dragStart_;
};

// The eID information site's page about card readers.
wxString CardReaderHelpUrl();

}  // namespace ovik::pcsign
