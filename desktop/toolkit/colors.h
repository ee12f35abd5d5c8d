// Colour arithmetic on "#RRGGBB" texts (written with upper-case digits, read in either case):
// blending, brightness, and the user's accent colour.
#pragma once

#include <string>
#include <string_view>

namespace meridoka::toolkit {

// c1 mixed into c2 by weight w (1 gives c1, 0 gives c2), each channel a*w + b*(1-w) truncated.
// When either text cannot be read (or the result is no number) c2 comes back as it was given.
std::string _mix(std::string_view c1, std::string_view c2, double w);

// The BT.709 brightness of a colour, 0.0 to 1.0, on the stored values; 1.0 for a bad text.
double _luma(std::string_view color);

// The user's accent colour: ColorizationColor (0xAARRGGBB), else AccentColor (0xAABBGGRR),
// else "#2F8FD8".
std::string system_accent();

}  // namespace meridoka::toolkit
