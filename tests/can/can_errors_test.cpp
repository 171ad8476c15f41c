/*
 * Checks that can_err_to_err gives each library status from -1 to -6 its own error code, and that
 * every other status, success and INT_MIN included, falls through to ERR_UNKNOWN.
 */
#include <gtest/gtest.h>

#include <climits>

#include "qx/can.h"

namespace {

TEST(CanErrToErr, MapsEveryLibraryStatus)
{
    const struct {
        int status;
        int expected;
    } cases[] = {
        {-1, ERR_CAN_ERROR},
        {-2, ERR_CAN_NOT_CONNECTED},
        {-3, ERR_CAN_TIMEOUT},
        {-4, ERR_CAN_TCP_TRANSMISSION_ERROR},
        {-5, ERR_CAN_BUFFER_TOO_SMALL},
        {-6, ERR_CAN_NO_PDO},
        // Everything else, success included, is unknown to the mapping.
        {-7, ERR_UNKNOWN},
        {0, ERR_UNKNOWN},
        {1, ERR_UNKNOWN},
        {2, ERR_UNKNOWN},
        {INT_MIN, ERR_UNKNOWN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        // The error name is streamed only when the expectation fails, so a wrong mapping shows up
        // by name next to the traced status.
        EXPECT_EQ(can_err_to_err(c.status), c.expected) << u_error_name(can_err_to_err(c.status));
    }
}

} // namespace
