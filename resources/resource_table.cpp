/*
 * Linear search of the table in manifest order; the first entry matching both type and id wins.
 */
#include "resources/resource_table.h"

namespace ovik::pcsign::resources {

const EmbeddedResource* findResource(std::string_view type, std::int32_t id) {
    for (const EmbeddedResource& r : allResources()) {
        if (r.type == type && r.id == id) {
            return &r;
        }
    }
    return nullptr;
}

}  // namespace ovik::pcsign::resources
