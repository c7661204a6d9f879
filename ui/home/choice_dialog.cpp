/*
 * Builds the home dialog where the user picks a means of signing: a heading, three explained steps
 * with check marks, a wallet card and an eID card, a terms line with links, and Settings and leave
 * buttons, all in PopupDialog's scrolled content panel. Free functions lay sentences out word by
 * word as separate controls and fill lines greedily to a width, so single words can be emphasised
 * or linked. Card presses from the mouse, keyboard or screen reader reach OnCardReleased, which
 * stores the means and ends the modal loop with wxID_OK; Leave stores kMeansNone and ends with
 * wxID_CANCEL, or hides the dialog when it is not modal.
 */
#include "ui/home/choice_dialog.h"

#include <wx/dcclient.h>
#include <wx/hyperlink.h>
// (the generic control needs the base above)
#include <wx/generic/hyperlink.h>
#include <wx/image.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "config/settings.h"
#include "platform/paths.h"
#include "ui/framework/accessible_text.h"
#include "ui/framework/my_button.h"
#include "ui/framework/plain_panel.h"
#include "ui/framework/resource_helper.h"
#include "ui/framework/widgets.h"
#include "ui/home/scaled_png.h"
#include "ui/settings/settings_dialog.h"

namespace ovik::pcsign {
namespace {

const wxColour kBackground(250, 250, 250);
const wxColour kLineText(70, 70, 70);

// Greedy line filling shared by the emphasis and link lines: each control goes on the current
// line when it fits after one blank, else it starts a new line.
void stackLines(wxWindow* panel, const std::vector<wxWindow*>& controls, int blank, int maxWidth) {
    auto* column = new wxBoxSizer(wxVERTICAL);
    wxBoxSizer* line = nullptr;
    int width = 0;
    bool first = true;
    for (wxWindow* control : controls) {
        const int w = control->GetEffectiveMinSize().x;
        // With maxWidth 300, blank 4 and words 120, 150 and 60 wide: 120 opens line one, 120+4+150
        // = 274 fits, 274+4+60 = 338 does not, so 60 opens line two; a control wider than maxWidth
        // still gets a line to itself.
        if (line && width + blank + w <= maxWidth) {
            line->AddSpacer(blank);
            line->Add(control, 0, wxALIGN_CENTER_VERTICAL);
            width += blank + w;
            continue;
        }
        line = new wxBoxSizer(wxHORIZONTAL);
        line->Add(control, 0, wxALIGN_CENTER_VERTICAL);
        width = w;
        // Lines after the first sit 2 DIP below the previous one.
        column->Add(line, 0, wxEXPAND | wxTOP, first ? 0 : panel->FromDIP(2));
        first = false;
    }
    // The column becomes the panel's sizer and owns the line sizers.
    panel->SetSizer(column);
}

// A word in its font, sized to its text measured in that font: a static text's own best size
// does not follow a font set after its creation on every toolkit.
wxStaticText* makeWord(wxWindow* parent, const wxString& text, const wxFont& font) {
    auto* word = new wxStaticText(parent, wxID_ANY, text);
    word->SetFont(font);
    word->SetForegroundColour(kLineText);
    wxClientDC dc(parent);
    dc.SetFont(font);
    // stackLines reads this minimum, so lines are filled by the width of the text in its real
    // font.
    word->SetMinSize(dc.GetTextExtent(text));
    return word;
}

wxArrayString words(const wxString& text) {
    // With '\0' as the escape character a backslash has no special meaning; runs of spaces give
    // empty strings, which the callers drop.
    return wxSplit(text, ' ', '\0');
}

}  // namespace

wxPanel* CreateEmphasisLine(wxWindow* parent, const wxString& templ, const wxString& word,
                            int maxWidth) {
    auto* panel = new PlainPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                 wxTAB_TRAVERSAL | wxBORDER_NONE);
    panel->SetBackgroundColour(kBackground);
    // The panel claims the full wrap width even when its words fill less of it.
    panel->SetMinSize(wxSize(maxWidth, -1));
    wxFont normal;
    {
        // A throwaway static text reveals the font such a control gets on this platform, which the
        // words then copy; it is destroyed at once.
        auto* probe = new wxStaticText(panel, wxID_ANY, wxString());
        normal = probe->GetFont();
        probe->Destroy();
    }
    normal.SetPointSize(13);
    wxFont emphasis = normal;
    emphasis.SetWeight(wxFONTWEIGHT_SEMIBOLD);

    struct Word {
        wxString text;
        bool emphasised;
    };
    std::vector<Word> all;
    wxString sentence = templ;
    // Only the first %s is replaced; this full sentence is what goes to DescribeSentence, while
    // the controls come from the split below.
    sentence.Replace(wxS("%s"), word, false);
    auto add = [&all](const wxString& text, bool emphasised) {
        for (const wxString& w : words(text)) {
            if (!w.empty()) {
                all.push_back({w, emphasised});
            }
        }
    };
    // For "Use the %s button" with the word "Done", at is 8, Left(8) gives "Use the " and Mid(10)
    // gives " button", making four words of which the third is semibold; a template without %s
    // shows no word at all.
    const int at = templ.Find(wxS("%s"));
    if (at == wxNOT_FOUND) {
        add(templ, false);
    } else {
        add(templ.Left(at), false);
        add(word, true);
        add(templ.Mid(at + 2), false);
    }

    std::vector<wxWindow*> controls;
    for (const Word& w : all) {
        controls.push_back(makeWord(panel, w.text, w.emphasised ? emphasis : normal));
    }
    // The gap between words is a space in the normal font, also next to emphasised words.
    int blank = 0;
    {
        wxClientDC dc(panel);
        dc.SetFont(normal);
        blank = dc.GetTextExtent(wxS(" ")).x;
    }
    stackLines(panel, controls, blank, maxWidth);
    DescribeSentence(panel, SegmentsSentence({{sentence, false}}));
    return panel;
}

wxPanel* CreateLinkLine(wxWindow* parent, const std::vector<TextSegment>& segments,
                        const std::vector<wxString>& links, int maxWidth) {
    auto* panel = new PlainPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                 wxTAB_TRAVERSAL | wxBORDER_NONE);
    panel->SetBackgroundColour(kBackground);
    wxFont font;
    {
        auto* probe = new wxStaticText(panel, wxID_ANY, wxString());
        font = probe->GetFont();
        probe->Destroy();
    }
    font.SetPointSize(11);
    int blank = 0;
    {
        wxClientDC dc(panel);
        dc.SetFont(font);
        blank = dc.GetTextExtent(wxS(" ")).x;
    }

    std::vector<wxWindow*> controls;
    // Links are taken in order: the nth link segment gets links[n]; a link segment without a
    // non-empty URL is laid out as plain words.
    std::size_t linkIndex = 0;
    for (const TextSegment& segment : segments) {
        if (segment.isLink) {
            const std::size_t i = linkIndex++;
            if (i < links.size() && !links[i].empty()) {
                auto* link = new wxGenericHyperlinkCtrl(panel, wxID_ANY, segment.text, links[i],
                                                        wxDefaultPosition, wxDefaultSize,
                                                        wxHL_DEFAULT_STYLE, wxS("hyperlink"));
                link->SetNormalColour(wxColour(15, 108, 189));
                // Visited links keep the normal colour, so a followed link does not change its
                // look.
                link->SetVisitedColour(wxColour(15, 108, 189));
                link->SetHoverColour(wxColour(12, 96, 168));
                link->SetBackgroundColour(kBackground);
                link->SetFont(font);
                // The default size makes the best size follow the font set just above.
                link->SetInitialSize(wxDefaultSize);
                DescribeLink(link);
                controls.push_back(link);
                continue;
            }
        }
        for (const wxString& w : words(segment.text)) {
            if (w.empty()) {
                continue;
            }
            controls.push_back(makeWord(panel, w, font));
        }
    }
    stackLines(panel, controls, blank, maxWidth);
    // The accessible description is built from the segments with their link flags, while the
    // controls are split into words.
    DescribeSentence(panel, SegmentsSentence(segments));
    return panel;
}

// The low byte of availability enables the wallet card and the bits above it the eID card: 0x0100
// leaves only eID available, 0x0001 only the wallet.
ChoiceDialog::ChoiceDialog(wxWindow* parent, std::int32_t purpose, bool fromPipe,
                           std::uint16_t availability, std::uint64_t caller, wxTimer* privacyTimer,
                           const UpdateStatus& updateStatus)
    : PopupDialog(parent, caller, wxSize(960, 760), wxS("scrivo")),
      purpose_(purpose),
      fromPipe_(fromPipe),
      walletAvailable_((availability & 0xFF) != 0),
      eidAvailable_((availability >> 8) != 0),
      privacyTimer_(privacyTimer),
      updateStatus_(updateStatus) {
    SetBackgroundColour(kBackground);
    wxWindow* p = panel_;
    p->SetBackgroundColour(kBackground);

    // 0 and 1 choose their own titles; any other purpose gets the signing title.
    wxString title = purpose == 0   ? _("Account information")
                     : purpose == 1 ? _("Create signing certificate")
                                    : _("Start digital signing");
    auto* titleText = new wxStaticText(p, kChoiceTitleId, title);
    titleText->SetFont(WindowFont(titleText, 22, wxFONTWEIGHT_SEMIBOLD));
    titleText->SetForegroundColour(*wxBLACK);

    auto* lead = new wxStaticText(
        p, wxID_ANY, _("Sign your documents with a Veloria-backed proof of legal validity."));
    lead->SetFont(WindowFont(lead, 16, wxFONTWEIGHT_SEMIBOLD));
    lead->SetForegroundColour(*wxBLACK);
    lead->Wrap(FromDIP(840));

    auto* intro = new wxStaticText(p, wxID_ANY,
                                   _("scrivo is the official platform for secure, legally binding "
                                     "digital signatures, backed by the Velorian government."));
    intro->SetFont(WindowFont(intro, 13, wxFONTWEIGHT_NORMAL));
    intro->Wrap(FromDIP(860));

    // A one-DIP-high grey panel forms the rule under the intro; wxEXPAND stretches it across.
    auto* separator = new PlainPanel(p, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    separator->SetMinSize(wxSize(-1, FromDIP(1)));
    separator->SetBackgroundColour(wxColour(220, 220, 220));

    auto* howTo = new wxStaticText(p, wxID_ANY, _("How to use scrivo"));
    howTo->SetFont(WindowFont(howTo, 16, wxFONTWEIGHT_SEMIBOLD));
    howTo->SetForegroundColour(*wxBLACK);

    const wxBitmap check =
        LoadScaledPng(this, 1120, wxS("resources/check-circle.png"), wxSize(24, 24));
    // Two columns, check mark and text; only the text column grows.
    auto* rows = new wxFlexGridSizer(2, FromDIP(10), FromDIP(12));
    rows->AddGrowableCol(1);

    WrapToLabels(
        _("Use your Walleto or eID card to authenticate and receive a remote signing certificate"),
        FromDIP(790), 13, false, p, wrappedLines_);
    // The lines WrapToLabels leaves in wrappedLines_ are stacked 2 DIP apart, like the emphasis
    // lines.
    auto* firstRow = new wxBoxSizer(wxVERTICAL);
    for (std::size_t i = 0; i < wrappedLines_.size(); ++i) {
        wrappedLines_[i]->SetForegroundColour(kLineText);
        firstRow->Add(wrappedLines_[i], 0, wxEXPAND | wxTOP, i == 0 ? 0 : FromDIP(2));
    }
    // Both the leave button's label and its id follow fromPipe, and the second step emphasises the
    // same label, so the text names the button that is shown.
    const wxString leaveWord = fromPipe ? _("Use existing certificate") : _("Done");
    wxPanel* secondRow = CreateEmphasisLine(p,
                                            _("Use the %s button in the bottom right to ignore "
                                              "this step and use an existing signing certificate"),
                                            leaveWord, FromDIP(790));
    wxPanel* thirdRow =
        CreateEmphasisLine(p,
                           _("Use the %s button in the bottom left if you never want to see this "
                             "screen again when using your signing tool of choice"),
                           _("Settings"), FromDIP(790));
    // The rows mix a sizer and panels, which share only wxObject; dynamic_cast picks the matching
    // Add.
    for (wxObject* row : {static_cast<wxObject*>(firstRow), static_cast<wxObject*>(secondRow),
                          static_cast<wxObject*>(thirdRow)}) {
        rows->Add(new wxStaticBitmap(p, wxID_ANY, check), 0, wxALIGN_TOP);
        if (auto* sizer = dynamic_cast<wxSizer*>(row)) {
            rows->Add(sizer, 0, wxEXPAND);
        } else {
            rows->Add(static_cast<wxWindow*>(row), 0, wxEXPAND);
        }
    }

    // An unavailable card carries this suffix after its title.
    const wxString unavailable = _("(temporarily unavailable)");
    auto* walletCard = new ChoiceCardPanel(
        p, kChoiceWalletCardId,
        LoadScaledPng(this, 1121, wxS("resources/Walleto.png"), wxSize(34, 34)), _("Use Walleto"),
        walletAvailable_ ? wxString() : unavailable, wxColour(15, 108, 189), wxColour(12, 96, 168),
        wxColour(9, 80, 145), *wxWHITE, wxColour(220, 53, 69));
    auto* eidCard = new ChoiceCardPanel(
        p, kChoiceEidCardId,
        LoadScaledPng(this, 106, wxS("resources/eID-reader.png"), wxSize(34, 34)), _("Use eID"),
        eidAvailable_ ? wxString() : unavailable, *wxWHITE, wxColour(245, 248, 255),
        wxColour(190, 205, 225), wxColour(15, 108, 189), wxColour(220, 53, 69));
    for (auto [card, available] :
         {std::pair{walletCard, walletAvailable_}, std::pair{eidCard, eidAvailable_}}) {
        // A disabled card draws grey, refuses the focus and ignores presses; the arrow replaces
        // the hand cursor the card set for itself.
        card->Enable(available);
        card->SetCursor(available ? wxCursor(wxCURSOR_HAND) : wxCursor(wxCURSOR_ARROW));
        card->Refresh(false);
    }

    // The two URLs are built from the docs host and the UI language; their order matches the order
    // of the [[...]] parts in the text.
    const wxString host = wxString::FromUTF8(platform::paths::docsHost());
    const wxString language = wxString::FromUTF8(Settings::get().getLanguage());
    wxPanel* terms = CreateLinkLine(
        p,
        ParseLinkMarkup(_("By continuing with Walleto or eID, you agree to our [[terms and "
                          "conditions]] and [[privacy statement]]")),
        {wxS("https://") + host + wxS("/docs/TermsAndConditions?uiLanguage=") + language,
         wxS("https://") + host + wxS("/docs/privacynotice?uiLanguage=") + language},
        FromDIP(860));

    auto* settings = new my_wxButton(p, kChoiceSettingsId, _("Settings"));
    auto* leave = new my_wxButton(p, fromPipe ? kChoiceUseExistingId : kChoiceDoneId, leaveWord);
    for (my_wxButton* button : {settings, leave}) {
        button->SetKind(Secondary);
        button->SetFont(WindowFont(button, 11, wxFONTWEIGHT_SEMIBOLD));
        button->SetMinSize(wxSize(-1, FromDIP(40)));
    }

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    const int side = FromDIP(28);
    // Each child, window or sizer, gets the same 28-DIP margin on both sides.
    auto item = [&](wxObject* what, int flags = 0) {
        if (auto* w = dynamic_cast<wxWindow*>(what)) {
            sizer->Add(w, 0, flags | wxLEFT | wxRIGHT, side);
        } else {
            sizer->Add(static_cast<wxSizer*>(what), 0, flags | wxLEFT | wxRIGHT, side);
        }
    };
    sizer->AddSpacer(14);
    item(titleText);
    sizer->AddSpacer(FromDIP(24));
    item(lead);
    sizer->AddSpacer(FromDIP(10));
    item(intro);
    sizer->AddSpacer(FromDIP(18));
    item(separator, wxEXPAND);
    sizer->AddSpacer(FromDIP(18));
    item(howTo);
    sizer->AddSpacer(FromDIP(14));
    item(rows, wxEXPAND);
    sizer->AddSpacer(FromDIP(24));
    item(walletCard, wxEXPAND);
    sizer->AddSpacer(FromDIP(12));
    item(eidCard, wxEXPAND);
    sizer->AddSpacer(FromDIP(14));
    item(terms, wxEXPAND);
    // The stretch spacer pushes the buttons to the bottom when the content is shorter than the
    // dialog.
    sizer->AddStretchSpacer();
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(settings, 0, wxALIGN_CENTER_VERTICAL);
    buttons->AddStretchSpacer();
    buttons->Add(leave, 0, wxALIGN_CENTER_VERTICAL);
    sizer->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, FromDIP(16));
    p->SetSizer(sizer);
    Layout();

    // Hover is kept both in the dialog's flags and on the card, which only draws it.
    walletCard->Bind(wxEVT_ENTER_WINDOW, [this, walletCard](wxMouseEvent& e) {
        OnCardEnter(walletCard, walletHovered_, true);
        e.Skip();
    });
    walletCard->Bind(wxEVT_LEAVE_WINDOW, [this, walletCard](wxMouseEvent& e) {
        OnCardEnter(walletCard, walletHovered_, false);
        e.Skip();
    });
    eidCard->Bind(wxEVT_ENTER_WINDOW, [this, eidCard](wxMouseEvent& e) {
        OnCardEnter(eidCard, eidHovered_, true);
        e.Skip();
    });
    eidCard->Bind(wxEVT_LEAVE_WINDOW, [this, eidCard](wxMouseEvent& e) {
        OnCardEnter(eidCard, eidHovered_, false);
        e.Skip();
    });
    // The keyboard's and the screen reader's press of a card.
    walletCard->Bind(wxEVT_BUTTON,
                     [this](wxCommandEvent&) { OnCardReleased(kMeansWallet, walletAvailable_); });
    eidCard->Bind(wxEVT_BUTTON,
                  [this](wxCommandEvent&) { OnCardReleased(kMeansEid, eidAvailable_); });
    // A left release over the card counts as a click; the card itself leaves the mouse to the
    // dialog.
    walletCard->Bind(wxEVT_LEFT_UP,
                     [this](wxMouseEvent&) { OnCardReleased(kMeansWallet, walletAvailable_); });
    eidCard->Bind(wxEVT_LEFT_UP,
                  [this](wxMouseEvent&) { OnCardReleased(kMeansEid, eidAvailable_); });
    settings->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnSettings(); });
    leave->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Leave(); });
    // Not skipping the event keeps the default close handling from running; Leave ends or hides
    // the dialog instead.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Leave(); });
}

void ChoiceDialog::OnCardEnter(ChoiceCardPanel* card, bool& hovered, bool enter) {
    // Enter and leave events can arrive twice in a row; the check limits repaints to real changes.
    if (hovered == enter) {
        return;
    }
    hovered = enter;
    card->SetHovered(enter);
    card->Refresh(false);
}

void ChoiceDialog::OnCardReleased(std::int32_t means, bool available) {
    // An unavailable choice is ignored, whichever way the press arrived.
    if (!available) {
        return;
    }
    // chosenMeans_ is set before EndModal, so it holds the choice once ShowModal returns wxID_OK.
    chosenMeans_ = means;
    EndModal(wxID_OK);
}

void ChoiceDialog::OnSettings() {
    // It saves on every way out, so its result is not needed; the home dialog stays open.
    SettingsDialog settings(this, GetCallerWindow(), privacyTimer_, updateStatus_);
    // This blocks until the settings dialog ends; the home dialog's own modal loop goes on
    // afterwards.
    settings.ShowModal();
}

void ChoiceDialog::Leave() {
    chosenMeans_ = kMeansNone;
    // Without a modal loop the dialog is only hidden, with kMeansNone already stored.
    if (IsModal()) {
        EndModal(wxID_CANCEL);
    } else {
        Hide();
    }
}

}  // namespace ovik::pcsign
