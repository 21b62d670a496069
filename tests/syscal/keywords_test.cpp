// The keyword table of the calibration file and the name tables agree.
#include <gtest/gtest.h>

#include "syscal/keywords.h"
#include "syscal/names.h"

namespace {

using namespace quem::syscal;

TEST(CalKeywords, EveryWordOfTheNameTablesIsAKeyword) {
  // The nine name tables whose keyword1 and keyword2 words the calibration parser must recognise.
  const sb_name_table tables[] = {SB_TABLE_SYS_TYPE,   SB_TABLE_INSTR_BOARD, SB_TABLE_FRAME_GRABBER,
                                  SB_TABLE_CAMERA_TYPE, SB_TABLE_CAMERA_ALIGN, SB_TABLE_LIGHT_TYPE,
                                  SB_TABLE_POS_INSTR,  SB_TABLE_TEMP_SENSOR, SB_TABLE_LLC_INSTR};
  int words = 0;
  for (sb_name_table t : tables)
    for (const NameEntry &e : name_table(t))
      for (const char *w : {e.keyword1, e.keyword2})
        if (w != nullptr) {
          // find_keyword returns KW_COUNT when a word is not in the table.
          EXPECT_NE(find_keyword(w), KW_COUNT) << w;
          ++words;
        }
  // Keeps the check from passing if the name tables came back empty.
  EXPECT_GT(words, 100);
}

TEST(CalKeywords, LookupFindsFirstLastAndPunctuation) {
  EXPECT_EQ(find_keyword(","), KW_COMMA);
  EXPECT_EQ(find_keyword("]"), KW_RBRACKET);
  EXPECT_EQ(find_keyword("a311f"), KW_A311F);
  EXPECT_EQ(find_keyword("zoom"), KW_ZOOM);
  EXPECT_EQ(find_keyword("ftpavg_k0"), KW_FTPAVG_K0);
  EXPECT_EQ(find_keyword("ftpavgk0"), KW_FTPAVGK0);
  EXPECT_EQ(find_keyword("Zoom"), KW_COUNT) << "the table holds lower case";
  EXPECT_EQ(find_keyword("zoo"), KW_COUNT);
  EXPECT_EQ(find_keyword(""), KW_COUNT);
  // Each keyword's text looks up to that same keyword, so no two keywords share a text that the
  // lookup would resolve to another.
  for (int k = 0; k < KW_COUNT; ++k) EXPECT_EQ(find_keyword(keyword_text(static_cast<Keyword>(k))), k);
}

}  // namespace
