// A shared simulator loaded as the library loads an external library
// (DynLib), called through its exported functions and driven through its
// sim_example_* control interface. The pattern for the simulators of the CAN
// bridge, motion wrapper and acquisition libraries.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>

#include "platform/dynlib.h"

namespace pf = quem::platform;

namespace {

// The simulator's functions, found by name like the library finds them.
struct Gauge {
  std::unique_ptr<pf::DynLib> lib;
  int (*open)(void) = nullptr;
  int (*read)(int *) = nullptr;
  void (*close)(void) = nullptr;
  void (*reset)(void) = nullptr;
  void (*set)(int) = nullptr;
  void (*fail)(int) = nullptr;
  int (*calls)(void) = nullptr;
  int (*is_open)(void) = nullptr;
};

Gauge load_gauge() {
  Gauge g;
  std::string error;
  g.lib = pf::DynLib::open(QUEM_SIM_EXAMPLE, error);
  EXPECT_NE(g.lib, nullptr) << error;
  if (!g.lib) return g;
  auto find = [&](auto &fn, const char *name) {
    fn = g.lib->function<std::remove_reference_t<decltype(fn)>>(name, error);
    EXPECT_NE(fn, nullptr) << error;
  };
  find(g.open, "Gauge_Open");
  find(g.read, "Gauge_Read");
  find(g.close, "Gauge_Close");
  find(g.reset, "sim_example_reset");
  find(g.set, "sim_example_set");
  find(g.fail, "sim_example_fail");
  find(g.calls, "sim_example_calls");
  find(g.is_open, "sim_example_is_open");
  return g;
}

TEST(SimExample, ReadsWhatTheTestSetsAndCountsTheCalls) {
  Gauge g = load_gauge();
  ASSERT_NE(g.is_open, nullptr);
  g.reset();
  int value = -1;
  EXPECT_EQ(g.read(&value), 2);  // not open yet
  EXPECT_EQ(value, -1);
  ASSERT_EQ(g.open(), 0);
  EXPECT_EQ(g.open(), 1);  // already open
  EXPECT_EQ(g.is_open(), 1);
  for (int set : {0, 17, -40000}) {
    g.set(set);
    ASSERT_EQ(g.read(&value), 0);
    EXPECT_EQ(value, set);
  }
  EXPECT_EQ(g.calls(), 4);
  g.close();
  EXPECT_EQ(g.is_open(), 0);
}

TEST(SimExample, InjectedFailureReachesTheCallerUntilCleared) {
  Gauge g = load_gauge();
  ASSERT_NE(g.is_open, nullptr);
  g.reset();
  ASSERT_EQ(g.open(), 0);
  g.set(5);
  g.fail(7);
  int value = -1;
  EXPECT_EQ(g.read(&value), 7);
  EXPECT_EQ(value, -1);
  g.fail(0);
  EXPECT_EQ(g.read(&value), 0);
  EXPECT_EQ(value, 5);
  EXPECT_EQ(g.calls(), 2);
  g.close();
}

// The simulator carries no copy of the library: no second message sink, no
// second error table.
TEST(SimExample, CarriesNoCopyOfTheLibrary) {
  Gauge g = load_gauge();
  ASSERT_NE(g.lib, nullptr);
  std::string error;
  for (const char *name : {"u_print", "u_print_stderr", "err_name"}) {
    EXPECT_EQ(g.lib->symbol(name, error), nullptr) << name;
    EXPECT_NE(error.find(name), std::string::npos) << error;
  }
}

}  // namespace
