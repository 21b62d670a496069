// The profile (INI) reader behind the live-display module's name.
#include <gtest/gtest.h>

#include "acq/ini.h"
#include "support/capture.h"

namespace quem::test {
namespace {

// Checks acq::ini_file_value against a table of profile texts written to one temporary file.
// Section and key match whatever their case and surrounding blanks, and CR LF line ends are
// accepted. The first key in the matching section wins, and lines starting with ';' are skipped. A
// missing section, key or file, an unclosed section header, or a directory given as the path all
// return the fallback. Values are cut to the given maximum of 255 characters, and an empty value
// stays empty.
TEST(AcqIni, FindsTheKeyOfTheSectionWhateverTheCaseAndBlanks) {
  struct Case {
    const char *what;
    std::string text;
    std::string want;
  } cases[] = {
      {"plain", "[ACQDEVICE1]\nMODULE=grab.so\n", "grab.so"},
      {"case and blanks, CR LF", "  [acqDevice1]  \r\n  module =  grab.so  \r\n", "grab.so"},
      {"other section first", "[ACQDEVICE2]\nMODULE=no.so\n[ACQDEVICE1]\nMODULE=yes.so\n", "yes.so"},
      {"first key wins", "[ACQDEVICE1]\nMODULE=a.so\nMODULE=b.so\n", "a.so"},
      {"comment skipped", "[ACQDEVICE1]\n;MODULE=c.so\nMODULE=d.so", "d.so"},
      {"key outside the section", "MODULE=x.so\n[ACQDEVICE1]\nOTHER=1\n", "fallback"},
      {"no section", "[ACQDEVICE11]\nMODULE=x.so\n", "fallback"},
      {"unclosed section header", "[ACQDEVICE1\nMODULE=x.so\n", "fallback"},
      {"empty value", "[ACQDEVICE1]\nMODULE=\n", ""},
      {"long value cut", "[ACQDEVICE1]\nMODULE=" + std::string(300, 'z') + "\n", std::string(255, 'z')},
      {"empty file", "", "fallback"},
  };
  TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case overwrites the same file, so no text from the previous case remains.
    write_file(dir.file("VtAcq.ini"), c.text);
    EXPECT_EQ(acq::ini_file_value(dir.file("VtAcq.ini"), "ACQDEVICE1", "MODULE", "fallback", 255),
              c.want);
  }
  EXPECT_EQ(acq::ini_file_value(dir.file("absent.ini"), "A", "B", "fallback", 255), "fallback");
  EXPECT_EQ(acq::ini_file_value(dir.path().string(), "A", "B", "fallback", 255), "fallback");
}

}  // namespace
}  // namespace quem::test
