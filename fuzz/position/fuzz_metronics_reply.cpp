// Metronics reply lines: a value or ERR_POS_INSTR_COMM with its message.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "position/reply_parsers.h"
#include "qx/common.h"

namespace {
int quiet(const char *, ...)
{
    return 0;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    u_msg_sink = quiet;
    const std::string line(reinterpret_cast<const char *>(data), size);
    double mm = 0;
    const int rc = qx::position::metronics_value(line, "fuzz", mm);
    if (rc != 0 && rc != ERR_POS_INSTR_COMM)
        std::abort();
    return 0;
}
