/*
 * Builds small layout pieces for the dialogs: link markup split into segments, word-wrapped static
 * labels, text wrapped against a device context, and a two-step header. ParseLinkMarkup and the
 * wrapping helpers work only on text and fonts. The step helpers create child windows on the given
 * parent and return sizers that place them. WrappedTextCollector does all its wrapping in its
 * constructor, so its results are ready once it is built. EnableControls walks a window tree
 * recursively.
 */
#include "ui/framework/layout.h"

#include <wx/arrstr.h>
#include <wx/dcbuffer.h>
#include <wx/graphics.h>
#include <wx/tokenzr.h>

#include <memory>

#include "platform/accessibility.h"
#include "ui/framework/plain_panel.h"

namespace ovik::pcsign {
namespace {

const wxString kOpen = wxS("[[");
const wxString kClose = wxS("]]");

// A piece of the same kind as the last segment is merged into it, so the output alternates between
// plain and link segments. For example, a literal "[[]]" joins the plain text before it.
void addPiece(std::vector<TextSegment>& out, const wxString& piece, bool isLink) {
    if (piece.empty()) {
        return;
    }
    if (!out.empty() && out.back().isLink == isLink) {
        out.back().text += piece;
    } else {
        out.push_back({piece, isLink});
    }
}

// Copies the window's font, so the face follows the window, and changes only the size and weight.
wxFont labelFont(wxWindow* window, int pointSize, int weight) {
    wxFont font = window->GetFont();
    font.SetPointSize(pointSize);
    font.SetNumericWeight(weight);
    return font;
}

}  // namespace

std::vector<TextSegment> ParseLinkMarkup(const wxString& text) {
    std::vector<TextSegment> out;
    size_t pos = 0;
    // Traced on "See [[help]] now": plain "See " is added, then the link "help", then pos moves
    // past "]]" and the next pass adds " now" as plain text.
    while (pos < text.length()) {
        const size_t open = text.find(kOpen, pos);
        if (open == wxString::npos) {
            addPiece(out, text.substr(pos), false);
            break;
        }
        addPiece(out, text.substr(pos, open - pos), false);
        pos = open;
        const size_t close = text.find(kClose, open + kOpen.length());
        // An opening "[[" with no "]]" after it stays, with the rest of the text, as plain text.
        if (close == wxString::npos) {
            addPiece(out, text.substr(open), false);
            break;
        }
        const size_t start = open + kOpen.length();
        const wxString link = text.substr(start, close - start);
        // Empty brackets make no link; they stay visible as "[[]]" in the plain text.
        if (link.empty()) {
            addPiece(out, kOpen + kClose, false);
        } else {
            addPiece(out, link, true);
        }
        pos = close + kClose.length();
    }
    return out;
}

void WrapToLabels(const wxString& text, int maxWidth, int pointSize, bool semiBold,
                  wxWindow* parent, std::vector<wxStaticText*>& out) {
    // Semi-bold means weight 600; otherwise the parent's own weight is kept.
    const wxFont font =
        labelFont(parent, pointSize, semiBold ? 600 : parent->GetFont().GetNumericWeight());
    // A scratch label, used only to measure candidate lines in the final font, and destroyed once
    // the lines are built.
    auto* measure = new wxStaticText(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                                     0, wxASCII_STR(wxStaticTextNameStr));
    measure->SetFont(font);

    std::vector<wxString> lines;
    wxString line;
    // wxTOKEN_STRTOK yields no empty tokens, so runs of spaces collapse to a single space in the
    // output.
    wxStringTokenizer words(text, wxS(" "), wxTOKEN_STRTOK);
    while (words.HasMoreTokens()) {
        const wxString word = words.GetNextToken();
        // Greedy wrap: a word is appended while the line still fits. Only a non-empty line is ever
        // broken, so a word wider than maxWidth still gets a line of its own.
        const wxString candidate = line.empty() ? word : line + wxS(" ") + word;
        // The text's own extent in the control's font: wxGTK can report a label's best width
        // short of its text, which let lines too long for their place through (cut off).
        if (measure->GetTextExtent(candidate).x > maxWidth && !line.empty()) {
            lines.push_back(line);
            line = word;
        } else {
            line = candidate;
        }
    }
    // Text with no words yields no lines and no labels.
    if (!line.empty()) {
        lines.push_back(line);
    }

    for (const wxString& l : lines) {
        auto* label = new wxStaticText(parent, wxID_ANY, l, wxDefaultPosition, wxDefaultSize, 0,
                                       wxASCII_STR(wxStaticTextNameStr));
        label->SetFont(font);
        // Every label is black, whatever the parent's foreground colour.
        label->SetForegroundColour(wxColour(0, 0, 0));
        out.push_back(label);
    }
    measure->Destroy();
}

// Splits the text on newlines and passes each non-empty paragraph to the toolkit's Wrap, which
// calls OnOutputLine once per line.
WrappedTextCollector::WrappedTextCollector(wxWindow* win, const wxString& text, int widthMax,
                                           wxDC& dc)
    : dc_(&dc) {
    // The toolkit's wrapper drops empty lines, and with them the blank lines between paragraphs;
    // each paragraph is wrapped on its own instead.
    for (const wxString& paragraph : wxSplit(text, '\n', '\0')) {
        // An empty paragraph is emitted directly, so "a\n\nb" comes out as three lines with the
        // blank one kept.
        if (paragraph.empty()) {
            OnOutputLine(paragraph);
        } else {
            Wrap(win, paragraph, widthMax);
        }
    }
    // The DC is only borrowed for the constructor; clearing it leaves no pointer to it afterwards.
    dc_ = nullptr;
}

// Joins the lines with "\n" and counts every line, blank ones included. Only non-empty lines are
// measured for the widest width, and only while the DC is set.
void WrappedTextCollector::OnOutputLine(const wxString& line) {
    if (!firstLine_) {
        text_ += wxS("\n");
    }
    firstLine_ = false;
    text_ += line;
    ++lines_;
    if (dc_ && !line.empty()) {
        wxCoord w = 0;
        wxCoord h = 0;
        dc_->GetTextExtent(line, &w, &h);
        maxWidth_ = std::max<std::int32_t>(maxWidth_, w);
    }
}

// The badge is fixed at 26 by 26 DIP, because its minimum and maximum sizes are equal.
StepBadge::StepBadge(wxWindow* parent, std::int32_t number, bool done)
    : number(number), done(done) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
           wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE, wxASCII_STR(wxPanelNameStr));
    const wxSize size = FromDIP(wxSize(26, 26));
    SetMinSize(size);
    SetMaxSize(size);
    Bind(wxEVT_PAINT, &StepBadge::OnPaint, this);
    // A marker to read, not a place for the keyboard.
    m_container.DisableSelfFocus();
    // Read as the step's number, the caption beside it being a label of its own.
    platform::describeAccessible(this, platform::AccessibleRole::Label,
                                 wxString::Format(wxS("%d"), number));
}

// Clears to the parent's background, so the corners outside the circle match the parent. Then it
// fills a dark circle and draws either a white check mark or the number.
void StepBadge::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(GetParent() ? GetParent()->GetBackgroundColour() : *wxWHITE));
    dc.Clear();
    const wxSize size = GetClientSize();
    const double w = size.x;
    const double h = size.y;
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
    if (!gc) {
        return;
    }
    gc->SetPen(*wxTRANSPARENT_PEN);
    gc->SetBrush(wxBrush(wxColour(39, 43, 68)));
    gc->DrawEllipse(0, 0, w, h);
    if (done) {
        gc->SetPen(wxPen(*wxWHITE, FromDIP(2), wxPENSTYLE_SOLID));
        // The check points are fractions of the client size. At 26 by 26 the stroke runs from
        // about (7, 13.5) through (11.4, 17.9) to (19.8, 8.8).
        const wxPoint2DDouble check[] = {
            {0.27 * w, 0.52 * h}, {0.44 * w, 0.69 * h}, {0.76 * w, 0.34 * h}};
        gc->StrokeLines(3, check);
        return;
    }
    wxFont font = GetFont();
    font.SetPointSize(10);
    font.SetNumericWeight(700);
    dc.SetFont(font);
    dc.SetTextForeground(*wxWHITE);
    const wxString digits = wxString::Format(wxS("%d"), number);
    wxCoord tw = 0;
    wxCoord th = 0;
    dc.GetTextExtent(digits, &tw, &th);
    // After the graphics context so the digits land on the ellipse.
    gc.reset();
    // Centred with integer division: a 26-pixel badge and 8-pixel-wide digits start at x 9.
    dc.DrawText(digits, (size.x - tw) / 2, (size.y - th) / 2);
}

// The badge and caption are both created as children of parent. The returned sizer only places
// them, centred vertically and 9 DIP apart.
wxBoxSizer* CreateStepRow(wxWindow* parent, std::int32_t number, const wxString& caption,
                          bool done) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    auto* badge = new StepBadge(parent, number, done);
    row->Add(badge, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, parent->FromDIP(9));
    auto* text = new wxStaticText(parent, wxID_ANY, caption);
    text->SetFont(labelFont(parent, 11, 600));
    text->SetForegroundColour(wxColour(39, 43, 68));
    row->Add(text, 0, wxALIGN_CENTER_VERTICAL);
    return row;
}

// Step 1 may show as done; step 2 never does. A 48 by 2 DIP line joins the two steps, with 14 DIP
// of space on each side.
wxBoxSizer* CreateStepHeader(wxWindow* parent, const wxString& caption1, const wxString& caption2,
                             bool done1) {
    auto* header = new wxBoxSizer(wxHORIZONTAL);
    header->Add(CreateStepRow(parent, 1, caption1, done1));
    auto* connector = new PlainPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                     wxBORDER_NONE, wxASCII_STR(wxPanelNameStr));
    const wxSize size = parent->FromDIP(wxSize(48, 2));
    connector->SetMinSize(size);
    connector->SetMaxSize(size);
    connector->SetBackgroundColour(wxColour(82, 86, 108));
    header->Add(connector, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, parent->FromDIP(14));
    header->Add(CreateStepRow(parent, 2, caption2, false));
    return header;
}

// A null window is ignored. Windows that have children are never passed to Enable here, so the
// state of a container is left as it was.
void EnableControls(wxWindow* window, bool enable) {
    if (!window) {
        return;
    }
    const wxWindowList& children = window->GetChildren();
    if (children.empty()) {
        window->Enable(enable);
        return;
    }
    for (wxWindow* child : children) {
        EnableControls(child, enable);
    }
}

}  // namespace ovik::pcsign
