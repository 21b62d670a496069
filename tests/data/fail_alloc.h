// Replaces the allocator table for one scope with one that counts the
// allocations and makes a chosen one (or all from then on) fail.
#pragma once

#include <cstdlib>

#include "quem/matrix.h"

namespace quem::test {

class FailingAllocator {
 public:
  // Allocation number `fail_at` (1 = the first) and, when `sticky`, every
  // later one return null; 0 never fails (counting only).
  explicit FailingAllocator(int fail_at = 0, bool sticky = true) {
    state() = {fail_at, sticky, 0, 0};
    saved_ = {u_malloc, u_realloc, u_calloc, u_free};
    u_malloc = [](size_t n) { return take() ? std::malloc(n) : nullptr; };
    u_realloc = [](void *p, size_t n) { return take() ? std::realloc(p, n) : nullptr; };
    u_calloc = [](size_t c, size_t n) { return take() ? std::calloc(c, n) : nullptr; };
    u_free = [](void *p) {
      ++state().frees;
      std::free(p);
    };
  }
  ~FailingAllocator() {
    u_malloc = saved_.m;
    u_realloc = saved_.r;
    u_calloc = saved_.c;
    u_free = saved_.f;
  }
  FailingAllocator(const FailingAllocator &) = delete;
  FailingAllocator &operator=(const FailingAllocator &) = delete;

  // Allocations asked for so far (failed ones included).
  static int calls() { return state().calls; }
  // Blocks given back through u_free so far.
  static int frees() { return state().frees; }

 private:
  struct State {
    int fail_at;
    bool sticky;
    int calls;
    int frees;
  };
  struct Saved {
    void *(*m)(size_t);
    void *(*r)(void *, size_t);
    void *(*c)(size_t, size_t);
    void (*f)(void *);
  } saved_;
  static State &state() {
    static State s{};
    return s;
  }
  static bool take() {
    State &s = state();
    ++s.calls;
    if (s.fail_at == 0) return true;
    return s.sticky ? s.calls < s.fail_at : s.calls != s.fail_at;
  }
};

}  // namespace quem::test
