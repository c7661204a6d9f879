/*
 * Describes drawn texts to screen readers through the platform layer. A link is described as a
 * named link with an action, and a laid-out sentence is read as one text.
 */
#include "ui/framework/accessible_text.h"

#include <wx/hyperlink.h>
#include <wx/tokenzr.h>

#include "platform/accessibility.h"

namespace ovik::pcsign {

void DescribeLink(wxHyperlinkCtrlBase* link) {
    // A link draws its label as it stands: an "&" in it is no mnemonic.
    platform::describeAccessible(link, platform::AccessibleRole::Link, link->GetLabel());
    // The accessible action sends the link's own event, so it has the same effect as a click.
    platform::setAccessibleAction(link, [link] { link->SendEvent(); });
}

wxString SegmentsSentence(const std::vector<TextSegment>& segments) {
    wxString all;
    for (const TextSegment& segment : segments) {
        all += segment.text;
    }
    wxString sentence;
    // wxTOKEN_STRTOK drops empty tokens, so runs of blanks, tabs or line breaks collapse into
    // single blanks. For example, "Sign  " plus "\nhere" gives "Sign here". Empty or all-blank
    // segments give an empty sentence.
    wxStringTokenizer words(all, wxS(" \t\r\n"), wxTOKEN_STRTOK);
    while (words.HasMoreTokens()) {
        if (!sentence.empty()) {
            sentence += wxS(" ");
        }
        sentence += words.GetNextToken();
    }
    return sentence;
}

void DescribeSentence(wxWindow* panel, const wxString& sentence) {
    platform::readAsOneText(panel, sentence);
}

}  // namespace ovik::pcsign
