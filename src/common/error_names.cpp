#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "qx/common.h"

namespace {

// Entry 0 is never shown: code 0 is named by the lookup itself.
constexpr const char *error_names[] = {
    "",
#define QX_ERROR(name) #name,
#include "qx/error_list.h"
#undef QX_ERROR
};
static_assert(sizeof error_names / sizeof error_names[0] == QX_ERROR_COUNT);
static_assert(QX_ERROR_COUNT == 463);

} // namespace

extern "C" {

QX_API const char *u_error_name(int code)
{
    if (code == 0)
        return "NO_ERROR";
    if (code > 0 && code < QX_ERROR_COUNT)
        return error_names[code];
    // The library's own threads name errors beside the host's: the one text that is
    // built at run time gets a buffer per thread.
    thread_local char text[QX_ERROR_TEXT_SIZE];
    std::snprintf(text, sizeof text, "invalid error number %d", code);
    return text;
}

QX_API void u_print_error(int code)
{
    if (code != 0)
        u_msg_sink("%s\n", u_error_name(code));
}

QX_API void u_exit_on_error(int code)
{
    if (code != 0) {
        u_print_error(code);
        std::exit(1);
    }
}

QX_API void u_system_error_text(int code, char *buffer)
{
    if (buffer == nullptr)
        return;
    auto message = qx::platform::system_error_message(code);
    if (message)
        std::snprintf(buffer, QX_ERROR_TEXT_SIZE, "%s", message->c_str());
    else
        std::snprintf(buffer, QX_ERROR_TEXT_SIZE, "System error code 0x%8.8X", static_cast<unsigned>(code));
}

QX_API void u_print_system_error(int code)
{
    char text[QX_ERROR_TEXT_SIZE];
    u_system_error_text(code, text);
    u_msg_sink("%s\n", text);
}

} // extern "C"
