// The body of a C entry point: no C++ exception ever reaches the host.  An
// allocation failure is ERR_NO_MEM, anything else the library threw by mistake is
// ERR_INTERNAL_QX.
#pragma once

#include <new>

#include "qx/common.h"

namespace qx {

template <class Body> int c_entry(Body &&body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return ERR_NO_MEM;
    } catch (...) {
        return ERR_INTERNAL_QX;
    }
}

} // namespace qx
