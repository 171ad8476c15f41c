// The live-display module stand-in: its five setters, each recorded by the
// simulation so that tests and host developers see what the host set.
#include <cstdio>
#include <string>

#include "fgsim.h"

namespace {

void record(const char *name, double value)
{
    char text[96];
    (void)std::snprintf(text, sizeof text, "%s %g", name, value); // a long name is cut at the buffer's end
    qx::sim::fgsim::record_live_display(text);
}

} // namespace

extern "C" {

FGSIM_API int SetLDNFringes(int value)
{
    record("SetLDNFringes", value);
    return 1;
}
FGSIM_API int SetLDPhaseRes(int value)
{
    record("SetLDPhaseRes", value);
    return 1;
}
FGSIM_API int SetLDKelmScale(double value)
{
    record("SetLDKelmScale", value);
    return 1;
}
FGSIM_API int SetLDMinArea(int value)
{
    record("SetLDMinArea", value);
    return 1;
}
FGSIM_API int RunLDCommand(const char *command)
{
    qx::sim::fgsim::record_live_display(std::string("RunLDCommand ") + (command ? command : ""));
    return 1;
}
}
