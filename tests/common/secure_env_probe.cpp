// Prints the installation and configuration folders the library settles on, one a
// line, for the test of a process with raised rights.
#include <cstdio>

#include "qx/common.h"

namespace {
int quiet(const char *, ...)
{
    return 0;
}
} // namespace

int main()
{
    u_msg_sink = quiet;
    const char *install = u_install_dir();
    const char *config = u_config_dir();
    std::printf("%s\n%s\n", install ? install : "(none)", config ? config : "(none)");
    return 0;
}
