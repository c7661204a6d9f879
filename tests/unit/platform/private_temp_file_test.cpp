// Short-lived private files: new, the user's alone, gone afterwards, and swept up after a crash.
#include "platform/private_temp_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "tests/support/temp_dir.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace ovik::pcsign::platform {
namespace {

namespace fs = std::filesystem;

// Reads the file as raw bytes, so embedded NUL and 0xff bytes compare exactly; a file that cannot
// be opened reads as empty.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Creates or truncates the file; the temporary stream is flushed and closed at the end of the
// statement.
void writeAll(const fs::path& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

class PrivateTempFileTest : public ::testing::Test {
  protected:
    // On POSIX the runtime folder is pointed at a not-yet-existing folder inside this test's
    // temporary folder, so the library must create it (checked as 0700 below). On Windows dir_ is
    // the real private folder, which outlives the test.
    void SetUp() override {
#ifdef _WIN32
        dir_ = privateTempDir();
#else
        dir_ = temp_.path() / "run";
        setenv("SCRIVO_RUNTIME_DIR", dir_.c_str(), 1);
#endif
    }
    testing::TempDir temp_{"privtmp"};
    fs::path dir_;
};

TEST_F(PrivateTempFileTest, FileIsNewPrivateAndGoneWithItsOwner) {
    // The length is given because the literal holds a NUL: 9 bytes of header, the NUL, 6 for
    // "binary" and the 0xff byte make 17.
    const std::string pdf("%PDF-1.4\n\0binary\xff", 17);
    fs::path seen;
    {
        // Scoped so that its destructor runs at the closing brace, before the check that the file
        // is gone.
        PrivateTempFile file("scrivo-test-", ".pdf", pdf);
        seen = file.path();
        EXPECT_EQ(seen.parent_path(), privateTempDir());
        EXPECT_TRUE(seen.filename().string().starts_with("scrivo-test-"));
        EXPECT_EQ(seen.extension(), ".pdf");
        EXPECT_EQ(readAll(seen), pdf);
#ifndef _WIN32
        struct stat st {};
        ASSERT_EQ(::stat(seen.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
        // Two at once never share a name.
        PrivateTempFile other("scrivo-test-", ".pdf", "x");
        EXPECT_NE(other.path(), seen);
    }
    EXPECT_FALSE(fs::exists(seen));

    // remove() may come before destruction and may be called again without throwing.
    PrivateTempFile removedEarly("scrivo-test-", ".pdf", pdf);
    removedEarly.remove();
    EXPECT_FALSE(fs::exists(removedEarly.path()));
    EXPECT_NO_THROW(removedEarly.remove());
}

TEST_F(PrivateTempFileTest, ExclusiveCreationNeverOpensWhatIsAlreadyThere) {
    fs::create_directories(dir_);
    const fs::path victim = temp_.path() / "victim.txt";
    writeAll(victim, "keep me");

    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
    };
    const std::vector<Case> cases = {
        {"an existing file", [](const fs::path& p) { writeAll(p, "someone else's"); }},
#ifndef _WIN32
        {"a link to another file", [&](const fs::path& p) { fs::create_symlink(victim, p); }},
        {"a dangling link", [&](const fs::path& p) { fs::create_symlink(dir_ / "nowhere", p); }},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own name from its index, so nothing planted by an earlier case is in
        // the way.
        const fs::path target = dir_ / (std::string("planted-") + std::to_string(&c - &cases[0]));
        c.plant(target);
        // Creation must refuse the planted name with file_exists rather than open or follow it;
        // reaching the next line means it did not.
        try {
            createExclusiveFile(target, "agreement");
            ADD_FAILURE() << "the planted name was opened";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), std::errc::file_exists);
        }
        EXPECT_EQ(readAll(victim), "keep me");
        // A dangling link must not make its target come into being.
        EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
    }
}

#ifndef _WIN32
TEST_F(PrivateTempFileTest, FolderOpenToOthersIsRefusedAndTheUmaskCannotWidenTheFile) {
    fs::create_directories(dir_);
    // The folder becomes 0711, and the constructor must throw before writing anything into it.
    fs::permissions(dir_, fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
    EXPECT_THROW(PrivateTempFile("scrivo-test-", ".pdf", "x"), std::system_error);
    EXPECT_TRUE(fs::is_empty(dir_));

    // The umask does not widen the file either.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::replace);
    // With umask 0 a loose create mode would show through; the old mask is restored right after
    // construction so later tests are not affected.
    const mode_t old = ::umask(0);
    PrivateTempFile file("scrivo-test-", ".pdf", "x");
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(file.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}
#endif

TEST_F(PrivateTempFileTest, StaleFilesOfOurPrefixAreRemovedAndNothingElse) {
    const fs::path dir = privateTempDir();
    writeAll(dir / "scrivo-test-1111.pdf", "left by a crash");
    writeAll(dir / "scrivo-test-2222.pdf", "left by a crash");
    writeAll(dir / "scrivoapp", "not ours to remove");
    writeAll(dir / "other-scrivo-test-3333.pdf", "not ours to remove");
    fs::create_directory(dir / "scrivo-test-folder");

    // Only regular files whose names start with the prefix count: 2 here. The folder and the names
    // that merely contain the prefix stay, and a second sweep finds nothing.
    EXPECT_EQ(removeStalePrivateTempFiles("scrivo-test-"), 2);
    EXPECT_FALSE(fs::exists(dir / "scrivo-test-1111.pdf"));
    EXPECT_FALSE(fs::exists(dir / "scrivo-test-2222.pdf"));
    EXPECT_TRUE(fs::exists(dir / "scrivoapp"));
    EXPECT_TRUE(fs::exists(dir / "other-scrivo-test-3333.pdf"));
    EXPECT_TRUE(fs::is_directory(dir / "scrivo-test-folder"));
    EXPECT_EQ(removeStalePrivateTempFiles("scrivo-test-"), 0);
#ifdef _WIN32
    // On Windows the folder is shared with other runs, so the kept entries are removed by hand.
    fs::remove_all(dir / "scrivo-test-folder");
    fs::remove(dir / "scrivoapp");
    fs::remove(dir / "other-scrivo-test-3333.pdf");
#endif
}

}  // namespace
}  // namespace ovik::pcsign::platform
