// The guard of the C interface: the message for an exception caught at an
// entry point.
#include "core/boundary.h"

#include <cstdio>
#include <exception>
#include <new>

namespace quem::core {

namespace {

// Formats into a fixed buffer: when memory has run out, the message must not
// need any. A line end inside the exception's text becomes a blank, so that
// the message stays one line.
void print_message(const char *name, const char *problem, const char *detail) noexcept {
  char text[512];
  int n = detail != nullptr ? std::snprintf(text, sizeof text, "%s: %s: %s", name, problem, detail)
                            : std::snprintf(text, sizeof text, "%s: %s", name, problem);
  if (n < 0) return;
  for (char *p = text; *p != '\0'; ++p)
    if (*p == '\n' || *p == '\r') *p = ' ';
  try {
    u_print("%s\n", text);
  } catch (...) {
    // A host sink that throws cannot take the message; the code still says
    // what failed.
  }
}

}  // namespace

void boundary_report(const char *name) noexcept {
  if (name == nullptr) name = "?";
  if (!std::current_exception()) {  // called outside a handler: nothing to rethrow
    print_message(name, "internal error", "unknown exception");
    return;
  }
  try {
    throw;
  } catch (const std::bad_alloc &) {
    print_message(name, "out of memory", nullptr);
  } catch (const std::exception &e) {
    const char *what = e.what();
    print_message(name, "internal error", what != nullptr && what[0] != '\0' ? what : "unknown exception");
  } catch (...) {
    print_message(name, "internal error", "unknown exception");
  }
}

}  // namespace quem::core
