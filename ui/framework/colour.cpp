#include "ui/framework/colour.h"

#include <algorithm>

namespace ovik::pcsign {

wxColour lerpColour(const wxColour& a, const wxColour& b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    // For example, channel 0 to 255 at t 0.5 gives 127.5, which is truncated to 127.
    auto mix = [t](int x, int y) { return static_cast<unsigned char>(x + (y - x) * t); };
    return wxColour(mix(a.Red(), b.Red()), mix(a.Green(), b.Green()), mix(a.Blue(), b.Blue()));
}

}  // namespace ovik::pcsign
