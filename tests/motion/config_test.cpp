// The motion configuration file: a table of small files that are refused,
// each with its exact message, and the values kept from accepted files. A
// refused file leaves the record as it was.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <string>

#include "motion/config.h"
#include "quem/errors.h"
#include "quem/motion.h"
#include "support/capture.h"

using quem::test::CapturePrint;
using quem::test::TempDir;

namespace {

std::string line_message(const char *code, int line) {
  return std::string("-***- ") + code + " in Line " + std::to_string(line) + " of configuration file -***-\n";
}

// Every read rewrites the same motion.cfg in a temporary folder. It clears the capture first, so
// capture_ holds only that read's output.
class MotionConfig : public ::testing::Test {
 protected:
  // Reads a file made of `text`; the answer of mc_read_config.
  int read(const std::string &text) {
    const std::string path = dir_.file("motion.cfg");
    quem::test::write_file(path, text);
    capture_.clear();
    return mc_read_config(&m_, path.c_str());
  }
  TempDir dir_;
  CapturePrint capture_;
  // Value-initialized; the refusal test overwrites it with a byte pattern anyway.
  mci m_{};
};

struct Refused {
  const char *what;
  std::string text;
  std::string message;  // everything printed
};

TEST_F(MotionConfig, RefusedFilesWithTheirMessages) {
  const std::string a0 = "AXIS 0\n";
  // A comment line of 523 characters, refused as over-long even though comments are otherwise
  // skipped.
  const std::string long_line = "# " + std::string(520, 'c') + "\n";
  std::string many_tables = a0;
  for (int i = 0; i < 17; ++i) many_tables += "ENC_TABLE 1/T ADDR 1\n";
  const Refused cases[] = {
      {"no AXIS line", "hello\nGOT_AXIS 1\n", line_message("ERR_PREMATURE_EOF", 3)},
      {"empty file", "", line_message("ERR_PREMATURE_EOF", 1)},
      {"axis 8", "x\nAXIS 8\n", line_message("ERR_PARAM_OUT_OF_RANGE", 2)},
      {"axis without number", "AXIS\n", line_message("ERR_CORRUPT_DATA_FILE", 1)},
      {"axis 2 twice", "AXIS 2\nGOT_AXIS 1\nAXIS 2\n", line_message("ERR_CORRUPT_DATA_FILE", 3)},
      {"copy of a later axis", "AXIS 1\nCOPY 3\nAXIS 3\n", line_message("ERR_CORRUPT_DATA_FILE", 2)},
      {"copy of itself", "AXIS 1\nCOPY 1\n", line_message("ERR_CORRUPT_DATA_FILE", 2)},
      {"copy 9", "AXIS 1\nCOPY 9\n", line_message("ERR_PARAM_OUT_OF_RANGE", 2)},
      {"travel min above max", a0 + "TRAVEL 0 10 5\n", line_message("ERR_INVALID_PARAM", 2)},
      {"travel too few", a0 + "TRAVEL 0 10\n", line_message("ERR_CORRUPT_DATA_FILE", 2)},
      {"name q", a0 + "NAME q\n", line_message("ERR_INVALID_PARAM", 2)},
      {"name of two letters", a0 + "NAME XY\n", line_message("ERR_INVALID_PARAM", 2)},
      {"enc steps too fine", a0 + "ENC_STEPS 0.04 MICRONS\n", line_message("ERR_PARAM_OUT_OF_RANGE", 2)},
      {"enc steps unit", a0 + "ENC_STEPS 4 FEET\n", line_message("ERR_INVALID_PARAM", 2)},
      {"prog accel 0", a0 + "PROG_ACCEL 0\n", line_message("ERR_PARAM_OUT_OF_RANGE", 2)},
      {"unknown keyword", a0 + "GOT_AXIS 1\nFOO 1\n", line_message("ERR_CORRUPT_DATA_FILE", 3)},
      {"no number", a0 + "GOT_AXIS one\n", line_message("ERR_CORRUPT_DATA_FILE", 2)},
      {"number with tail", a0 + "GOT_AXIS 1x\n", line_message("ERR_CORRUPT_DATA_FILE", 2)},
      {"pid set word", a0 + "PID_PROP_GAIN MEDIUM 5\n", line_message("ERR_CORRUPT_DATA_FILE", 2)},
      {"pid range before set word", a0 + "PID_PROP_GAIN MEDIUM 9999999\n",
       line_message("ERR_PARAM_OUT_OF_RANGE", 2)},
      {"lcdmi letter", a0 + "LCDMI Z 1\n", line_message("ERR_CORRUPT_DATA_FILE", 2)},
      {"joystick word", a0 + "JOYSTICK UP\n", line_message("ERR_INVALID_PARAM", 2)},
      {"pitch unit", a0 + "PITCH_GEARRATIO 2 FEET\n", line_message("ERR_INVALID_PARAM", 2)},
      {"pitch without unit", a0 + "PITCH_GEARRATIO 2\n", line_message("ERR_CORRUPT_DATA_FILE", 2)},
      {"real overflow", a0 + "HOME_LIMIT_POS 1e999\n", line_message("ERR_CORRUPT_DATA_FILE", 2)},
      {"real inf", a0 + "HOME_LIMIT_POS inf\n", line_message("ERR_CORRUPT_DATA_FILE", 2)},
      {"real nan", a0 + "AVG_CURR nan\n", line_message("ERR_CORRUPT_DATA_FILE", 2)},
      {"real beyond a float", a0 + "TRAVEL 0 0 1e39\n", line_message("ERR_CORRUPT_DATA_FILE", 2)},
      {"integer beyond 64 bits", a0 + "STEPS_PER_REV 99999999999999999999\n",
       line_message("ERR_PARAM_OUT_OF_RANGE", 2)},
      {"u16 beyond its type", a0 + "MICROSTEP 70000\n", line_message("ERR_PARAM_OUT_OF_RANGE", 2)},
      {"negative u32", a0 + "CAN_CLOSED_LOOP -1\n", line_message("ERR_PARAM_OUT_OF_RANGE", 2)},
      {"i16 beyond its type", a0 + "VERSION -40000\n", line_message("ERR_PARAM_OUT_OF_RANGE", 2)},
      {"divisors too few", a0 + "DIVISORS 1 2 3\n", line_message("ERR_CORRUPT_DATA_FILE", 2)},
      {"divisors range", a0 + "DIVISORS 1 2 3 4001\n", line_message("ERR_PARAM_OUT_OF_RANGE", 2)},
      {"af scalar zero", a0 + "AF_SCALAR 0\n", line_message("ERR_PARAM_OUT_OF_RANGE", 2)},
      {"over-long line", a0 + "GOT_AXIS 1\n" + long_line, line_message("ERR_CORRUPT_DATA_FILE", 3)},
      {"over-long AXIS line", "AXIS 0 " + std::string(520, ' ') + "\n", line_message("ERR_CORRUPT_DATA_FILE", 1)},
      {"config name of 16", a0 + "CONFIG abcdefghijklmnop 1 2\n", line_message("ERR_INVALID_PARAM", 2)},
      // end-of-file checks, at the line that ended the reading
      {"home type 1 without limits, blank line", a0 + "HOME_TYPE 1\n\nAXIS 1\n",
       line_message("ERR_CORRUPT_DATA_FILE", 3)},
      {"home type 1 without limits, end of file", a0 + "HOME_TYPE 1\n", line_message("ERR_CORRUPT_DATA_FILE", 3)},
      {"P with axis and encoder", a0 + "NAME P\nGOT_AXIS 1\nGOT_ENCODER 1\n",
       line_message("ERR_CORRUPT_DATA_FILE", 5)},
      {"home type 3 on R", a0 + "NAME R\nGOT_LIMITS 1\nHOME_TYPE 3\n", line_message("ERR_CORRUPT_DATA_FILE", 5)},
      {"home type 3 needs no driver", a0 + "HOME_TYPE 3\n", line_message("ERR_CORRUPT_DATA_FILE", 3)},
      {"home type 4 with limits", a0 + "HOME_TYPE 4\nGOT_LIMITS 1\n", line_message("ERR_CORRUPT_DATA_FILE", 4)},
      {"encoder axis without section", a0 + "ENC_AXIS_NUM 3\n", line_message("ERR_CORRUPT_DATA_FILE", 3)},
      {"encoder axis of home type 0", a0 + "ENC_AXIS_NUM 1\nAXIS 1\n", line_message("ERR_CORRUPT_DATA_FILE", 4)},
      {"encoder axis 8", a0 + "ENC_AXIS_NUM 8\n", line_message("ERR_PARAM_OUT_OF_RANGE", 2)},
      // encoder tables
      {"encoder type", a0 + "ENC_TABLE FOO\n", "Invalid encoder type: FOO\n" + line_message("ERR_INVALID_PARAM", 2)},
      {"parallel pos letter", a0 + "ENC_TABLE PARALLEL_POS ADDR 0x10\n",
       "Expected an X or Y after PARALLEL_POS.\n" + line_message("ERR_CORRUPT_DATA_FILE", 2)},
      {"parallel pos size", a0 + "ENC_TABLE parallel_pos x ADDR 0x10\n",
       "Missing required information for PARALLEL_POS: SIZE\n" + line_message("ERR_CORRUPT_DATA_FILE", 2)},
      {"exponential needs three", a0 + "ENC_TABLE EXPONENTIAL # ADDR 1 FILTER 2 MAX_CHANGE 3\n",
       "Missing required information for EXPONENTIAL: ADDR, FILTER, MAX_CHANGE\n" +
           line_message("ERR_CORRUPT_DATA_FILE", 2)},
      {"address beyond 16 bits", a0 + "ENC_TABLE 1/T ADDR 70000\n",
       "Expected an Unsigned 16-Bit integer value for ADDR\n" + line_message("ERR_PARAM_OUT_OF_RANGE", 2)},
      {"size 25", a0 + "ENC_TABLE PARALLEL_POS Y ADDR 010 SIZE 25\n",
       "Invalid size value.\n" + line_message("ERR_PARAM_OUT_OF_RANGE", 2)},
      {"option without value", a0 + "ENC_TABLE 1/T ADDR\n",
       "Expected a value for ADDR.\n" + line_message("ERR_CORRUPT_DATA_FILE", 2)},
      {"parallel bit on encoder 2", a0 + "ENC_TABLE 1/T\nENC_TABLE PARALLEL_BIT\n",
       "PARALLEL_BIT must be on an ODD encoder.\n" + line_message("ERR_CORRUPT_DATA_FILE", 3)},
      {"seventeen tables", many_tables,
       "Too many encoder table entries.\n" + line_message("ERR_CORRUPT_DATA_FILE", 18)},
  };
  for (const Refused &c : cases) {
    // Filling the record with 0xA5 makes any write visible; the copy is compared byte-wise after
    // the read.
    std::memset(&m_, 0xA5, sizeof m_);
    mci before;
    std::memcpy(&before, &m_, sizeof m_);
    EXPECT_EQ(read(c.text), ERR_MC_CONFIG) << c.what;
    EXPECT_EQ(capture_.text(), c.message) << c.what;
    EXPECT_EQ(std::memcmp(&before, &m_, sizeof m_), 0) << c.what << ": the record changed";
  }
}

// A missing path and a folder both fail to open and print the same "Can't open file" line with the
// path.
TEST_F(MotionConfig, MissingFile) {
  const std::string path = dir_.file("none.cfg");
  EXPECT_EQ(mc_read_config(&m_, path.c_str()), ERR_MC_CONFIG);
  EXPECT_EQ(capture_.text(), "-***- ERROR: Can't open file " + path + " -***-\n");
  capture_.clear();
  // dir_.path() is a folder, not a file, yet it gets the same refusal.
  EXPECT_EQ(mc_read_config(&m_, dir_.path().c_str()), ERR_MC_CONFIG);  // a folder
  EXPECT_EQ(capture_.text(), "-***- ERROR: Can't open file " + dir_.path().string() + " -***-\n");
}

// Text before the first section is skipped, unknown keyword included. CRLF endings, lower-case
// keywords and words after the needed values are accepted. Unknown ENC_TABLE options and anything
// after # are ignored. The blank line ends the reading, so "AXIS 2" is never seen.
TEST_F(MotionConfig, AcceptedStatementsFillTheRecord) {
  ASSERT_EQ(read("Anything at all before the first section\r\n"
                 "FOO 1\r\n"
                 "\r\n"
                 "axis 0\r\n"
                 "# a comment\r\n"
                 "CONFIG stage-a 3 14\r\n"
                 "name x\r\n"
                 "GOT_AXIS 1\r\n"
                 "GOT_LIMITS 1\r\n"
                 "HOME_TYPE 2\r\n"
                 "STEPS_PER_REV 400 ignored words\r\n"
                 "PITCH_GEARRATIO 2 REVS_PER_MM\r\n"
                 "MICROSTEP 8\r\n"
                 "MULT 20\r\n"
                 "VERSION -3\r\n"
                 "TRAVEL 5 0 10\r\n"
                 "HOME_LIMIT_POS -1.5\r\n"
                 "PROG_ACCEL 40000\r\n"
                 "PROG_RATE 16383\r\n"
                 "MOTOR_NUM 8\r\n"
                 "PMAC_BOARD 3\r\n"
                 "CAN_CLOSED_LOOP 258\r\n"
                 "ZT8_DISABLE 5\r\n"
                 "SCLK_TYPE 7\r\n"
                 "Z_ENC_TYPE 3\r\n"
                 "LCDMI y 2\r\n"
                 "EIB_DISABLE 0\r\n"
                 "ENC_STEPS 0.05 microns\r\n"
                 "PID_N1 slow -2\r\n"
                 "JOYSTICK right_r\r\n"
                 "LEFT_H 1 2 3\r\n"
                 "ENC_TABLE TIME_BASED ADDR 0x5 SCALE 3 BIAS 99999999 FOO 1 # SIZE 99\r\n"
                 "AXIS 1\r\n"
                 "COPY 0\r\n"
                 "NAME r\r\n"
                 "PROG_RATE 16384\r\n"
                 "pitch_gearratio 2 revs_per_in\r\n"
                 "\r\n"
                 "AXIS 2\r\n"
                 "GOT_AXIS 1\r\n"),
            0)
      << capture_.text();
  EXPECT_EQ(capture_.text(), "");
  EXPECT_STREQ(m_.configName, "stage-a");
  EXPECT_EQ(m_.configVersion[0], 3);
  EXPECT_EQ(m_.configVersion[1], 14);
  // ZT8_DISABLE 5 is kept as 1: any nonzero value turns the flag on.
  EXPECT_EQ(m_.zt8Disable, 1);
  EXPECT_EQ(m_.sclkType, 7);
  EXPECT_EQ(m_.zEncType, 3);
  EXPECT_EQ(m_.xLcdmi, 0);
  // "LCDMI y 2" leaves xLcdmi at 0 and sets yLcdmi to 1.
  EXPECT_EQ(m_.yLcdmi, 1);
  EXPECT_EQ(m_.eibDisable, 0);
  const mc_axis &a = m_.axis[0];
  // "name x" is stored upper-case, while axis 1's "NAME r" stays lower-case.
  EXPECT_EQ(a.label, 'X');
  EXPECT_EQ(a.active, 1);
  EXPECT_EQ(a.limitSwitch, 1);
  EXPECT_EQ(a.homeType, 2);
  EXPECT_EQ(a.steps, 400);
  // 2 REVS_PER_MM is kept per inch: 2 × 25.4 = 50.8. Axis 1's 2 revs_per_in stays 2.0.
  EXPECT_FLOAT_EQ(a.pitch, 50.8f);
  EXPECT_EQ(a.microsteps, 8);
  EXPECT_EQ(a.mult, 20);
  EXPECT_EQ(a.version, -3);
  EXPECT_EQ(a.zero, 5.0f);
  EXPECT_EQ(a.min, 0.0f);
  EXPECT_EQ(a.max, 10.0f);
  EXPECT_EQ(a.homeLimitPos, -1.5f);
  EXPECT_EQ(a.progAccel, 0);  // above 32767
  EXPECT_EQ(a.progRate, 16383);
  EXPECT_EQ(a.motorNum, 8);
  EXPECT_EQ(a.boardNum, 3);
  EXPECT_EQ(a.can_closed_loop, 2);  // the low 8 bits of 258
  EXPECT_EQ(a.mode, 0);
  EXPECT_EQ(a.homeFound, 0);
  EXPECT_EQ(a.joyOn, 1);
  EXPECT_EQ(a.backlash, 0.0f);
  EXPECT_EQ(a.userZero, 0.0f);
  // axis 1: a copy of axis 0 with its own name, rate and pitch
  const mc_axis &b = m_.axis[1];
  EXPECT_EQ(b.label, 'r');
  EXPECT_EQ(b.active, 1);
  EXPECT_EQ(b.steps, 400);
  // PROG_RATE 16384 is stored as 0, while axis 0's 16383 was kept, so 16383 is the largest rate
  // kept.
  EXPECT_EQ(b.progRate, 0);
  EXPECT_FLOAT_EQ(b.pitch, 2.0f);
  EXPECT_EQ(b.can_closed_loop, 2);
  // axis 2 came after the blank line: never read
  EXPECT_EQ(m_.axis[2].active, 0);
}

// The record starts as 0xA5 bytes, so every checked value is written by the reader. Axes 0–5 get
// the labels X to T and 6–7 get 0. All eight get the same defaults, and only axis 7, which has a
// section, is active.
TEST_F(MotionConfig, DefaultsOfAxesWithoutASection) {
  std::memset(&m_, 0xA5, sizeof m_);
  ASSERT_EQ(read("AXIS 7\nGOT_AXIS 1\n"), 0) << capture_.text();
  const char labels[8] = {'X', 'Y', 'Z', 'P', 'R', 'T', 0, 0};
  for (int i = 0; i < 8; ++i) {
    const mc_axis &a = m_.axis[i];
    EXPECT_EQ(a.label, labels[i]) << i;
    EXPECT_EQ(a.active, i == 7 ? 1 : 0) << i;
    EXPECT_EQ(a.steps, 0);
    EXPECT_EQ(a.pitch, 0.0f);
    EXPECT_EQ(a.microsteps, 1);
    EXPECT_EQ(a.mult, 16);
    EXPECT_EQ(a.progAccel, 50);
    EXPECT_EQ(a.progRate, 8000);
    EXPECT_EQ(a.homeLimitPos, FLT_MAX);
    EXPECT_EQ(a.can_closed_loop, 0);
  }
  EXPECT_STREQ(m_.configName, "default");
  EXPECT_EQ(m_.configVersion[0], 0);
  EXPECT_EQ(m_.zt8Disable, 0);
}

// Files that pass the end-of-file checks, each near a refused case above. A home type 3 axis may
// have no driver, or limits. Type 4 needs no limits. P may have an axis with encoder 0.
// ENC_AXIS_NUM may point to a later axis of home type 2 with limits. ENC_STEPS 0.05 MICRONS is the
// finest kept, and PARALLEL_BIT on the third table is odd.
TEST_F(MotionConfig, EndChecksThatPass) {
  const char *files[] = {
      "AXIS 0\nHOME_TYPE 3\nGOT_DRIVER 0\n",
      "AXIS 0\nHOME_TYPE 3\nGOT_LIMITS 1\n",
      "AXIS 0\nHOME_TYPE 4\n",
      "AXIS 0\nNAME P\nGOT_AXIS 1\nGOT_ENCODER 0\n",
      "AXIS 0\nENC_AXIS_NUM 1\nAXIS 1\nHOME_TYPE 2\nGOT_LIMITS 1\n",
      "AXIS 0\nENC_STEPS 0.05 MICRONS\nENC_STEPS 1.9685 MICROINCHES\nENC_STEPS 0 RATIO\n",
      "AXIS 0\nENC_TABLE 1/T\nENC_TABLE 1/T\nENC_TABLE PARALLEL_BIT\n",
      "AXIS 0\nGOT_AXIS 1\n\x1a" "FOO\n",  // a Ctrl-Z ends the text
  };
  for (const char *f : files) EXPECT_EQ(read(f), 0) << f << capture_.text();
}

// The table holds 146 keywords and matches in any letter case. Any word starting with # matches
// the comment entry. Empty words, partial names such as "ENC" and a bare axis letter do not match.
TEST_F(MotionConfig, KeywordTableHoldsEveryName) {
  namespace cfg = quem::motion::config;
  EXPECT_EQ(cfg::keyword_count(), 146);
  for (const char *w : {"#", "#anything", "axis", "Enc_Table", "SIZE", "1/t", "right_r", "COMMUTATION_PHASE_ANGLE"})
    EXPECT_NE(cfg::find_keyword(w), nullptr) << w;
  for (const char *w : {"", "AXES", "ENC", "X"}) EXPECT_EQ(cfg::find_keyword(w), nullptr) << w;
}

}  // namespace
