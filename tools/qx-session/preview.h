// Pictures of a session for people: the frames, the phase map and the residual map
// as PNG (encoded by libpng), with a colour scale beside the maps.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qx::tools::session {

// False when this build has no PNG encoder: then every encoder below gives "".
bool png_available();

// An 8-bit RGB picture, row by row.
struct Rgb {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels; // 3 bytes a pixel
};

// The PNG file of a picture ("" when it cannot be encoded).
std::string png_encode(const Rgb &picture);

// A camera frame of bits-deep pixels in grey.
Rgb frame_picture(std::span<const uint16_t> pixels, int width, int height, int bits);

// A map of values (NaN: no value, drawn grey) through a colour scale from lo to hi,
// and the scale itself as a bar at the right, lo at its foot.  cyclic: a scale
// whose ends meet (for phase).
Rgb map_picture(std::span<const float> values, int width, int height, double lo, double hi, bool cyclic);

// Pictures smaller than the data: the whole factor by which a picture of `width`
// pixels must shrink to be at most `most` wide (1 when it already is).
int shrink_factor(int width, int most);
// A frame or map shrunk by factor k: each k x k block (fewer at the right and bottom
// edges) becomes its mean.  A map's NaNs are left out of the mean (a block of nothing
// else stays NaN); a cyclic map's values are angles, averaged round the circle.
struct Shrunk {
    int width = 0, height = 0;
};
Shrunk shrunk_size(int width, int height, int k);
std::vector<uint16_t> shrink_frame(std::span<const uint16_t> pixels, int width, int height, int k);
std::vector<float> shrink_map(std::span<const float> values, int width, int height, int k, bool cyclic);

} // namespace qx::tools::session
