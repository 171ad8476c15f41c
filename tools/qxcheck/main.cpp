// qxcheck: service checks of an instrument's text files.
#include <cstdio>
#include <cstring>

#include "../output_check.h"
#include "commands.h"
#include "qx/qx.h"

namespace {

void usage(std::FILE *to)
{
    // Writes to the terminal are cast to void here and below: a failed one has nowhere to be reported.
    (void)std::fprintf(to, "usage:\n");
    for (const qx::tools::check::Command *c = qx::tools::check::commands; c->name != nullptr; ++c)
        (void)std::fprintf(to, "  qxcheck %s %s\n      %s\n", c->name, c->synopsis, c->summary);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        usage(stdout);
        return qx::tools::finish_output("qxcheck", 0);
    }
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("qxcheck (qx) %s\n", QX_VERSION_TEXT);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    // the library's messages are this tool's output
    u_msg_sink = qx::tools::stdout_sink;
    for (const qx::tools::check::Command *c = qx::tools::check::commands; argc >= 2 && c->name != nullptr;
         ++c) {
        if (std::strcmp(argv[1], c->name) != 0)
            continue;
        int status = c->run(argc - 1, argv + 1);
        if (status == 2)
            usage(stderr);
        return qx::tools::finish_output("qxcheck", status);
    }
    usage(stderr);
    return 2;
}
