// The PIFOC information file reader on arbitrary bytes.  What it accepts is written
// back and must read back to the same on-time, update time and leakage.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/directories.h"
#include "qx/calibration.h"
#include "qx/power.h"

namespace {

int quiet(const char *, ...)
{
    return 0;
}

// A scratch configuration folder for the whole run.
const std::filesystem::path &folder()
{
    static const std::filesystem::path dir = [] {
        char tmpl[] = "/tmp/qx-fuzz-pifoc-XXXXXX";
        const char *made = ::mkdtemp(tmpl);
        if (!made)
            std::abort();
        std::filesystem::create_directories(std::filesystem::path(made) / "ramps");
        ::setenv("QX_CONFIG_DIR", made, 1);
        qx::common::reset_directories();
        return std::filesystem::path(made);
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    u_msg_sink = quiet;
    const std::filesystem::path file = folder() / "ramps" / "pifoc.7";
    if (std::FILE *f = std::fopen(file.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        std::abort();
    }
    sb_pifoc_t pifoc{};
    pifoc.id = 7;
    pifoc.coeff = 0.928655;
    pifoc.beta = 0.0144;
    sys_info_t r{};
    r.instrBdType = SB_BD_XRTV;
    r.pifoc = &pifoc;
    if (xr_load_pifoc_info(&r) != 0)
        return 0;
    const sb_pifoc_t first = pifoc;
    if (xr_save_pifoc_info(&r) != 0)
        std::abort();
    pifoc.te = 0, pifoc.t1 = 0, pifoc.leakage = 0;
    if (xr_load_pifoc_info(&r) != 0 || pifoc.te != first.te || pifoc.t1 != first.t1 ||
        pifoc.leakage != first.leakage)
        std::abort();
    return 0;
}
