// Force-included into the Windows build's test programs: the POSIX environment
// calls the suites use, on the C run-time's environment (which also sets the
// process environment the library reads).
#pragma once

#if defined(_WIN32)
#include <stdlib.h>

extern "C" __declspec(dllimport) int __stdcall SetEnvironmentVariableA(const char *name, const char *value);

inline int setenv(const char *name, const char *value, int overwrite)
{
    if (!overwrite && getenv(name) != nullptr)
        return 0;
    if (_putenv_s(name, value) != 0)
        return -1;
    // An empty value removes a run-time variable; the process keeps it, empty.
    return SetEnvironmentVariableA(name, value) ? 0 : -1;
}

inline int unsetenv(const char *name)
{
    return _putenv_s(name, "") == 0 ? 0 : -1;
}
#endif
