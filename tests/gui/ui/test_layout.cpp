// Link markup, word-wrapped labels and the wrapped text of the message box.
#include <wx/dcclient.h>
#include <wx/tokenzr.h>

#include "fixture.h"
#include "ui/framework/layout.h"

namespace ovik::pcsign::gui_test {
namespace {

// In these cases, adjacent links merge into one segment ("onetwo"). An empty pair, an unclosed
// opener or a stray closer stays plain text, and an empty input yields no segments at all.
TEST(ParseLinkMarkup, SplitsPlainTextAndLinks) {
    const TextSegment P{"", false};
    struct Case {
        const char* text;
        std::vector<TextSegment> expected;
    } cases[] = {
        {"Read the [[privacy statement]].",
         {{"Read the ", false}, {"privacy statement", true}, {".", false}}},
        {"[[one]][[two]] after", {{"onetwo", true}, {" after", false}}},
        {"empty [[]] pair", {{"empty [[]] pair", false}}},
        {"open [[without close", {{"open [[without close", false}}},
        {"", {}},
        {"[[only]]", {{"only", true}}},
        {"no markup at all", {{"no markup at all", false}}},
        {"a ]] stray close", {{"a ]] stray close", false}}},
        {"x [[l1]] y [[l2]]", {{"x ", false}, {"l1", true}, {" y ", false}, {"l2", true}}},
        {"[[]][[link]]", {{"[[]]", false}, {"link", true}}},
        {"Lire la [[déclaration de confidentialité]].",
         {{"Lire la ", false},
          {wxString::FromUTF8("déclaration de confidentialité"), true},
          {".", false}}},
    };
    for (const Case& c : cases) {
        // The inputs are decoded as UTF-8, so the accented case is parsed by characters rather
        // than bytes.
        EXPECT_EQ(ParseLinkMarkup(wxString::FromUTF8(c.text)), c.expected) << c.text;
    }
}

class WrapTest : public WidgetFrame {
  protected:
    // The labels are made at 12 pt with frame as parent, and every one is checked to be 12 pt and
    // black, and weight 600 when semibold. They are kept in made and stay children of the frame.
    std::vector<wxString> wrap(const wxString& text, int width, bool semiBold = false) {
        std::vector<wxStaticText*> labels;
        WrapToLabels(text, width, 12, semiBold, frame, labels);
        std::vector<wxString> lines;
        for (wxStaticText* l : labels) {
            lines.push_back(l->GetLabel());
            EXPECT_EQ(l->GetFont().GetPointSize(), 12);
            EXPECT_EQ(l->GetForegroundColour(), wxColour(0, 0, 0));
            if (semiBold) {
                EXPECT_EQ(l->GetFont().GetNumericWeight(), 600);
            }
            made.push_back(l);
        }
        return lines;
    }
    // Measures at the same 12 pt size WrapToLabels is given. The probe label is destroyed, so it
    // does not add to the frame's children.
    int widthOf(const wxString& text) {
        auto* probe = new wxStaticText(frame, wxID_ANY, text);
        wxFont font = frame->GetFont();
        font.SetPointSize(12);
        probe->SetFont(font);
        // What the line takes on screen: wxGTK may report a label's best width short of it.
        const int w = probe->GetTextExtent(text).x;
        probe->Destroy();
        return w;
    }
    std::vector<wxStaticText*> made;
};

TEST_F(WrapTest, EdgeCases) {
    EXPECT_TRUE(wrap("", 200).empty());
    EXPECT_TRUE(wrap("     ", 200).empty()) << "spaces only";
    const wxString word = "Supercalifragilisticexpialidocious";
    // A single word wider than the line is kept whole on one line, never split.
    EXPECT_EQ(wrap(word, 20), std::vector<wxString>{word})
        << "a word wider than the line stays whole";
    EXPECT_EQ(wrap("  two   words ", 1000), std::vector<wxString>{"two words"})
        << "empty words are skipped";
    const size_t childrenBefore = frame->GetChildren().size();
    wrap("a b c", 1000);
    // Wrapping "a b c" at width 1000 adds exactly one label. Any control WrapToLabels uses to
    // measure must be gone by the time it returns.
    EXPECT_EQ(frame->GetChildren().size(), childrenBefore + 1) << "the measuring control is gone";
}

TEST_F(WrapTest, LinesFitTheWidthAndKeepEveryWordInOrder) {
    const wxString text =
        "Read and accept the general terms and conditions to allow the use of your personal data "
        "for creating a remote signing certificate.";
    for (int width : {150, 250, 400, 5000}) {
        const std::vector<wxString> lines = wrap(text, width);
        wxString joined;
        for (const wxString& l : lines) {
            joined += (joined.empty() ? "" : " ") + l;
            EXPECT_LE(widthOf(l), width) << l;
        }
        // Rejoining the lines with single spaces gives back the text exactly, so no word is lost,
        // reordered or re-spaced.
        EXPECT_EQ(joined, text) << width;
        if (width == 5000) {
            EXPECT_EQ(lines.size(), 1u);
        } else {
            // Greedy: the next line's first word would not have fitted on the previous line.
            for (size_t i = 0; i + 1 < lines.size(); ++i) {
                const wxString next = lines[i + 1].BeforeFirst(' ');
                // Greedy filling: the line plus a space plus the next line's first word would be
                // wider than the limit.
                EXPECT_GT(widthOf(lines[i] + " " + next), width) << lines[i];
            }
        }
    }
    EXPECT_GT(wrap(text, 150).size(), wrap(text, 400).size());
}

TEST_F(WrapTest, CollectorJoinsWrappedLinesAndMeasuresTheWidest) {
    wxClientDC dc(frame);
    dc.SetFont(frame->GetFont());
    const wxString text = "first paragraph that is long enough to wrap twice at least\nsecond";
    WrappedTextCollector wrapped(frame, text, 120, dc);
    const wxArrayString lines = wxSplit(wrapped.GetText(), '\n', '\0');
    EXPECT_EQ(wrapped.GetLineCount(), static_cast<int>(lines.size()));
    // The first paragraph wraps into at least three lines at 120 px, and "second" adds one more.
    EXPECT_GE(wrapped.GetLineCount(), 4);
    EXPECT_EQ(lines.Last(), "second");
    int widest = 0;
    for (const wxString& l : lines) {
        widest = std::max(widest, dc.GetTextExtent(l).x);
    }
    // Measured with the same DC and font, the collector's maximum equals the widest produced line.
    EXPECT_EQ(wrapped.GetMaxLineWidth(), widest);
    EXPECT_LE(widest, 120);

    WrappedTextCollector paragraphs(frame, "Error code: 6000\n\nCard error.\n \n \nPlatform", 400,
                                    dc);
    EXPECT_EQ(paragraphs.GetText(), "Error code: 6000\n\nCard error.\n \n \nPlatform")
        << "blank lines between paragraphs are kept";
    // Blank and space-only lines count as lines: the text has five newlines, so six lines.
    EXPECT_EQ(paragraphs.GetLineCount(), 6);

    WrappedTextCollector empty(frame, "", 120, dc);
    // Empty text still reports one line, with empty text.
    EXPECT_EQ(empty.GetLineCount(), 1) << "at least one line";
    EXPECT_EQ(empty.GetText(), "");
}

}  // namespace
}  // namespace ovik::pcsign::gui_test
