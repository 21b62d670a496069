// Runs the body of a C entry point so that no exception (out of memory, a
// file system error) crosses the interface: it gives the failure value
// instead.
#pragma once

namespace quem {

template <typename R, typename F>
R guarded(R failure, F body) noexcept {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

}  // namespace quem
