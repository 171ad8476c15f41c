// The acquisition light path of system type 21: the level kept in the record.
#include "acquisition/light_output.h"

#include "qx/common.h"

namespace qx::acquisition {

int light_write(sys_info_t *instr, int level)
{
    if (!instr)
        return ERR_SYS_INFO_NOT_AVAIL;
    if (level < 0 || level > 65535)
        return ERR_PARAM_OUT_OF_RANGE;
    instr->acqLightLevel = static_cast<uint16_t>(level);
    return 0;
}

int light_read(sys_info_t *instr, int *level)
{
    if (!instr)
        return ERR_SYS_INFO_NOT_AVAIL;
    if (level)
        *level = instr->acqLightLevel;
    return 0;
}

} // namespace qx::acquisition
