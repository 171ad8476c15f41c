/* A host that includes <windows.h> after the library's headers. */
#include <windows.h>

#include "all_public_headers.h"

#define WINDOWS_HANDLE_CHECK windows_last_cpp
#include "handle_checks.h"
