/* The generated table of calls with null pointers (null_calls.py). */
#ifndef QX_TEST_NULL_CALLS_H
#define QX_TEST_NULL_CALLS_H

typedef struct null_call_t {
    const char *name;
    void (*call)(void);        /* every pointer null */
    void (*record_call)(void); /* the system record given, the other pointers null; or NULL */
} null_call_t;

extern const null_call_t null_calls[];
extern const int null_call_count;

#endif
