/* The comparisons a Windows host makes between the library's handles and its own:
   included once by each of the programs that include <windows.h> first or last, in
   C and in C++.  WINDOWS_HANDLE_CHECK names the function; it answers the number of
   checks that failed. */
#include <stdio.h>

#define WINDOWS_HANDLE_CHECK_TEXT(name) #name
#define WINDOWS_HANDLE_CHECK_NAME(name) WINDOWS_HANDLE_CHECK_TEXT(name)

#ifdef __cplusplus
extern "C" {
#endif
int WINDOWS_HANDLE_CHECK(void);
#ifdef __cplusplus
}
#endif

int WINDOWS_HANDLE_CHECK(void)
{
    int failures = 0;
    sio_handle_t port = INVALID_HANDLE_VALUE;
    HANDLE own = INVALID_HANDLE_VALUE;
    qx_handle_t none = QX_INVALID_HANDLE;

    /* The library's closed value is the system's, whichever header named it. */
    if (port != INVALID_HANDLE_VALUE || none != INVALID_HANDLE_VALUE || own != port || own != none)
        ++failures;
    if (QX_INVALID_HANDLE != INVALID_HANDLE_VALUE)
        ++failures;

    /* A record's link starts closed; no record holds the closed value. */
    if (sysInfo[0].instrHandle != INVALID_HANDLE_VALUE || sb_find_instr_link(INVALID_HANDLE_VALUE) != NULL)
        ++failures;

    /* Closing a closed port fails and leaves it closed; a port that is not there
       does not open and stays closed. */
    if (sio_close(&port) != ERR_SERIAL_NOT_OPEN || port != INVALID_HANDLE_VALUE)
        ++failures;
    if (sio_open("\\\\.\\qx-no-such-port", &port) != ERR_CANT_OPEN_SERIAL || port != INVALID_HANDLE_VALUE)
        ++failures;

    /* A handle of the host's own goes into the library's handle type and back
       without a cast. */
    own = CreateEventW(NULL, TRUE, FALSE, NULL);
    port = own;
    if (own == NULL || port != own || port == INVALID_HANDLE_VALUE)
        ++failures;
    if (own != NULL && !CloseHandle(port))
        ++failures;

    if (failures != 0)
        printf("%s: %d handle comparisons failed\n", WINDOWS_HANDLE_CHECK_NAME(WINDOWS_HANDLE_CHECK),
               failures);
    return failures;
}
