// The card's unsolicited characters: any run of bytes gives an event 0..5, the event
// of its last meaningful character, and sets the state only to 1 (0x03) or 2 (0x05),
// as the last of those two says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "motion/pmac_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool new_keys = data[0] & 1;
    const std::string_view chars(reinterpret_cast<const char *>(data + 1), size - 1);
    int state = 77;
    const int event = qx::motion::pmac::decode_characters(chars, new_keys, &state);
    int expected_event = 0, expected_state = 77;
    for (char c : chars) {
        switch (c) {
        case 0x01:
        case 0x04:
            expected_event = c;
            break;
        case 0x03:
            expected_event = 3;
            expected_state = MC_STATE_RESET;
            break;
        case 0x05:
            expected_event = 5;
            expected_state = MC_STATE_ESTOP;
            break;
        case 0x02:
            expected_event = new_keys ? expected_event : 2;
            break;
        case 0x0E:
            expected_event = new_keys ? 2 : expected_event;
            break;
        default:
            break;
        }
    }
    if (event != expected_event || state != expected_state || event < 0 || event > 5)
        std::abort();
    // without a state to set, the event is the same
    if (qx::motion::pmac::decode_characters(chars, new_keys, nullptr) != event)
        std::abort();
    return 0;
}
