// The motion library stand-in: the library's exported functions, each handed to the
// simulated controller.  Nothing else is exported.  The variants (other library
// versions: an export group missing, the split position readers, a required export
// lost) are this object linked with a version script that keeps names local.
#include "motion/mwi_api.h"

extern "C" const mwi_table_t *mwisim_library(void);

namespace {
const mwi_table_t &lib()
{
    static const mwi_table_t *table = mwisim_library();
    return *table;
}
} // namespace

#define QX_MWI_EXPORT(name, ret, params, args)                                                               \
    extern "C" __attribute__((visibility("default"))) ret name##_MWI params                                  \
    {                                                                                                        \
        return lib().name args;                                                                              \
    }
QX_MWI_ALL(QX_MWI_EXPORT)
