/*
 * Exports the library's version text through the C entry, and checks at compile time that
 * QX_VERSION_STRING spells the three version numbers.
 */
#include <string_view>

#include "platform/c_entry.h"
#include "qx/qx.h"

// Two macro levels let the number macros expand before # turns them into text.
#define QX_TEXT_OF(x) #x
#define QX_VERSION_TEXT_OF(a, b, c) QX_TEXT_OF(a) "." QX_TEXT_OF(b) "." QX_TEXT_OF(c)
static_assert(std::string_view(QX_VERSION_TEXT_OF(QX_VERSION_MAJOR, QX_VERSION_MINOR, QX_VERSION_PATCH)) ==
                  QX_VERSION_STRING,
              "QX_VERSION_STRING spells the three numbers");

extern "C" QX_API const char *qx_version(void)
try {
    return QX_VERSION_STRING;
} catch (...) {
    return qx::c_entry_failed("");
}
