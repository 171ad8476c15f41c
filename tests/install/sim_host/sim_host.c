/* A plain C host in a process of its own: opens the acquisition (the camera's
   library from the simulator's folder), powers the instrument on, checks its
   identity, powers it off and closes.  Everything it needs comes from the
   environment the simulator printed.  Prints one line a step and exits 1 at the
   first failure. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qx/qx.h"

static int step(const char *what, int rc)
{
    printf("%s: %s\n", what, u_error_name(rc));
    return rc;
}

int main(void)
{
    const char *config = getenv("QX_CONFIG_DIR");
    char cal[4096];
    sys_info_t *si = &sysInfo[0];
    int rc;
    if (!config) {
        fprintf(stderr, "sim_host: QX_CONFIG_DIR is not set\n");
        return 2;
    }
    snprintf(cal, sizeof cal, "%s/system.cal", config);
    if (strncmp(qx_version(), QX_VERSION_STRING, strlen(QX_VERSION_STRING) + 1) != 0)
        return step("version", ERR_INTERNAL_QX) != 0;
    rc = step("acq_mgrinit", acq_mgrinit(0, cal, NULL));
    if (rc == 0)
        rc = step("dev_init_cntrl", dev_init_cntrl(1));
    if (rc == 0)
        rc = step("inst_on", inst_on(si));
    if (rc == 0)
        rc = step("inst_check_identity", inst_check_identity(si, 1));
    if (rc == 0)
        rc = step("inst_off", inst_off(si));
    dev_free_cntrl();
    if (step("acq_mgrclose", acq_mgrclose(si)) != 0 && rc == 0)
        rc = 1;
    return rc != 0;
}
