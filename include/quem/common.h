/* Shared macros of the public headers. Every public header compiles as C11
 * and as C++20: plain records, free functions, C linkage. */
#ifndef QUEM_COMMON_H
#define QUEM_COMMON_H

/* The library is built with hidden symbol visibility; everything declared
 * between QUEM_BEGIN_DECLS and QUEM_END_DECLS is exported from the shared
 * library, and nothing else is. QUEM_API exports a single declaration written
 * outside such a block. */
#if defined(__GNUC__) || defined(__clang__)
#define QUEM_API __attribute__((visibility("default")))
#define QUEM_VISIBILITY_PUSH _Pragma("GCC visibility push(default)")
#define QUEM_VISIBILITY_POP _Pragma("GCC visibility pop")
#else
#define QUEM_API
#define QUEM_VISIBILITY_PUSH
#define QUEM_VISIBILITY_POP
#endif

#ifdef __cplusplus
#define QUEM_BEGIN_DECLS QUEM_VISIBILITY_PUSH extern "C" {
#define QUEM_END_DECLS } QUEM_VISIBILITY_POP
#else
#define QUEM_BEGIN_DECLS QUEM_VISIBILITY_PUSH
#define QUEM_END_DECLS QUEM_VISIBILITY_POP
#endif

/* Lets the compiler check printf-style formats of the library's functions. */
#if defined(__GNUC__) || defined(__clang__)
#define QUEM_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#define QUEM_NORETURN __attribute__((noreturn))
#else
#define QUEM_PRINTF(fmt_index, first_arg)
#define QUEM_NORETURN
#endif

/* A system handle as the library's interfaces carry it: a file descriptor for
 * serial ports, or any pointer-sized value. INVALID_HANDLE_VALUE (-1) means
 * "not open". */
#include <stdint.h>
typedef intptr_t quem_handle;
#ifndef INVALID_HANDLE_VALUE
#define INVALID_HANDLE_VALUE ((quem_handle)-1)
#endif

#endif
