// An 8-bit picture as PNG bytes through the distribution's libpng, for the tools that
// write previews.  Include it only where libpng is found.
#pragma once

#include <png.h>

#include <string>

namespace qx::tools {

namespace png_detail {

inline void append_bytes(png_structp png, png_bytep data, png_size_t length)
{
    static_cast<std::string *>(png_get_io_ptr(png))->append(reinterpret_cast<const char *>(data), length);
}

inline void no_flush(png_structp) {}

} // namespace png_detail

// Encodes width x height pixels of the given colour type (PNG_COLOR_TYPE_GRAY or
// PNG_COLOR_TYPE_RGB), rows[y] pointing at row y, and appends them to *out; false
// when libpng fails.  libpng reports an error by a long jump: nothing between the
// setjmp and the jump may need a destructor, so the rows and the output are the
// caller's.
inline bool png_encode_rows(png_bytep *rows, int width, int height, int colour, std::string *out)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, png_detail::append_bytes, png_detail::no_flush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, colour,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace qx::tools
