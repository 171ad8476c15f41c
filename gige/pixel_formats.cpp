/*
 * Holds the fixed table of accepted formats; the lookup is an exact, case-sensitive match on the
 * name, and the pointer it answers points into the static table, so it stays valid for the
 * program's life.
 */
#include <cstring>

#include "gige_internal.h"

namespace qx::gige {

namespace {

// Unpacked monochrome formats: whole bytes a pixel, the significant bits low.
const PixelFormat formats[] = {
    {"Mono8", ARV_PIXEL_FORMAT_MONO_8, 8, 1},    {"Mono10", ARV_PIXEL_FORMAT_MONO_10, 10, 2},
    {"Mono12", ARV_PIXEL_FORMAT_MONO_12, 12, 2}, {"Mono14", ARV_PIXEL_FORMAT_MONO_14, 14, 2},
    {"Mono16", ARV_PIXEL_FORMAT_MONO_16, 16, 2},
};

} // namespace

const PixelFormat *find_pixel_format(const std::string &name)
{
    for (const PixelFormat &f : formats)
        if (name == f.name)
            return &f;
    return nullptr;
}

std::string pixel_format_names()
{
    std::string s;
    for (const PixelFormat &f : formats) {
        if (!s.empty())
            s += ", ";
        s += f.name;
    }
    return s;
}

} // namespace qx::gige
