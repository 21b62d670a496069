// Header description block: writer, reader and keyword lookup.
#include "quem/hdrblock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "quem/errors.h"
#include "support/capture.h"

namespace {

using FilePtr = std::unique_ptr<FILE, int (*)(FILE *)>;

// Puts the bytes in an anonymous temporary file and rewinds it, so the reader starts at the first
// byte. The file is closed when the returned pointer is destroyed.
FilePtr stream_of(const std::string &bytes) {
  FilePtr f(std::tmpfile(), std::fclose);
  EXPECT_NE(f.get(), nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f.get());
  std::rewind(f.get());
  return f;
}

// Flushes pending writes, rewinds, then reads the whole stream in 4096-byte chunks. The position
// is left at end of file.
std::string contents(FILE *f) {
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  return out;
}

// Reads from the current position to end of file without rewinding. After a read it therefore
// holds exactly the bytes the reader left unconsumed.
std::string rest_of(FILE *f) {
  std::string out;
  int c;
  while ((c = std::getc(f)) != EOF) out += static_cast<char>(c);
  return out;
}

// Zeroes the whole field before copying at most size - 1 characters. The field always ends in a
// terminator, even when the text is longer than it.
void set_text(char *field, std::size_t size, const char *text) {
  std::memset(field, 0, size);
  std::strncpy(field, text, size - 1);
}

// A record with a distinct value in every field the block carries.
struct Records {
  df_header header{};
  df_sw_info sw{};
  // The window's 640 and 480 are what the SRC line carries and what a read must restore.
  wn_window window{3, 4, 640, 480};
  Records() {
    header.req_1 = -11;
    header.req_2 = 12;
    header.req_3 = 1.5f;
    header.req_4 = -0.25f;
    header.req_5 = 632.8f;
    header.time_stamp = 1310133839;
    sw.sw_type = 1;
    sw.sw_num1 = 8;
    sw.sw_num2 = -9;
    sw.sw_num3 = 10;
    set_text(sw.sw_text, sizeof sw.sw_text, "Vantoris 8.4.2");
    // The leading blanks test that the reader trims them. The embedded quotes test that a quote
    // inside the padded width does not end the text.
    set_text(header.comment, sizeof header.comment, "  lens \"A\" after polish");
    header.src_1 = 2;
    header.mag_1 = 0.5f;
    header.mag_2 = 2.25f;
    header.mag_3 = 1e-5f;
    header.mag_4 = -4;
    header.acq = 5;
    header.iac = 6;
    header.rmp_1 = 7;
    header.rmp_2 = -8;
    // Fields 78 to 83 hold the extremes of 16- and 32-bit ranges, so printing and parsing are
    // checked at the limits.
    header.rmp_3 = 32767;
    header.llv_1 = -32768;
    header.llv_2 = 123456.0f;
    header.llv_3 = -7.5f;
    header.mod_1 = 2147483647;
    // Written as -2147483647 - 1 because the literal 2147483648 does not fit in int.
    header.mod_2 = -2147483647 - 1;
    header.con_1 = 100000;
    header.con_2 = 3;
    header.con_3 = 0.125f;
    header.con_4 = 4;
    header.sgn = -1;
    header.sys_1 = 21;
    header.sys_2 = 22;
    header.sys_3 = 23;
    header.sys_4 = 24;
    set_text(header.onm, sizeof header.onm, "operator12");
    set_text(header.pnm, sizeof header.pnm, "part number with blanks");
    header.pac = 9;
    header.phase_res = 1;
    header.err_num = 77;
    set_text(header.err_text, sizeof header.err_text, "no error");
    set_text(header.psn, sizeof header.psn, "SN-0042");
  }
};

// Writes the block with the given shift into a fresh temporary file. It expects no stream error
// and returns every byte written.
std::string written_block(const Records &r, int shift) {
  FilePtr f(std::tmpfile(), std::fclose);
  hdr_write_block(f.get(), &r.header, &r.sw, shift, &r.window);
  EXPECT_EQ(std::ferror(f.get()), 0);
  return contents(f.get());
}

struct ReadResult {
  int code;
  Records r;
  // Starts at 12345, so a test can see which value the reader stored. A read without an SCF line
  // gives -1.
  int shift = 12345;
  int line;
  std::string err;
  std::string rest;
};

// Zeroes the records first, so any field the reader leaves alone reads as zero. first_line seeds
// the line counter, which the reader advances. Everything the reader prints during the call is
// captured into err.
ReadResult read_block(const std::string &bytes, int first_line = 0) {
  ReadResult out{};
  std::memset(&out.r.header, 0, sizeof out.r.header);
  std::memset(&out.r.sw, 0, sizeof out.r.sw);
  out.r.window = wn_window{0, 0, 0, 0};
  out.line = first_line;
  FilePtr f = stream_of(bytes);
  {
    // The capture ends before rest_of runs, so only the reader's own messages land in err.
    quem::test::CapturePrint capture;
    out.code = hdr_read_block(f.get(), &out.r.header, &out.r.sw, &out.r.window, &out.shift, &out.line);
    out.err = capture.text();
  }
  out.rest = rest_of(f.get());
  return out;
}

// The smallest accepted block. Every read needs a REQ line; without one the read fails.
constexpr const char *kReq = "! REQ 1 2 3 4 5\r\n";

// Text fields are written in quotes and padded with blanks to a fixed width. The comment holds 23
// characters of text plus 58 blanks, for 81 in all; ONM is padded to 11 and PSN to 39. The SRC
// line takes the window's width and height. The SCF line carries phase_res and then the shift
// passed to the writer.
TEST(HdrBlock, WritesTheTwentyLinesExactly) {
  Records r;
  // 70000 does not fit 16 bits, so the SYS line prints this wide field in the third place.
  r.header.sys_3_wide = 70000;
  std::string expected =
      "! REQ -11 12 1.5 -0.25 632.8\r\n"
      "! TMS 1310133839\r\n"
      "! SWI 1 8 -9 10 \"Vantoris 8.4.2               \"\r\n"
      "! COM \"  lens \"A\" after polish" + std::string(81 - 23, ' ') + "\"\r\n"
      "! SRC 2 640 480\r\n"
      "! MAG 0.5 2.25 1e-05 -4\r\n"
      "! ACQ 5\r\n"
      "! IAC 6\r\n"
      "! RMP 7 -8 32767\r\n"
      "! LLV -32768 123456 -7.5\r\n"
      "! MOD 2147483647 -2147483648\r\n"
      "! CON 100000 3 0.125 4\r\n"
      "! SGN -1\r\n"
      "! SYS 21 22 70000 24\r\n"
      "! ONM \"operator12 \"\r\n"
      "! PNM \"part number with blanks                \"\r\n"
      "! PAC 9\r\n"
      "! SCF 1 3\r\n"
      "! ERR 77 \"no error                   \"\r\n"
      "! PSN \"SN-0042                                \"\r\n";
  EXPECT_EQ(written_block(r, 3), expected);
}

TEST(HdrBlock, WrittenAndReadBackRestoresEveryField) {
  Records original;
  std::string block = written_block(original, 3) + "GRD 640 480 WFR\r\n";
  // The counter starts at 1. After the 20 block lines it reads 21, and the GRD line is not
  // consumed.
  ReadResult got = read_block(block, 1);
  ASSERT_EQ(got.code, 0) << got.err;
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.line, 21);
  EXPECT_EQ(got.shift, 3);
  const df_header &a = original.header, &b = got.r.header;
// Reports the name of any field that differs.
#define SAME(field) EXPECT_EQ(a.field, b.field) << #field
  SAME(req_1); SAME(req_2); SAME(req_3); SAME(req_4); SAME(req_5); SAME(time_stamp);
  SAME(src_1); SAME(mag_1); SAME(mag_2); SAME(mag_3); SAME(mag_4); SAME(acq); SAME(iac);
  SAME(rmp_1); SAME(rmp_2); SAME(rmp_3); SAME(llv_1); SAME(llv_2); SAME(llv_3); SAME(mod_1);
  SAME(mod_2); SAME(con_1); SAME(con_2); SAME(con_3); SAME(con_4); SAME(sgn); SAME(sys_1);
  SAME(sys_2); SAME(sys_3); SAME(sys_3_wide); SAME(sys_4); SAME(pac); SAME(phase_res);
  SAME(err_num);
#undef SAME
  // Texts come back without their padding (and the comment without its
  // leading blanks: the reader trims both ends).
  EXPECT_STREQ(b.comment, "lens \"A\" after polish");
  EXPECT_STREQ(b.onm, "operator12");
  EXPECT_STREQ(b.pnm, "part number with blanks");
  EXPECT_STREQ(b.err_text, "no error");
  EXPECT_STREQ(b.psn, "SN-0042");
  EXPECT_EQ(got.r.sw.sw_type, 1);
  EXPECT_EQ(got.r.sw.sw_num1, 8);
  EXPECT_EQ(got.r.sw.sw_num2, -9);
  EXPECT_EQ(got.r.sw.sw_num3, 10);
  EXPECT_STREQ(got.r.sw.sw_text, "Vantoris 8.4.2");
  EXPECT_EQ(got.r.window.width, 640);
  EXPECT_EQ(got.r.window.height, 480);
  EXPECT_EQ(got.rest, "GRD 640 480 WFR\r\n");  // the next line is left whole
}

// Per case: the writer's input (wide, sys3), the line it must produce, and what reading that line
// gives. 70000 keeps its low 16 bits in sys_3, 70000 - 65536 = 4464, and the full value in
// sys_3_wide. For -40000, -40000 + 65536 = 25536. 65535 reads as -1 in sys_3, with sys_3_wide left
// at 0.
TEST(HdrBlock, WideSysValueInBothDirections) {
  struct Case {
    std::int32_t wide;
    std::int16_t sys3;
    const char *line;
    std::int16_t read_sys3;
    std::int32_t read_wide;
  };
  const Case cases[] = {
      {70000, 0, "! SYS 21 22 70000 24\r\n", 4464, 70000},
      {-40000, 0, "! SYS 21 22 -40000 24\r\n", 25536, -40000},  // below -32768: wide too
      {0, -25536, "! SYS 21 22 -25536 24\r\n", -25536, 0},
      {65535, 0, "! SYS 21 22 65535 24\r\n", -1, 0},  // fits 16 bits unsigned: not wide
  };
  for (const Case &c : cases) {
    Records r;
    r.header.sys_3_wide = c.wide;
    r.header.sys_3 = c.sys3;
    std::string block = written_block(r, 0);
    EXPECT_NE(block.find(c.line), std::string::npos) << c.line;
    // Only the expected line is read back, after the REQ line, and not the whole written block.
    ReadResult got = read_block(std::string(kReq) + c.line);
    ASSERT_EQ(got.code, 0);
    EXPECT_EQ(got.r.header.sys_3, c.read_sys3) << c.line;
    EXPECT_EQ(got.r.header.sys_3_wide, c.read_wide) << c.line;
  }
}

// Texts with no terminator are cut at their field width: 81 for the comment and 39 for PSN. In
// ONM, "a\r\nb" has CR and LF each turned into a blank and is then padded to 11.
TEST(HdrBlock, TextsAreBoundedAndLineEndsBecomeBlanks) {
  Records r;
  std::memset(r.header.comment, 'c', sizeof r.header.comment);  // no terminator at all
  std::memset(r.header.psn, 'p', sizeof r.header.psn);
  set_text(r.header.onm, sizeof r.header.onm, "a\r\nb");
  std::string block = written_block(r, 0);
  EXPECT_NE(block.find("! COM \"" + std::string(81, 'c') + "\"\r\n"), std::string::npos);
  EXPECT_NE(block.find("! PSN \"" + std::string(39, 'p') + "\"\r\n"), std::string::npos);
  EXPECT_NE(block.find("! ONM \"a  b       \"\r\n"), std::string::npos);
  int lines = 0;
  for (char c : block) lines += c == '\n';
  // Still exactly 20 line feeds, so the line break inside ONM did not split a line.
  EXPECT_EQ(lines, 20);
}

// A block of only the REQ line gives src_1 1, phase_res 0 and shift -1. The first line that does
// not start with "!" is left unread.
TEST(HdrBlock, DefaultsWithoutSrcAndScfLines) {
  ReadResult got = read_block(std::string(kReq) + "x\n");
  ASSERT_EQ(got.code, 0);
  EXPECT_EQ(got.r.header.src_1, 1);
  EXPECT_EQ(got.r.header.phase_res, 0);
  EXPECT_EQ(got.shift, -1);
  EXPECT_EQ(got.rest, "x\n");
}

TEST(HdrBlock, KeywordsInAnyCaseAndUnknownLinesAreSkippedAndCounted) {
  // Five block lines read from a starting count of 10 give 15. A lower-case keyword, extra blanks
  // after "!", an unknown keyword and a bare "!" are all accepted, and each of those lines is
  // counted.
  ReadResult got = read_block("! req 1 2 3 4 5\n!  Tms 99\n! XYZ whatever\n!\n! SCF 2 4\nrest\n", 10);
  ASSERT_EQ(got.code, 0) << got.err;
  EXPECT_EQ(got.line, 15);
  EXPECT_EQ(got.r.header.req_1, 1);
  EXPECT_EQ(got.r.header.time_stamp, 99);
  EXPECT_EQ(got.r.header.phase_res, 2);
  EXPECT_EQ(got.shift, 4);
  EXPECT_EQ(got.rest, "rest\n");
}

TEST(HdrBlock, AKeywordWithoutValuesDoesNotSwallowTheNextLine) {
  // An unknown keyword alone on its line, then the REQ line: the REQ line is
  // read as a line of its own.
  ReadResult got = read_block("! XYZ\n" + std::string(kReq) + "end\n");
  ASSERT_EQ(got.code, 0) << got.err;
  // Two lines are counted, the XYZ line and the REQ line, so XYZ took nothing from the REQ line.
  EXPECT_EQ(got.line, 2);
  EXPECT_EQ(got.r.header.req_5, 5.0f);
  // A known keyword without its values is an error of that line.
  got = read_block(std::string(kReq) + "! TMS\r\n! ACQ 3\r\n");
  EXPECT_EQ(got.code, ERR_CORRUPT_DATA_FILE);
  EXPECT_EQ(got.err, "Error reading line 2\n");
  EXPECT_EQ(got.r.header.acq, 0);
}

TEST(HdrBlock, FailuresAndTheirMessages) {
  struct Case {
    std::string bytes;
    int code;
    std::string message;
  };
  const Case cases[] = {
      // Quoted text shorter than its width (the writer pads to 11).
      {std::string(kReq) + "! ONM \"short\"\r\nGRD\r\n", ERR_CORRUPT_DATA_FILE, "Error reading line 2\n"},
      {std::string(kReq) + "! ONM short\r\n", ERR_CORRUPT_DATA_FILE, "Error reading line 2\n"},
      {std::string(kReq) + "! SWI 1 2 3 \"" + std::string(29, 'x') + "\"\n", ERR_CORRUPT_DATA_FILE,
       "Error reading line 2\n"},
      {"! REQ 1 2 3 4\n", ERR_CORRUPT_DATA_FILE, "Error reading line 1\n"},
      {"! MOD 1 x\n", ERR_CORRUPT_DATA_FILE, "Error reading line 1\n"},
      // The file ends inside a block line.
      {std::string(kReq) + "! TMS 5", ERR_PREMATURE_EOF, "Error reading line 2\n"},
      {std::string(kReq) + "!", ERR_PREMATURE_EOF, "Error reading line 2\n"},
      // No REQ line.
      {"! TMS 5\nGRD\n", ERR_CORRUPT_DATA_FILE, "Header is missing line beginning with \"! REQ\"\n"},
      {"", ERR_CORRUPT_DATA_FILE, "Header is missing line beginning with \"! REQ\"\n"},
  };
  for (const Case &c : cases) {
    ReadResult got = read_block(c.bytes);
    EXPECT_EQ(got.code, c.code) << c.bytes;
    EXPECT_EQ(got.err, c.message) << c.bytes;
  }
}

TEST(HdrBlock, QuotedTextOfExactWidthNeedsNoClosingQuote) {
  // Eleven characters fill the ONM width exactly, so the line may end without the closing quote.
  ReadResult got = read_block(std::string(kReq) + "! ONM \"abcdefghijk\n");
  ASSERT_EQ(got.code, 0);
  EXPECT_STREQ(got.r.header.onm, "abcdefghijk");
}

TEST(HdrBlock, NumbersWrapToTheirFieldAndFloatsSaturate) {
  // Integers keep their low bits: 65537 becomes 1 in 16 bits, -32769 becomes 32767, 4294967297
  // becomes 1 in 32 bits and -2147483649 becomes 2147483647. Floats beyond float range become plus
  // or minus infinity, and underflow becomes 0. A leading "+", "inf" and "nan" are all accepted.
  ReadResult got = read_block(
      "! REQ 65537 -32769 1e39 -1e39 1e-50\n"
      "! TMS 4294967297\n"
      "! MOD 99999999999999999999999 -2147483649\n"
      "! LLV +7 +2.5 inf\n"
      "! MAG 1e-9999999999999 0.000000000000000000000000000000000000000000000001 nan 0\n"
      "! SCF 70001 -1\n");
  ASSERT_EQ(got.code, 0) << got.err;
  const df_header &h = got.r.header;
  EXPECT_EQ(h.req_1, 1);
  EXPECT_EQ(h.req_2, 32767);
  EXPECT_EQ(h.req_3, std::numeric_limits<float>::infinity());
  EXPECT_EQ(h.req_4, -std::numeric_limits<float>::infinity());
  EXPECT_EQ(h.req_5, 0.0f);
  EXPECT_EQ(h.time_stamp, 1);
  EXPECT_EQ(h.mod_1, -159383553);  // the low 32 bits of 99999999999999999999999
  EXPECT_EQ(h.mod_2, 2147483647);
  EXPECT_EQ(h.llv_1, 7);
  EXPECT_EQ(h.llv_2, 2.5f);
  EXPECT_EQ(h.llv_3, std::numeric_limits<float>::infinity());
  EXPECT_EQ(h.mag_1, 0.0f);
  EXPECT_EQ(h.mag_2, 0.0f);
  EXPECT_TRUE(std::isnan(h.mag_3));
  // 70001 - 65536 = 4465.
  EXPECT_EQ(h.phase_res, 4465);  // 70001 keeps its low 16 bits
  EXPECT_EQ(got.shift, -1);
}

TEST(HdrBlock, LongLinesAreCutAndOverlongTokensAreUnknown) {
  // The 2000 blanks push "junk" past the reader's line length. The value 7 is still taken and the
  // tail is discarded, still as part of one line.
  std::string long_value = "! TMS 7" + std::string(2000, ' ') + "junk\n";
  std::string long_token = "! " + std::string(300, 'K') + " 1 2\n";
  ReadResult got = read_block(long_token + long_value + kReq + "next\n");
  ASSERT_EQ(got.code, 0) << got.err;
  // The overlong keyword line is skipped as unknown. With the TMS and REQ lines, three lines are
  // counted.
  EXPECT_EQ(got.line, 3);
  EXPECT_EQ(got.r.header.time_stamp, 7);
  EXPECT_EQ(got.rest, "next\n");
}

TEST(HdrBlock, CarriageReturnBeforeLineFeedIsWhiteSpace) {
  // The CR before LF counts as a blank, so the 39-character PSN text followed by a quote and CR
  // still reads whole.
  ReadResult got = read_block("! REQ 1 2 3 4 5\r\n! ACQ 6\r\n! PSN \"" + std::string(39, 'q') + "\"\r\n");
  ASSERT_EQ(got.code, 0) << got.err;
  EXPECT_EQ(got.r.header.acq, 6);
  EXPECT_EQ(got.r.header.psn, std::string(39, 'q'));
}

TEST(HdrBlock, NullArguments) {
  Records r;
  int shift = 0, line = 0;
  FilePtr f = stream_of(kReq);
  // A null stream or a null line counter is refused before anything is read.
  EXPECT_EQ(hdr_read_block(nullptr, &r.header, &r.sw, &r.window, &shift, &line), ERR_INVALID_PARAM);
  EXPECT_EQ(hdr_read_block(f.get(), &r.header, &r.sw, &r.window, &shift, nullptr), ERR_INVALID_PARAM);
  hdr_write_block(nullptr, &r.header, &r.sw, 0, &r.window);  // writes nothing, does not crash
  FilePtr out(std::tmpfile(), std::fclose);
  // With a null header the writer writes nothing at all.
  hdr_write_block(out.get(), nullptr, &r.sw, 0, &r.window);
  EXPECT_EQ(contents(out.get()), "");
}

TEST(HdrBlock, KeywordTable) {
  struct Case {
    const char *token;
    int code;
  };
  // Known keywords give codes 2 to 21 in any case. An unknown word, a prefix, a longer word and an
  // empty string give 1. A leading line end, a lone CR and null give 0.
  const Case cases[] = {
      {"ACQ", 2}, {"COM", 3}, {"CON", 4}, {"ERR", 5}, {"IAC", 6}, {"LLV", 7}, {"MAG", 8},
      {"MOD", 9}, {"ONM", 10}, {"PAC", 11}, {"PNM", 12}, {"PSN", 13}, {"REQ", 14}, {"RMP", 15},
      {"SGN", 16}, {"SRC", 17}, {"SYS", 18}, {"TMS", 19}, {"SWI", 20}, {"SCF", 21},
      {"scf", 21}, {"sYs", 18}, {"XYZ", 1}, {"RE", 1}, {"REQQ", 1}, {"", 1}, {"\nREQ", 0},
      {"\r", 0},
  };
  for (const Case &c : cases) {
    std::string token = c.token;
    EXPECT_EQ(hdr_keyword(token.data()), c.code) << c.token;
  }
  // The token must be writable, because hdr_keyword upper-cases it in place.
  char token[] = "pnm";
  hdr_keyword(token);
  EXPECT_STREQ(token, "PNM");  // converted in place
  EXPECT_EQ(hdr_keyword(nullptr), 0);
}

}  // namespace
