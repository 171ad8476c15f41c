// No C++ exception ever reaches the host.  Every C entry point, in every layer (so
// it lives in the lowest), is a function-try-block whose handler answers what the
// function answers for a failure:
//
//     int foo(args)
//     try {
//         ...body...
//     } catch (...) {
//         return qx::c_entry_failed();        // ERR_NO_MEM or ERR_INTERNAL_QX
//     }
//
// with `return qx::c_entry_failed(value);` where the failure is a value of another
// kind (a null pointer, a zero, an empty text) and `qx::c_entry_failed();` alone in a
// function that returns nothing.  An allocation failure is ERR_NO_MEM, anything else
// the library threw by mistake is ERR_INTERNAL_QX.  tests/api/check_entry_guards.py
// holds every exported definition to this form.
#pragma once

#include <new>

#include "qx/common.h"

namespace qx {

// Only inside a catch handler: the code of the exception being handled.
inline int c_entry_failed() noexcept
{
    try {
        throw;
    } catch (const std::bad_alloc &) {
        return ERR_NO_MEM;
    } catch (...) {
        return ERR_INTERNAL_QX;
    }
}

// Only inside a catch handler: the function's own failure value.
template <class T> T c_entry_failed(T failure) noexcept
{
    return failure;
}

template <class Body> int c_entry(Body &&body) noexcept
{
    try {
        return body();
    } catch (...) {
        return c_entry_failed();
    }
}

} // namespace qx
