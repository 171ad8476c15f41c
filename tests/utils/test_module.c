/* A module for the version tests: with QX_TEST_DLL_VERSION it answers
   DllGetVersion with 5.82 build 7600, and with QX_TEST_DLL_VERSION64 also with the
   64-bit version 1.2.3.4. */
#include <stdint.h>

#if defined(QX_TEST_DLL_VERSION)
typedef struct {
    uint32_t size, major, minor, build, platform, flags;
    uint64_t version;
} version_info;

__attribute__((visibility("default"))) int DllGetVersion(version_info *info)
{
    if (info == 0 || info->size != 32)
        return -1;
    info->major = 5;
    info->minor = 82;
    info->build = 7600;
#if defined(QX_TEST_DLL_VERSION64)
    info->version = ((uint64_t)1 << 48) | ((uint64_t)2 << 32) | ((uint64_t)3 << 16) | 4;
#endif
    return 0;
}
#endif

__attribute__((visibility("default"))) int qx_test_module_marker(void)
{
    return 42;
}
