/* Export and linkage macros shared by every public header. */
#ifndef QX_EXPORT_H
#define QX_EXPORT_H

/* QX_API marks what the library exports: on Windows exported while the library is
   built (QX_BUILDING_LIBRARY) and imported by hosts; elsewhere default visibility. */
#if defined(_WIN32)
#if defined(QX_BUILDING_LIBRARY)
#define QX_API __declspec(dllexport)
#else
#define QX_API __declspec(dllimport)
#endif
#else
#define QX_API __attribute__((visibility("default"))) /* an exported name */
#endif

/* QX_BEGIN_DECLS and QX_END_DECLS wrap each header's declarations: C linkage in C++,
   nothing in C. */
#ifdef __cplusplus
#define QX_BEGIN_DECLS extern "C" {
#define QX_END_DECLS }
#else
#define QX_BEGIN_DECLS /* opens C linkage in C++ */
#define QX_END_DECLS   /* closes it */
#endif

/* QX_PRINTF(f, a): the format is argument f and its values start at a (the compiler
   checks the calls); QX_NORETURN: the function does not return.  Empty for other
   compilers. */
#if defined(__GNUC__) || defined(__clang__)
#define QX_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#define QX_NORETURN __attribute__((noreturn))
#else
#define QX_PRINTF(fmt_index, first_arg) /* printf-style format check */
#define QX_NORETURN                     /* does not return */
#endif

#endif
