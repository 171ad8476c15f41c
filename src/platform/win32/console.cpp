#include "platform/console.h"

#include "platform/win32/wide.h"

namespace qx::platform {

// A key press waiting in the console's input buffer (other console events such as
// focus or mouse changes do not count, and nothing is taken from the buffer).
bool console_key_waiting()
{
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (in == nullptr || in == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &mode))
        return false;
    INPUT_RECORD records[64];
    DWORD count = 0;
    if (!PeekConsoleInputW(in, records, 64, &count))
        return false;
    for (DWORD i = 0; i < count; ++i)
        if (records[i].EventType == KEY_EVENT && records[i].Event.KeyEvent.bKeyDown)
            return true;
    return false;
}

} // namespace qx::platform
