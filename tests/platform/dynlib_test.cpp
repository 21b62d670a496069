// Libraries loaded at run time, and the messages when that fails.
#include <gtest/gtest.h>

#include "platform/dynlib.h"

namespace pf = quem::platform;

namespace {

// The test relies on the C math library being loadable under its versioned name, so it runs only
// where that name resolves.
TEST(DynLib, LoadsALibraryAndFindsAFunction) {
  std::string error;
  auto lib = pf::DynLib::open("libm.so.6", error);
  ASSERT_NE(lib, nullptr) << error;
  // function<T> looks the name up and returns it as the given pointer type, so the next lines call
  // libm's cos directly; cos(0.0) is exactly 1.0.
  auto cosine = lib->function<double (*)(double)>("cos", error);
  ASSERT_NE(cosine, nullptr) << error;
  EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
  EXPECT_EQ(lib->name(), "libm.so.6");
}

TEST(DynLib, MessagesNameTheLibraryAndTheFunction) {
  std::string error;
  EXPECT_EQ(pf::DynLib::open("libno_such_library_here.so", error), nullptr);
  // rfind at position 0 matches only at the start, so the message must begin with this prefix
  // naming the library; the loader's own text follows it.
  EXPECT_EQ(error.rfind("cannot load library 'libno_such_library_here.so': ", 0), 0u) << error;
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
  // An empty name gets a fixed message that names no loader error.
  EXPECT_EQ(pf::DynLib::open("", error), nullptr);
  EXPECT_EQ(error, "cannot load library '': no name given");
  auto lib = pf::DynLib::open("libm.so.6", error);
  ASSERT_NE(lib, nullptr);
  // symbol works like function but returns an untyped result; the message names both the function
  // and the library searched.
  EXPECT_EQ(lib->symbol("HasEvent_MWI", error), nullptr);
  EXPECT_EQ(error.rfind("function 'HasEvent_MWI' not found in 'libm.so.6': ", 0), 0u) << error;
}

}  // namespace
