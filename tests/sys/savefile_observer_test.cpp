// The temporary-file observer of the save: told the temporary path
// once it exists, and nullptr once it is gone, on commit and on discard, so
// that a program's signal handler always holds the one name to remove.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sys/savefile.h"
#include "support/capture.h"

namespace {

namespace fs = std::filesystem;
using quem::test::TempDir;

struct Told {
  std::string path;  // "" for nullptr
  bool existed;      // the file was there when told
};
std::vector<Told> told;

void observe(const char *path) {
  told.push_back({path != nullptr ? path : "", path != nullptr && fs::exists(path)});
}

TEST(SaveFileObserver, ToldOfEachTemporaryFileAndItsEnd) {
  TempDir dir;
  quem::SaveFile::set_temp_file_observer(observe);
  struct Case {
    const char *what;
    bool commit;
    const char *name;
  };
  for (Case c : {Case{"committed", true, "a.txt"}, Case{"discarded", false, "b.txt"}}) {
    SCOPED_TRACE(c.what);
    told.clear();
    {
      quem::SaveFile out(quem::SavePolicy::data_stream());
      ASSERT_TRUE(out.open_path(dir.file(c.name).c_str()));
      ASSERT_EQ(write(out.fd(), "x", 1), 1);
      if (c.commit) {
        EXPECT_TRUE(out.commit());
      } else {
        out.discard();
      }
    }
    ASSERT_EQ(told.size(), 2u);
    EXPECT_TRUE(told[0].existed);  // a name that the handler may remove
    EXPECT_EQ(fs::path(told[0].path).parent_path(), dir.path());
    EXPECT_EQ(told[1].path, "");
    EXPECT_FALSE(fs::exists(told[0].path));
    EXPECT_EQ(fs::exists(dir.file(c.name)), c.commit);
  }
  // A destination written in place has no temporary file to tell of.
  told.clear();
  {
    quem::SaveFile out(quem::SavePolicy::data_stream());
    ASSERT_TRUE(out.open_path("/dev/null"));
    EXPECT_TRUE(out.commit());
  }
  EXPECT_TRUE(told.empty());
  quem::SaveFile::set_temp_file_observer(nullptr);
}

}  // namespace
