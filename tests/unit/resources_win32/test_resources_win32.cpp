// The program's images come from its own module resources (scrivo.rc, made from the manifest):
// every manifest entry must be found there with the bytes of its file, and each size of the icon
// "sample" must be the image of that size.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "resources/resource_table.h"

namespace res = ovik::pcsign::resources;

namespace {

std::uint32_t bigEndian32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           p[3];
}

}  // namespace

TEST(ResourcesWin32, EveryManifestEntryIsAModuleResource) {
    const auto all = res::allResources();
    ASSERT_FALSE(all.empty());
    for (const res::EmbeddedResource& r : all) {
        SCOPED_TRACE(std::string(r.type) + " " + std::to_string(r.id));
        ASSERT_NE(r.data, nullptr);
        ASSERT_GT(r.size, 24u);
        if (r.type == "SVG") {
            const std::string text(reinterpret_cast<const char*>(r.data), r.size);
            EXPECT_NE(text.find("<svg"), std::string::npos);
        } else {
            EXPECT_EQ(std::memcmp(r.data, "\x89PNG\r\n\x1a\n", 8), 0);
        }
        if (r.type == "ICON") {
            // The width in the PNG header (IHDR) is the icon size the entry stands for.
            EXPECT_EQ(r.name, "sample");
            EXPECT_EQ(bigEndian32(r.data + 16), std::uint32_t(r.id));
        }
    }
}

TEST(ResourcesWin32, ResourceBytesAreTheFilesBytes) {
    const res::EmbeddedResource* walleto = res::findResource("PNG", 1121);
    ASSERT_NE(walleto, nullptr);
    std::ifstream in(SCRIVO_RESOURCES_DIR "/Walleto.png", std::ios::binary);
    ASSERT_TRUE(in);
    const std::string file((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(walleto->size, file.size());
    EXPECT_EQ(std::memcmp(walleto->data, file.data(), file.size()), 0);
    EXPECT_EQ(res::findResource("PNG", 1), nullptr);
}
