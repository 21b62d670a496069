// Makes the Nth C++ allocation (operator new) of a scope, on the thread that
// armed it, throw std::bad_alloc, for the allocation-failure loops. The replacement operators
// live in fail_new.cpp and are linked into a test program that uses this
// class; outside an armed scope they allocate as usual.
#pragma once

namespace quem::test {

class FailingNew {
 public:
  // Allocation number `fail_at` (1 = the first while armed) throws; 0 only
  // counts.
  explicit FailingNew(int fail_at);
  ~FailingNew();
  FailingNew(const FailingNew &) = delete;
  FailingNew &operator=(const FailingNew &) = delete;

  // operator new calls while armed so far (the failing one included).
  static int calls();
};

}  // namespace quem::test
