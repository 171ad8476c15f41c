// The PMAC communication library stand-in: the library's seventeen exported
// functions, each handed to the simulated card.  Nothing else is exported.
#include "motion/pmac_api.h"

extern "C" const pmac_table_t *pmacsim_library(void);

namespace {
const pmac_table_t &lib()
{
    static const pmac_table_t *table = pmacsim_library();
    return *table;
}
} // namespace

#define QX_PMAC_EXPORT(name, ret, params, args)                                                              \
    extern "C" __attribute__((visibility("default"))) ret name params                                        \
    {                                                                                                        \
        return lib().name args;                                                                              \
    }
QX_PMAC_ALL(QX_PMAC_EXPORT)
