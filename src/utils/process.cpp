#include <string>
#include <vector>

#include "platform/c_entry.h"
#include "platform/utilities.h"
#include "qx/utils.h"

namespace {

// Splits a command line into its program and arguments: blanks separate, double
// quotes group (and are removed).
std::vector<std::string> split_command(const std::string &command)
{
    std::vector<std::string> args;
    std::string current;
    bool quoted = false, any = false;
    for (char c : command) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (any)
                args.push_back(current);
            current.clear();
            any = false;
        } else {
            current.push_back(c);
            any = true;
        }
    }
    if (any)
        args.push_back(current);
    return args;
}

} // namespace

extern "C" {

QX_API int u_run_command(const char *command, int show)
try {
    std::string text(command != nullptr ? command : "");
    text.erase(0, text.find_first_not_of(" \t"));
    // The first start gets a console of its own; the command interpreter's does not.
    auto direct = qx::platform::run_process(split_command(text), true, true, {show, true});
    if (direct.started)
        return direct.code;
    auto shell = qx::platform::run_process(qx::platform::shell_command(text), true, true, {show, false});
    return shell.code;
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int u_start_process(const char *command, int show, int wait)
try {
    auto result = qx::platform::run_process(split_command(command != nullptr ? command : ""), wait != 0,
                                            false, {show, false});
    return result.code;
} catch (...) {
    return qx::c_entry_failed();
}

} // extern "C"
