#pragma once
// Screen-reader descriptions shared by the dialogs' drawn texts: a hyperlink (a generic control,
// plain to the toolkit's accessibility) and a sentence laid out as a label per word.
#include <wx/string.h>

#include <vector>

#include "ui/framework/layout.h"

class wxHyperlinkCtrlBase;
class wxWindow;

namespace ovik::pcsign {

// The link reads as a link named by its text; its accessible action opens it as a click does.
void DescribeLink(wxHyperlinkCtrlBase* link);

// The sentence the segments make, with single blanks, as a reader reads it.
wxString SegmentsSentence(const std::vector<TextSegment>& segments);

// `panel` (a sentence of word labels and links) reads as `sentence`, with only its links inside.
void DescribeSentence(wxWindow* panel, const wxString& sentence);

}  // namespace ovik::pcsign
