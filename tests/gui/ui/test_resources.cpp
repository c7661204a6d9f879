// Images compiled into the program, the file fallback and its log lines.
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/translation.h>

#include <fstream>
#include <sstream>

#include "fixture.h"
#include "resources/resource_table.h"
#include "ui/framework/install_dirs.h"
#include "ui/framework/resource_helper.h"

namespace ovik::pcsign::gui_test {
namespace {

// The run folder holds resources/ and the two top-level images, as the program's working
// directory does.
class InRunDir : public ::testing::Test {
  protected:
    // Changes to SCRIVO_RUN_DIR so the relative fallback paths in kPngs resolve. The ASSERT stops
    // the test if the folder cannot be entered.
    void SetUp() override {
        previous = wxGetCwd();
        ASSERT_TRUE(wxSetWorkingDirectory(SCRIVO_RUN_DIR));
    }
    // Restores the saved folder so later tests see the working directory they started with.
    void TearDown() override { wxSetWorkingDirectory(previous); }
    wxString previous;
};

// Pairs a resource id with its file under SCRIVO_RESOURCE_SRC and its fallback path. Ids 109 and
// 1110 fall back to files at the top level, not under resources/.
struct Png {
    int id;
    const char* source;    // in resources/
    const char* fallback;  // relative to the working directory
};
const Png kPngs[] = {
    {106, "eID-reader.png", "resources/eID-reader.png"},
    {109, "Enter-eID.png", "Enter-eID.png"},
    {119, "card.png", "resources/card.png"},
    {120, "calendar.png", "resources/calendar.png"},
    {1104, "active_cert.png", "resources/active_cert.png"},
    {1105, "checkmark.png", "resources/checkmark.png"},
    {1106, "onboarding.png", "resources/onboarding.png"},
    {1107, "first.png", "resources/first.png"},
    {1108, "second.png", "resources/second.png"},
    {1109, "third.png", "resources/third.png"},
    {1110, "link.png", "link.png"},
    {1112, "fullname.png", "resources/fullname.png"},
    {1113, "national_number.png", "resources/national_number.png"},
    {1119, "information.png", "resources/information.png"},
    {1120, "check-circle.png", "resources/check-circle.png"},
    {1121, "Walleto.png", "resources/Walleto.png"},
};

TEST_F(InRunDir, EveryImageLoadsFromTheProgramAndFromItsFallbackFile) {
    for (const Png& p : kPngs) {
        // A fresh capture for each image, so the empty-log check at the end applies to that image
        // alone.
        LogCapture log;
        const wxBitmap fromResource = LoadPngFromResource(p.id);
        ASSERT_TRUE(fromResource.IsOk()) << p.id;
        // The source file decoded directly gives the expected size for the bitmap from the program
        // and for the one from the file.
        const wxImage source(wxString(SCRIVO_RESOURCE_SRC) + "/" + p.source);
        EXPECT_EQ(fromResource.GetSize(), source.GetSize()) << p.source;
        EXPECT_TRUE(fromResource.ConvertToImage().HasAlpha()) << "transparent around the picture";

        const wxBitmap fromFile = LoadPngFromFile(p.fallback);
        ASSERT_TRUE(fromFile.IsOk()) << p.fallback;
        EXPECT_EQ(fromFile.GetSize(), source.GetSize());
        EXPECT_TRUE(LoadPngImage(p.id, p.fallback).IsOk());
        EXPECT_TRUE(log.records().empty()) << p.id << ": " << log.records().front().text;
    }
}

TEST_F(InRunDir, MissingResourceFallsBackToTheFileAndLogsWhy) {
    {
        LogCapture log;
        // Id 4242 is missing from the table. The log must hold exactly the error and then the
        // warning, in that order, before the file load succeeds without a log line of its own.
        const wxBitmap b = LoadPngImage(4242, "resources/card.png");
        EXPECT_TRUE(b.IsOk());
        ASSERT_EQ(log.records().size(), 2u);
        EXPECT_EQ(log.records()[0].level, wxLOG_Error);
        EXPECT_EQ(log.records()[0].text, "Resource not found: 4242");
        EXPECT_EQ(log.records()[1].level, wxLOG_Warning);
        EXPECT_EQ(log.records()[1].text,
                  "Failed to load from resource, trying file: resources/card.png");
    }
    {
        LogCapture log;
        // Here the resource and the file are both missing, so a third record, the file error,
        // follows the two above.
        const wxBitmap b = LoadPngImage(4243, "resources/missing.png");
        EXPECT_FALSE(b.IsOk());
        ASSERT_EQ(log.records().size(), 3u);
        EXPECT_EQ(log.records()[0].text, "Resource not found: 4243");
        EXPECT_EQ(log.records()[1].text,
                  "Failed to load from resource, trying file: resources/missing.png");
        EXPECT_EQ(log.records()[2].level, wxLOG_Error);
        EXPECT_EQ(log.records()[2].text, "Failed to load image from file: resources/missing.png");
    }
    {
        // A file that is not an image is refused like a missing one.
        std::ofstream("not-an-image.png") << "text";
        LogCapture log;
        // The file exists but holds text, and it gets the same error line as a file that is
        // absent.
        EXPECT_FALSE(LoadPngFromFile("not-an-image.png").IsOk());
        EXPECT_TRUE(log.contains(wxLOG_Error, "Failed to load image from file: not-an-image.png"));
        wxRemoveFile("not-an-image.png");
    }
}

// An installed program runs in whatever folder it was started from: a relative fallback path
// that the working directory lacks is found in the data folder installed with the program.
TEST(Resources, FallbackFileIsFoundInTheInstalledDataFolder) {
    // The test creates resources/ under the installed data folder and removes the whole folder at
    // the end.
    const wxString data = installedDataDir();
    ASSERT_TRUE(wxFileName::Mkdir(data + "/resources", wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
    const wxString installed = data + "/resources/installed-only.png";
    ASSERT_TRUE(wxCopyFile(wxString(SCRIVO_RESOURCE_SRC) + "/card.png", installed));
    const wxString previous = wxGetCwd();
    // The temporary folder has no resources/installed-only.png, so only the data folder can supply
    // it.
    ASSERT_TRUE(wxSetWorkingDirectory(wxFileName::GetTempDir()));
    {
        LogCapture log;
        EXPECT_TRUE(LoadPngFromFile("resources/installed-only.png").IsOk());
        // A load found through the data folder logs nothing, not even the fallback.
        EXPECT_TRUE(log.records().empty());
    }
    // With the installed copy gone, the same relative path must now fail with the file error.
    wxRemoveFile(installed);
    {
        LogCapture log;
        EXPECT_FALSE(LoadPngFromFile("resources/installed-only.png").IsOk());
        EXPECT_TRUE(log.contains(wxLOG_Error,
                                 "Failed to load image from file: resources/installed-only.png"));
    }
    wxSetWorkingDirectory(previous);
    // Removes the data folder recursively, together with the resources/ folder the test made.
    wxFileName::Rmdir(data, wxPATH_RMDIR_RECURSIVE);
}

TEST_F(InRunDir, CompiledCatalogsLoadThroughTheCurrentDirectoryPrefix) {
    // With the working directory set to the run folder, the "." prefix makes the catalogs there
    // the ones found.
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(".");
    const struct {
        const char* lang;
        const char* errorCode;
    } cases[] = {{"nl", "Foutcode:"}, {"fr", "Code d'erreur :"}, {"de", "Fehlercode:"}};
    for (const auto& c : cases) {
        // wxTranslations::Set takes ownership and deletes the instance it replaces, so a new
        // object is made for each language.
        auto* translations = new wxTranslations;
        translations->SetLanguage(c.lang);
        wxTranslations::Set(translations);
        EXPECT_TRUE(translations->AddCatalog("internat")) << c.lang;
        // The expected translations are compared as UTF-8, since they are kept as narrow string
        // literals.
        EXPECT_EQ(wxGetTranslation("Error code:"), wxString::FromUTF8(c.errorCode));
        // A text the catalog lacks comes back unchanged.
        EXPECT_EQ(wxGetTranslation("no such text"), "no such text");
    }
    // Deletes the last instance and leaves no translations active for later tests.
    wxTranslations::Set(nullptr);
}

TEST(Resources, SvgImagesAndTheProgramIcon) {
    LogCapture log;
    for (std::uint16_t id : {1122, 1123}) {
        // The bundle is made for 20×20 but renders at exactly 250×250, as a vector image allows.
        const wxBitmapBundle bundle = LoadSvgBundleFromResource(id, wxSize(20, 20));
        ASSERT_TRUE(bundle.IsOk()) << id;
        const wxBitmap big = bundle.GetBitmap(wxSize(250, 250));
        EXPECT_EQ(big.GetSize(), wxSize(250, 250));
    }
    EXPECT_TRUE(log.records().empty());

    EXPECT_FALSE(LoadSvgBundleFromResource(9, wxSize(20, 20)).IsOk());
    EXPECT_TRUE(log.contains(wxLOG_Error, "SVG resource not found: 9"));
    // Id 1122 exists as an SVG, yet the PNG lookup must not find it, because entries are told
    // apart by type as well as id.
    EXPECT_FALSE(LoadPngFromResource(1122).IsOk()) << "an SVG is no PNG resource";

    const wxIconBundle icons = LoadIconBundle("sample");
    // With FALLBACK_NONE, GetIcon succeeds only when an icon of exactly that size is present, so
    // all four sizes must be there.
    EXPECT_EQ(icons.GetIconCount(), 4u);
    for (int size : {16, 32, 48, 256}) {
        EXPECT_TRUE(icons.GetIcon(wxSize(size, size), wxIconBundle::FALLBACK_NONE).IsOk()) << size;
    }
    EXPECT_EQ(appIcon().GetSize(), wxSize(32, 32));
    EXPECT_TRUE(LoadIconBundle("nothing").IsEmpty());
    EXPECT_TRUE(log.contains(wxLOG_Error, "Icon resource not found: nothing"));
}

TEST(Resources, TableHasNoDuplicateIdentifiers) {
    // Compares every pair once (j > i) and finds no repeated type-and-id pair; it also requires
    // every entry to have a nonzero size.
    const auto all = resources::allResources();
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_GT(all[i].size, 0u);
        for (size_t j = i + 1; j < all.size(); ++j) {
            EXPECT_FALSE(all[i].type == all[j].type && all[i].id == all[j].id)
                << all[i].type << " " << all[i].id;
        }
    }
    // Comparing addresses requires allResources to return the same table findResource searches,
    // with PNG 106 as its first entry.
    EXPECT_EQ(resources::findResource("PNG", 106), &all[0]);
    // A PNG id the table lacks yields nullptr rather than a near match.
    EXPECT_EQ(resources::findResource("PNG", 1), nullptr);
}

}  // namespace
}  // namespace ovik::pcsign::gui_test
