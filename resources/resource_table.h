#pragma once
// The images compiled into the program (the counterpart of Windows module resources). The table is
// generated at build time from resources/manifest.txt.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace ovik::pcsign::resources {

struct EmbeddedResource {
    std::string_view type;  // "PNG", "SVG" or "ICON"
    std::int32_t id;        // numeric identifier; for ICON the edge length in pixels
    std::string_view name;  // ICON: the icon's name; else the fallback file path or empty
    const std::uint8_t* data;
    std::size_t size;
};

// Every entry, in manifest order.
std::span<const EmbeddedResource> allResources();

// The entry of that type and numeric identifier, or null.
const EmbeddedResource* findResource(std::string_view type, std::int32_t id);

}  // namespace ovik::pcsign::resources
