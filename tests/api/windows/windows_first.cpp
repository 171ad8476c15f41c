/* A host that includes <windows.h> before the library's headers. */
#include <windows.h>

#include "all_public_headers.h"

#define WINDOWS_HANDLE_CHECK windows_first_cpp
#include "handle_checks.h"
