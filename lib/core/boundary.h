// The guard of the C interface: no exception leaves a public entry point.
//
// Every extern "C" function of the public headers has a function-try-block
// whose handler turns any exception into the function's documented failure
// value and prints one message through u_print that begins with the
// function's name:
//
//   extern "C" int sb_readCal(int slot, const char *source) try {
//     ...
//   } QUEM_CATCH(ERR_NO_MEM)
//
//   extern "C" void bpix_free(sysInfo *rec) try {
//     ...
//   } QUEM_CATCH_VOID
//
// To guard a new entry point, write `try` before its body and
// QUEM_CATCH(<failure value>) (QUEM_CATCH_VOID for void) after it; or run
// `.ci/checks/c-boundary --fix`, which does exactly that for every public
// function of include/quem/*.h, with the failure value from its rules (an
// integer result that is not an error code needs an entry in its OVERRIDES
// table). Run without options, the check lists every entry point that is not
// guarded. An entry point must not be noexcept: an exception would end the
// process. An entry point that calls another gets that one's code back, not
// its exception: error-code functions all fail with ERR_NO_MEM, so the code
// passes up unchanged, and the message names the inner entry point.
#pragma once

#include <cerrno>  // failure values of the process functions (ENOMEM)

#include "quem/errors.h"

namespace quem::core {

// Prints the message for the exception being handled: "<name>: out of
// memory" for std::bad_alloc, "<name>: internal error: <what>" for another
// standard exception, "<name>: internal error: unknown exception" for
// anything else. Call only inside a handler. Allocates nothing, never throws
// (a sink that throws loses the message).
void boundary_report(const char *name) noexcept;

// Reports the exception being handled and returns the failure value.
template <class T>
T boundary_failure(const char *name, T value) noexcept {
  boundary_report(name);
  return value;
}

inline void boundary_failure(const char *name) noexcept { boundary_report(name); }

}  // namespace quem::core

// The handler of an entry point's function-try-block.
#define QUEM_CATCH(value) \
  catch (...) {           \
    return ::quem::core::boundary_failure(__func__, value); \
  }
#define QUEM_CATCH_VOID \
  catch (...) {         \
    ::quem::core::boundary_failure(__func__); \
  }
