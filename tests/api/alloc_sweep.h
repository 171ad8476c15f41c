// The allocation-failure sweep over one call (see alloc_sweep_test.cpp).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "alloc_countdown.h"
#include "qx/common.h"

namespace qx::test {

constexpr long kLongestSweep = 5000;

struct Sweep {
    long steps = 0;      // calls that met a refused allocation
    std::set<int> codes; // what they answered
    int last = -1;       // the answer of the call that ran through
    long tolerated = 0;  // calls that met a refusal and still succeeded
};

inline std::string names(const std::set<int> &codes)
{
    std::string out;
    for (int c : codes)
        out += std::string(out.empty() ? "" : " ") + u_error_name(c);
    return out;
}

// reset (unarmed) puts the record back before each call.  strict: a call that met a
// refused allocation must fail; otherwise an operation may go on past a step it
// treats as best effort (and answer success).
inline Sweep sweep(
    const std::function<int()> &call, const std::function<void()> &reset = [] {}, bool strict = true)
{
    Sweep s;
    for (long n = 1; n <= kLongestSweep; ++n) {
        reset();
        qx::test::alloc::arm(n, true);
        int rc = 0;
        bool threw = false;
        try {
            rc = call();
        } catch (...) {
            threw = true;
        }
        const long refused = qx::test::alloc::refused();
        qx::test::alloc::disarm();
        EXPECT_FALSE(threw) << "allocation " << n << ": an exception left the entry point";
        if (refused == 0) {
            s.last = rc;
            return s;
        }
        ++s.steps;
        if (rc != 0)
            s.codes.insert(rc);
        if (rc == 0)
            ++s.tolerated;
        if (strict) {
            EXPECT_NE(rc, 0) << "allocation " << n << " refused, yet the call answered success";
        }
    }
    ADD_FAILURE() << "still meeting refused allocations after " << kLongestSweep;
    return s;
}

} // namespace qx::test
