// DynLib on this system: a library loaded by full path only, its exports found, and unloaded on
// close unless it was opened to stay (a library whose types and threads outlive any one use).
#include "platform/dynlib.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

namespace ovik::pcsign::platform {
namespace {

// Whether the loader still has the library mapped (without loading it).
bool stillLoaded(const char* path) {
    void* h = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (h) {
        dlclose(h);
    }
    return h != nullptr;
}

TEST(DynLib, LoadsByFullPathOnlyAndFindsExports) {
    std::string error;
    EXPECT_FALSE(DynLib::open("libscrivo_dynlib_test_module.so", error));
    EXPECT_EQ(error, "not an absolute path");

    DynLib lib = DynLib::open(SCRIVO_DYNLIB_TEST_MODULE, error);
    ASSERT_TRUE(lib) << error;
    auto* answer = reinterpret_cast<int (*)()>(lib.symbol("scrivo_dynlib_test_answer", error));
    ASSERT_NE(answer, nullptr) << error;
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(lib.symbol("no_such_export_anywhere", error), nullptr);
    EXPECT_FALSE(error.empty());

    error.clear();
    EXPECT_FALSE(DynLib::open(std::string(SCRIVO_DYNLIB_TEST_MODULE) + ".absent", error));
    EXPECT_FALSE(error.empty());
}

TEST(DynLib, UnloadsOnCloseUnlessOpenedToStay) {
    struct Case {
        const char* name;
        DynLib::Unload unload;
        bool loadedAfterClose;
    };
    const Case cases[] = {
        {"unloaded on close", DynLib::Unload::OnClose, false},
        {"kept until the process ends", DynLib::Unload::Never, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stay case goes last: nothing unloads that library afterwards.
        ASSERT_FALSE(stillLoaded(SCRIVO_DYNLIB_TEST_MODULE));
        std::string error;
        DynLib lib = DynLib::open(SCRIVO_DYNLIB_TEST_MODULE, error, c.unload);
        ASSERT_TRUE(lib) << error;
        EXPECT_TRUE(stillLoaded(SCRIVO_DYNLIB_TEST_MODULE));
        EXPECT_TRUE(lib.close(error)) << error;
        EXPECT_FALSE(lib);
        EXPECT_EQ(stillLoaded(SCRIVO_DYNLIB_TEST_MODULE), c.loadedAfterClose);
    }
}

}  // namespace
}  // namespace ovik::pcsign::platform
