// qxcheck cameras INTERFACE: the GigE Vision cameras that answer one discovery
// broadcast on the named network interface, with the address to give ZoDer.ini.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#if QXCHECK_GIGE
#include "discovery.h"
#endif

namespace qx::tools::check {

int run_cameras(int argc, char **argv)
{
    if (argc != 2 || argv[1][0] == '-')
        return 2;
#if QXCHECK_GIGE
    std::vector<qx::gige::CameraInfo> found;
    std::string error;
    if (!qx::gige::discover(argv[1], 1000, &found, &error)) {
        // Writes to the terminal are cast to void here and below: a failed one has nowhere to be reported.
        (void)std::fprintf(stderr, "qxcheck cameras: %s\n", error.c_str());
        return 1;
    }
    for (const auto &c : found)
        std::printf("ADDRESS=%s  ; %s %s, serial %s, MAC %s%s%s\n", c.address.c_str(), c.manufacturer.c_str(),
                    c.model.c_str(), c.serial.c_str(), c.mac.c_str(), c.userName.empty() ? "" : ", named ",
                    c.userName.c_str());
    std::printf("%zu GigE Vision camera%s on %s\n", found.size(), found.size() == 1 ? "" : "s", argv[1]);
    return 0;
#else
    (void)std::fprintf(stderr,
                       "qxcheck cameras: this qxcheck was built without GigE Vision support (Aravis)\n");
    return 1;
#endif
}

} // namespace qx::tools::check
