// Allocation failure on demand for a test program: the program's global operator new
// (every form) and the library's memory hooks share one countdown.  Once armed with
// n, the n-th allocation from then on fails and so does every later one, until
// disarmed: operator new throws std::bad_alloc (the nothrow forms answer null), the
// hooks answer null.  Threads share the countdown, or with this_thread only the
// arming thread meets it (the simulators' own threads then keep their memory).
#pragma once

namespace qx::test::alloc {

void arm(long n, bool this_thread = false);
void disarm();
// Allocations refused since the last arm().
long refused();

} // namespace qx::test::alloc
