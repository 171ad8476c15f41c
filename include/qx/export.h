/* Export and linkage macros shared by every public header. */
#ifndef QX_EXPORT_H
#define QX_EXPORT_H

#if defined(_WIN32)
#if defined(QX_BUILDING_LIBRARY)
#define QX_API __declspec(dllexport)
#else
#define QX_API __declspec(dllimport)
#endif
#else
#define QX_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define QX_BEGIN_DECLS extern "C" {
#define QX_END_DECLS }
#else
#define QX_BEGIN_DECLS
#define QX_END_DECLS
#endif

#if defined(__GNUC__) || defined(__clang__)
#define QX_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#define QX_NORETURN __attribute__((noreturn))
#else
#define QX_PRINTF(fmt_index, first_arg)
#define QX_NORETURN
#endif

#endif
