#include "support/fail_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Armed by the test's thread, for that thread only: a simulator's or the
// library's own threads allocate as usual meanwhile (a failure there would
// end the program instead of testing the call under test).
thread_local bool armed = false;
std::atomic<int> fail_at{0};
std::atomic<int> calls{0};

void *allocate(std::size_t size) {
  if (armed) {
    int n = calls.fetch_add(1) + 1;
    if (n == fail_at.load()) throw std::bad_alloc();
  }
  void *p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void *allocate_nothrow(std::size_t size) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

}  // namespace

namespace quem::test {

FailingNew::FailingNew(int n) {
  ::calls.store(0);
  fail_at.store(n);
  armed = true;
}

FailingNew::~FailingNew() { armed = false; }

int FailingNew::calls() { return ::calls.load(); }

}  // namespace quem::test

// The replaceable allocation functions (all plain and nothrow forms, so that
// every block is taken by malloc and given back by free).
void *operator new(std::size_t size) { return allocate(size); }
void *operator new[](std::size_t size) { return allocate(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return allocate_nothrow(size); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return allocate_nothrow(size); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
