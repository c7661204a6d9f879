// The Windows side of the resource table: the images are the module's own resources (scrivo.rc,
// made from the manifest at build time); the table lists the manifest's entries and finds their
// bytes in the running executable. An entry whose resource is missing has no data, so the
// program falls back to the file as it does for a missing resource anywhere.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "resources/resource_table.h"

namespace ovik::pcsign::resources {
namespace {

struct IndexEntry {
    const char* type;
    std::int32_t id;
    const char* name;
};

constexpr IndexEntry kIndex[] = {
#include "resource_index.inc"
};

std::span<const std::uint8_t> moduleResource(LPCWSTR name, LPCWSTR type) {
    HRSRC found = ::FindResourceW(nullptr, name, type);
    if (!found) {
        return {};
    }
    HGLOBAL loaded = ::LoadResource(nullptr, found);  // module resources need no freeing
    const void* data = loaded ? ::LockResource(loaded) : nullptr;
    if (!data) {
        return {};
    }
    return {static_cast<const std::uint8_t*>(data), ::SizeofResource(nullptr, found)};
}

// The wide forms of RT_ICON and RT_GROUP_ICON, whatever UNICODE says.
const LPCWSTR kIcon = MAKEINTRESOURCEW(3);
const LPCWSTR kGroupIcon = MAKEINTRESOURCEW(14);

// An icon group lists its images (width 0 meaning 256) with the numbers of the RT_ICON resources
// that hold them; ours hold PNG files as they are.
#pragma pack(push, 2)
struct GroupIconEntry {
    BYTE width;
    BYTE height;
    BYTE colours;
    BYTE reserved;
    WORD planes;
    WORD bitCount;
    DWORD bytes;
    WORD id;
};
struct GroupIconHeader {
    WORD reserved;
    WORD type;
    WORD count;
};
#pragma pack(pop)

std::span<const std::uint8_t> iconImage(const char* name, std::int32_t edge) {
    std::wstring wide(name, name + std::strlen(name));
    auto group = moduleResource(wide.c_str(), kGroupIcon);
    if (group.size() < sizeof(GroupIconHeader)) {
        return {};
    }
    GroupIconHeader header;
    std::memcpy(&header, group.data(), sizeof header);
    for (WORD i = 0; i < header.count; ++i) {
        const std::size_t at = sizeof header + i * sizeof(GroupIconEntry);
        if (at + sizeof(GroupIconEntry) > group.size()) {
            break;
        }
        GroupIconEntry entry;
        std::memcpy(&entry, group.data() + at, sizeof entry);
        if ((entry.width == 0 ? 256 : entry.width) == edge) {
            return moduleResource(MAKEINTRESOURCEW(entry.id), kIcon);
        }
    }
    return {};
}

std::vector<EmbeddedResource> loadTable() {
    std::vector<EmbeddedResource> table;
    for (const IndexEntry& e : kIndex) {
        std::span<const std::uint8_t> bytes;
        const std::string_view type = e.type;
        if (type == "ICON") {
            bytes = iconImage(e.name, e.id);
        } else {
            const std::wstring wideType(type.begin(), type.end());
            bytes = moduleResource(MAKEINTRESOURCEW(e.id), wideType.c_str());
        }
        table.push_back(
            {e.type, e.id, e.name, bytes.empty() ? nullptr : bytes.data(), bytes.size()});
    }
    return table;
}

}  // namespace

std::span<const EmbeddedResource> allResources() {
    static const std::vector<EmbeddedResource> table = loadTable();
    return table;
}

}  // namespace ovik::pcsign::resources
