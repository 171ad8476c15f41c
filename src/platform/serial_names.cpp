// Port names shared by every platform: "COMn" and "\\.\COMn".
#include "platform/serial_port.h"

namespace qx::platform {

int com_port_number(std::string_view name)
{
    std::string_view n = name;
    if (n.starts_with("\\\\.\\"))
        n.remove_prefix(4);
    if (n.size() <= 3 || (n.substr(0, 3) != "COM" && n.substr(0, 3) != "com"))
        return 0;
    int number = 0;
    for (char c : n.substr(3)) {
        if (c < '0' || c > '9' || number > 999)
            return 0;
        number = number * 10 + (c - '0');
    }
    return number;
}

} // namespace qx::platform
