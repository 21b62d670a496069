// Replaces the allocator table for one scope with one that counts the
// allocations of the thread that made it and makes a chosen one (or all from
// then on) fail. Other threads (a simulator's, the library's own helpers)
// allocate as usual meanwhile: a failure there would test another call than
// the one under test. Frees are counted from every thread.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <functional>
#include <new>
#include <string>

#include "quem/alloc.h"
#include "quem/matrix.h"
#include "support/fail_new.h"

namespace quem::test {

class FailingAllocator {
 public:
  // Allocation number `fail_at` (1 = the first) and, when `sticky`, every
  // later one return null; 0 never fails (counting only).
  explicit FailingAllocator(int fail_at = 0, bool sticky = true) {
    State &s = state();
    s.fail_at = fail_at;
    s.sticky = sticky;
    s.calls = 0;
    s.frees = 0;
    armed() = true;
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
    armed() = false;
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
    int fail_at = 0;
    bool sticky = true;
    std::atomic<int> calls{0};
    std::atomic<int> frees{0};
  };
  struct Saved {
    void *(*m)(size_t);
    void *(*r)(void *, size_t);
    void *(*c)(size_t, size_t);
    void (*f)(void *);
  } saved_;
  static State &state() {
    static State s;
    return s;
  }
  static bool &armed() {
    static thread_local bool on = false;
    return on;
  }
  static bool take() {
    if (!armed()) return true;
    State &s = state();
    ++s.calls;
    if (s.fail_at == 0) return true;
    return s.sticky ? s.calls < s.fail_at : s.calls != s.fail_at;
  }
};

// One allocation-failure loop: runs `op` with allocation N failing for
// N = 1, 2, ... until a run asks for fewer than N allocations (the failure
// was not reached, so the run must succeed). `check(n, code)` runs after each
// failing run, with the allocator restored, to check the code and the state
// the operation left; `reset()` runs before every run. With `cpp_new` set
// the failures come from operator new (std::bad_alloc) instead of the
// allocator table. Returns how many failing runs there were; a bad_alloc
// that escapes the operation is recorded in `escaped` (the run number).
struct LoopResult {
  int failing_runs = 0;
  int final_code = -1;
  int escapes = 0;      // failing runs whose bad_alloc escaped
  std::string escaped;  // "N, M, ..." for the runs whose bad_alloc escaped
};

inline LoopResult allocation_failure_loop(bool cpp_new, const std::function<void()> &reset,
                                          const std::function<int()> &op,
                                          const std::function<void(int n, int code)> &check,
                                          int limit = 20000) {
  LoopResult result;
  for (int n = 1; n <= limit; ++n) {
    reset();
    int code = -1;
    int asked = 0;
    bool escaped = false;
    if (cpp_new) {
      FailingNew failing(n);
      try {
        code = op();
      } catch (const std::bad_alloc &) {
        escaped = true;
      }
      asked = FailingNew::calls();
    } else {
      FailingAllocator failing(n);
      code = op();
      asked = FailingAllocator::calls();
    }
    if (asked < n) {  // ran to its end without meeting the failure
      result.final_code = code;
      return result;
    }
    ++result.failing_runs;
    if (escaped) {
      ++result.escapes;
      if (!result.escaped.empty()) result.escaped += ", ";
      result.escaped += std::to_string(n);
      continue;
    }
    check(n, code);
  }
  return result;
}

// The loop with failures from operator new, for an entry point whose guard
// must turn every bad_alloc into its failure code: none may escape, and the
// run that meets no failure returns `final_code`. `name` labels the failures.
inline LoopResult expect_guarded_under_new(const char *name, const std::function<void()> &reset,
                                           const std::function<int()> &op,
                                           const std::function<void(int n, int code)> &check,
                                           int final_code) {
  LoopResult r = allocation_failure_loop(true, reset, op, check);
  EXPECT_EQ(r.final_code, final_code) << name;
  EXPECT_TRUE(r.escaped.empty()) << "bad_alloc escaped " << name << " at operator new " << r.escaped;
  return r;
}

}  // namespace quem::test
