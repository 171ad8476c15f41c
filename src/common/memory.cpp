/*
 * Defines the C allocation hooks and, through one macro, the alloc, resize and free entry points
 * for each element type listed by QX_DYN_ELEMENT_TYPES. Every array and image entry point goes
 * through resize_block, which allocates with u_malloc_hook and frees with u_free_hook, so
 * replacing those pointers redirects all block traffic. A block must be freed by the same
 * allocator that made it. Alloc treats a zero size as an error while resize accepts it and frees
 * the block. At each C boundary, an exception is turned into a return value by qx::c_entry_failed.
 */
#include <climits>
#include <cstdlib>

#include "platform/c_entry.h"
#include "qx/common.h"

extern "C" {
// The hooks start as the C library allocators; since blocks are made with u_malloc_hook and
// released with u_free_hook, those two must be replaced together or blocks end up freed by a
// different allocator.
QX_API u_malloc_fn u_malloc_hook = std::malloc;
QX_API u_realloc_fn u_realloc_hook = std::realloc;
QX_API u_calloc_fn u_calloc_hook = std::calloc;
QX_API u_free_fn u_free_hook = std::free;
}

namespace {

// The block management shared by every array and image type: elems is the element
// count asked for, data/nAlloc the block held.
template <typename T> int resize_block(T *&data, int &nAlloc, long long elems, bool keepLarger)
{
    // elems is a long long so an image's width times height can be checked before it is narrowed
    // to int; for example 50000 × 50000 = 2.5e9 exceeds INT_MAX and is rejected with the block
    // untouched.
    if (elems < 0 || elems > INT_MAX)
        return ERR_PARAM_OUT_OF_RANGE;
    // Zero elements frees the block and leaves data null and nAlloc 0; whether zero is allowed at
    // all is decided by the callers.
    if (elems == 0) {
        u_free_hook(data);
        data = nullptr;
        nAlloc = 0;
        return 0;
    }
    // An existing block is reused when its count matches exactly, or when it is larger and
    // keepLarger is set; with nAlloc 100 and elems 60 the 100-element block is kept only under
    // keepLarger. Only in this reuse case do the old contents survive.
    if (data != nullptr && (nAlloc == elems || (nAlloc > elems && keepLarger)))
        return 0;
    // Every other size frees first and allocates fresh, so contents are never carried over; nAlloc
    // is zeroed before the allocation so a failed malloc leaves data null and nAlloc 0 instead of
    // a stale count.
    u_free_hook(data);
    nAlloc = 0;
    data = static_cast<T *>(u_malloc_hook(static_cast<size_t>(elems) * sizeof(T)));
    if (data == nullptr)
        return ERR_NO_MEM;
    nAlloc = static_cast<int>(elems);
    return 0;
}

// On any failure the logical count n is set to 0, so the struct never claims elements it has no
// block for.
template <typename A> int array_resize(A *a, int n, bool keepLarger, bool zeroIsError)
{
    if (a == nullptr)
        return ERR_INVALID_PARAM;
    // Negative counts are always rejected, and zero only when zeroIsError is set, which is the
    // alloc path.
    if (n <= 0 && (zeroIsError || n < 0))
        return ERR_PARAM_OUT_OF_RANGE;
    int rc = resize_block(a->data, a->nAlloc, n, keepLarger);
    a->n = rc == 0 ? n : 0;
    return rc;
}

template <typename I> int image_resize(I *img, int width, int height, bool keepLarger, bool zeroIsError)
{
    if (img == nullptr)
        return ERR_INVALID_PARAM;
    long long elems = static_cast<long long>(width) * height;
    // Negative dimensions are rejected even when their product is positive, such as -2 × -3 = 6. A
    // zero product is an error only for alloc, so a resize to 0 × 480 frees the block and records
    // width 0 and height 480.
    if (width < 0 || height < 0 || (elems == 0 && zeroIsError))
        return ERR_PARAM_OUT_OF_RANGE;
    int rc = resize_block(img->data, img->nAlloc, elems, keepLarger);
    img->width = rc == 0 ? width : 0;
    img->height = rc == 0 ? height : 0;
    return rc;
}

// A null struct is ignored. After the free the struct is reset to R{}, so a repeated free passes a
// null pointer to u_free_hook.
template <typename R> void release(R *r)
{
    if (r == nullptr)
        return;
    u_free_hook(r->data);
    *r = R{};
}

} // namespace

// Alloc passes keepLarger false and zeroIsError true, so it always ends with an exact-size block.
// Resize treats any nonzero keepLarger as true and accepts zero sizes. The void free functions
// only report an exception through c_entry_failed.
#define QX_DEFINE_DYN_TYPES(suffix, elem_t)                                                                  \
    QX_API int u_array_##suffix##_alloc(u_array_##suffix##_t *array, int n)                                  \
    try {                                                                                                    \
        return array_resize(array, n, false, true);                                                          \
    } catch (...) {                                                                                          \
        return qx::c_entry_failed();                                                                         \
    }                                                                                                        \
    QX_API int u_array_##suffix##_resize(u_array_##suffix##_t *array, int n, int keepLarger)                 \
    try {                                                                                                    \
        return array_resize(array, n, keepLarger != 0, false);                                               \
    } catch (...) {                                                                                          \
        return qx::c_entry_failed();                                                                         \
    }                                                                                                        \
    QX_API void u_array_##suffix##_free(u_array_##suffix##_t *array)                                         \
    try {                                                                                                    \
        release(array);                                                                                      \
    } catch (...) {                                                                                          \
        qx::c_entry_failed();                                                                                \
    }                                                                                                        \
    QX_API int u_image_##suffix##_alloc(u_image_##suffix##_t *image, int width, int height)                  \
    try {                                                                                                    \
        return image_resize(image, width, height, false, true);                                              \
    } catch (...) {                                                                                          \
        return qx::c_entry_failed();                                                                         \
    }                                                                                                        \
    QX_API int u_image_##suffix##_resize(u_image_##suffix##_t *image, int width, int height, int keepLarger) \
    try {                                                                                                    \
        return image_resize(image, width, height, keepLarger != 0, false);                                   \
    } catch (...) {                                                                                          \
        return qx::c_entry_failed();                                                                         \
    }                                                                                                        \
    QX_API void u_image_##suffix##_free(u_image_##suffix##_t *image)                                         \
    try {                                                                                                    \
        release(image);                                                                                      \
    } catch (...) {                                                                                          \
        qx::c_entry_failed();                                                                                \
    }

extern "C" {
// Expands the macro once per element type, and the extern "C" block gives the generated functions
// C linkage.
QX_DYN_ELEMENT_TYPES(QX_DEFINE_DYN_TYPES)
}
