// Round trips as properties over many random measurements: data file ->
// grd_write_file -> grd_read_file gives back every cell within the low bits
// the halving lost, no-data cells exactly, every header field the block and
// the grid line carry (through their texts), and nothing else; fringe
// coefficients come back to four decimals.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "data/gridtext.h"
#include "quem/datafile.h"
#include "quem/errors.h"
#include "quem/fringefile.h"
#include "quem/gridfile.h"
#include "support/capture.h"
#include "support/datafile_builder.h"

namespace {

using quem::test::TempDir;

// Any cell at or above this value counts as no data in this test: random_cells produces such
// cells, and the cell comparison expects each of them back as exactly this value, whatever larger
// value went in.
constexpr std::int32_t kNoData = 0x7FFFFFF8;

// ---- what a value becomes through its text --------------------------------------

float through_g(float v) {
  // Models a float's trip through a "%g" text field: six significant digits, then parsed back as a
  // float. For example, 1.2345678f prints as "1.23457" and comes back as 1.23457f, not as the
  // value that was stored.
  char text[64];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
  return std::strtof(text, nullptr);
}

// "%f" keeps six decimals, so small values lose digits: 1e-7f prints as "0.000000" and comes back
// as 0. The 512-byte buffer fits the widest "%f" of any finite float.
float through_f(float v) {
  char text[512];
  std::snprintf(text, sizeof text, "%f", static_cast<double>(v));
  return std::strtof(text, nullptr);
}

// Rounds in double to four decimals, which is the precision the fringe coefficients are expected
// to come back with: 1.23456 becomes "1.2346" and then 1.2346. The large buffer fits "%.4f" of big
// doubles.
double through_fixed4(double v) {
  char text[512];
  std::snprintf(text, sizeof text, "%.4f", v);
  return std::strtod(text, nullptr);
}

// Reads at most max bytes, because the field may lack a terminator. It then strips blanks, tabs,
// CR and LF from both ends, the way the block reader is expected to return text fields.
std::string trimmed(const char *text, std::size_t max) {
  std::string s(text, strnlen(text, max));
  auto strip = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && strip(s.back())) s.pop_back();
  std::size_t start = 0;
  while (start < s.size() && strip(s[start])) ++start;
  return s.substr(start);
}

// Zero-fills the whole field first, so bytes after the text compare equal under memcmp. It copies
// at most size-1 characters, so a terminator always remains.
void set_text(char *field, std::size_t size, const std::string &text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

// ---- random measurements ----------------------------------------------------------

class Random {
 public:
  explicit Random(unsigned seed) : rng_(seed) {}
  // Both ends are inclusive. Drawing in int64 lets full int32 ranges, and ranges past them, fit.
  std::int64_t between(std::int64_t lo, std::int64_t hi) {
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng_);
  }
  std::int16_t i16() { return static_cast<std::int16_t>(between(-32768, 32767)); }
  std::int32_t i32() { return static_cast<std::int32_t>(between(INT32_MIN, INT32_MAX)); }
  bool chance(int percent) { return between(1, 100) <= percent; }
  float real() {
    // Chooses one of four shapes: a small integer, a fraction in (-1, 1), a 24-bit mantissa scaled
    // by 2^-60 to 2^60 (which "%g" usually cannot print exactly), or zero.
    switch (between(0, 3)) {
      case 0: return static_cast<float>(between(-1000, 1000));
      case 1: return static_cast<float>(std::uniform_real_distribution<double>(-1, 1)(rng_));
      case 2: return std::ldexp(static_cast<float>(between(-(1 << 23), 1 << 23)), int(between(-60, 60)));
      default: return 0.0f;
    }
  }
  // A coefficient: any size, at times right on a rounding boundary of the
  // fourth decimal, or negative zero.
  double coefficient() {
    switch (between(0, 3)) {
      case 0: return std::uniform_real_distribution<double>(-1000.0, 1000.0)(rng_);
      // Ten-thousandths plus half of one. For example, 12.3456 + 0.00005 gives 12.34565, which
      // sits on the rounding boundary of the fourth decimal; its binary value decides which way it
      // goes.
      case 1: return static_cast<double>(between(-99999999, 99999999)) / 10000.0 + 0.00005;
      case 2: return std::ldexp(std::uniform_real_distribution<double>(-1, 1)(rng_), int(between(-30, 40)));
      default: return chance(50) ? -0.0 : 0.0;
    }
  }
  // Printable text of up to `max` characters, at times with blanks around.
  std::string text(std::size_t max) {
    // n can be zero, which gives an empty text.
    std::size_t n = static_cast<std::size_t>(between(0, static_cast<std::int64_t>(max)));
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(between(' ', '~'));
    // '!' opens the magic and block lines of these files, so a text starting with it must still
    // come back as text.
    if (chance(10) && !s.empty()) s[0] = '!';
    return s;
  }

 private:
  std::mt19937_64 rng_;
};

void random_records(Random &r, df_header &h, df_sw_info &sw) {
  // Zeroing first leaves padding and any unset fields at zero, which the byte-by-byte header
  // comparison later relies on.
  std::memset(&h, 0, sizeof h);
  std::memset(&sw, 0, sizeof sw);
  h.req_1 = r.i16(); h.req_2 = r.i16(); h.req_3 = r.real(); h.req_4 = r.real(); h.req_5 = r.real();
  h.time_stamp = r.chance(30) ? 0 : r.i32();
  // sw_type and phase_res are drawn from ranges that go past the usual codes (-1 to 4 and -1 to
  // 3), so unusual codes must pass through unchanged.
  sw.sw_type = static_cast<std::int16_t>(r.between(-1, 4));
  sw.sw_num1 = r.i16(); sw.sw_num2 = r.i16(); sw.sw_num3 = r.i16();
  set_text(sw.sw_text, sizeof sw.sw_text, r.text(29));
  set_text(h.comment, sizeof h.comment, r.chance(40) ? std::string() : r.text(81));
  h.src_1 = r.i16();
  h.mag_1 = r.real(); h.mag_2 = r.real(); h.mag_3 = r.real(); h.mag_4 = r.i16();
  h.acq = r.i16(); h.iac = r.i16();
  h.rmp_1 = r.i16(); h.rmp_2 = r.i16(); h.rmp_3 = r.i16();
  h.llv_1 = r.i16(); h.llv_2 = r.real(); h.llv_3 = r.real();
  h.mod_1 = r.i32(); h.mod_2 = r.i32();
  h.con_1 = r.i32(); h.con_2 = r.i16(); h.con_3 = r.real(); h.con_4 = r.i16();
  h.sgn = r.i16();
  h.sys_1 = r.i16(); h.sys_2 = r.i16(); h.sys_3 = r.i16(); h.sys_4 = r.i16();
  // Half the time sys_3_wide is zero, and then only the 16-bit sys_3 is written (see
  // expected_block_fields).
  h.sys_3_wide = r.chance(50) ? 0 : r.i32();
  set_text(h.onm, sizeof h.onm, r.text(11));
  set_text(h.pnm, sizeof h.pnm, r.text(39));
  h.pac = r.i16();
  h.err_num = r.i16();
  set_text(h.err_text, sizeof h.err_text, r.text(27));
  set_text(h.psn, sizeof h.psn, r.text(39));
  h.phase_res = static_cast<std::int16_t>(r.between(-1, 3));
  // The scale factor is zero about 5% of the time. Otherwise it is a multiple of 0.001 up to 100.
  h.scale_factor = r.chance(5) ? 0.0f : static_cast<float>(r.between(1, 100000)) / 1000.0f;
  h.wavelength = static_cast<float>(r.between(1, 20000)) * 1e-10f;
  h.sur_flag = r.chance(50) ? 0 : r.i16();
  // Fields no text file carries: they must not come back.
  h.u32_368 = 0xDEADBEEF;
  // expected_block_fields leaves these fields zero, so the final memcmp fails if the reader
  // returns any of these marker values.
  h.raw_1454[7] = 0x55;
  h.format_marker = 3;
}

// The halvings the grid writer needs for these extremes, found here on its own.
int halvings(std::int32_t min, std::int32_t max) {
  // Finds the smallest s for which both extremes, shifted right arithmetically, fit in
  // -32767..32767. For example, min -65534 and max 65535 fail at s=0 because 65535 > 32767, and
  // pass at s=1 as -32767 and 32767.
  for (int s = 0; s < 32; ++s)
    if ((min >> s) >= -32767 && (max >> s) <= 32767) return s;
  return 32;
}

// Cells of one of four kinds: within 16 bits, needing one halving, needing
// seventeen, or anything; some cells without data, at least one with.
std::vector<std::int32_t> random_cells(Random &r, int kind, std::size_t count) {
  // Each cell is drawn on its own. Afterwards one cell at a random index is overwritten so that
  // kinds 0 to 2 hit exactly the halving count they stand for.
  std::vector<std::int32_t> cells(count);
  for (std::int32_t &c : cells) {
    // About 10% of cells take any value from kNoData up to INT32_MAX, so the grid must map all of
    // them to kNoData.
    if (r.chance(10)) {
      c = static_cast<std::int32_t>(r.between(kNoData, INT32_MAX));
      continue;
    }
    switch (kind) {
      case 0: c = static_cast<std::int32_t>(r.between(-32767, 32767)); break;
      // Halving once is always enough here: -65534 >> 1 is -32767 and 65535 >> 1 is 32767.
      case 1: c = static_cast<std::int32_t>(r.between(-65534, 65535)); break;
      case 2: c = static_cast<std::int32_t>(r.between(INT32_MIN, kNoData - 1)); break;
      default: {
        // The bound runs from 2^14 to 2^31, so the needed halvings range from 0 to 17 across
        // iterations. The upper end stays below kNoData.
        std::int64_t bound = std::int64_t{1} << r.between(14, 31);  // any size, any shift
        c = static_cast<std::int32_t>(r.between(-bound, std::min<std::int64_t>(bound, kNoData - 1)));
      }
    }
  }
  std::size_t at = static_cast<std::size_t>(r.between(0, static_cast<std::int64_t>(count) - 1));
  if (kind == 1) cells[at] = r.chance(50) ? 32768 : -32768 - static_cast<std::int32_t>(r.between(0, 32767));
  // -2147418113 >> 16 is -32768, one below the allowed -32767, so seventeen halvings are needed.
  // Any cell below kNoData fits after seventeen.
  if (kind == 2) cells[at] = static_cast<std::int32_t>(r.between(INT32_MIN, -2147418113));
  // For kind 0, this makes sure the chosen cell holds data.
  if (kind == 0 && cells[at] >= kNoData) cells[at] = 0;
  return cells;
}

// ---- the header the grid reader must give back --------------------------------------

void expected_block_fields(const df_header &h, const df_sw_info &sw, df_header &e, df_sw_info &esw) {
  std::memset(&e, 0, sizeof e);
  std::memset(&esw, 0, sizeof esw);
  e.req_1 = h.req_1; e.req_2 = h.req_2;
  // Float fields are expected back as they read after a "%g" text, not bit for bit.
  e.req_3 = through_g(h.req_3); e.req_4 = through_g(h.req_4); e.req_5 = through_g(h.req_5);
  e.time_stamp = h.time_stamp;
  esw.sw_type = sw.sw_type; esw.sw_num1 = sw.sw_num1; esw.sw_num2 = sw.sw_num2; esw.sw_num3 = sw.sw_num3;
  set_text(esw.sw_text, sizeof esw.sw_text, trimmed(sw.sw_text, 29));
  std::string comment = trimmed(h.comment, 81);
  // An empty comment is expected back as the title the writer composes: cut to 99 characters,
  // trimmed, then cut to the comment's 81.
  if (comment.empty()) {
    std::string title;
    quem::data::append_grid_title(title, h, sw);
    comment = trimmed(title.substr(0, 99).c_str(), 99).substr(0, 81);
  }
  set_text(e.comment, sizeof e.comment, comment);
  e.src_1 = h.src_1;
  e.mag_1 = through_g(h.mag_1); e.mag_2 = through_g(h.mag_2); e.mag_3 = through_g(h.mag_3);
  e.mag_4 = h.mag_4;
  e.acq = h.acq; e.iac = h.iac;
  e.rmp_1 = h.rmp_1; e.rmp_2 = h.rmp_2; e.rmp_3 = h.rmp_3;
  e.llv_1 = h.llv_1; e.llv_2 = through_g(h.llv_2); e.llv_3 = through_g(h.llv_3);
  e.mod_1 = h.mod_1; e.mod_2 = h.mod_2;
  e.con_1 = h.con_1; e.con_2 = h.con_2; e.con_3 = through_g(h.con_3); e.con_4 = h.con_4;
  e.sgn = h.sgn;
  e.sys_1 = h.sys_1; e.sys_2 = h.sys_2; e.sys_4 = h.sys_4;
  // A nonzero sys_3_wide takes priority. The reader is expected to return its low 16 bits in
  // sys_3, and the wide value only outside -32768..65535. For example, 70000 gives sys_3 4464 and
  // sys_3_wide 70000, while 40000 gives sys_3 -25536 and sys_3_wide 0.
  std::int32_t sys3 = h.sys_3_wide != 0 ? h.sys_3_wide : h.sys_3;
  e.sys_3 = static_cast<std::int16_t>(sys3);
  e.sys_3_wide = (sys3 > 65535 || sys3 < -32768) ? sys3 : 0;
  set_text(e.onm, sizeof e.onm, trimmed(h.onm, 11));
  set_text(e.pnm, sizeof e.pnm, trimmed(h.pnm, 39));
  e.pac = h.pac;
  e.err_num = h.err_num;
  set_text(e.err_text, sizeof e.err_text, trimmed(h.err_text, 27));
  set_text(e.psn, sizeof e.psn, trimmed(h.psn, 39));
  e.phase_res = h.phase_res;
  // Any nonzero sur_flag is expected back as 1.
  e.sur_flag = h.sur_flag != 0 ? 1 : 0;
  // The wavelength is written in micrometres through "%g" and read back times 1e-6 in double. For
  // example, 6.328e-7 becomes "0.6328" and then 6.328e-7 rounded to float.
  float um = static_cast<float>(static_cast<double>(h.wavelength) * 1000000.0);
  e.wavelength = static_cast<float>(static_cast<double>(through_g(um)) * 0.000001);
}

// phase_res 2 gives 131072 and 1 gives 32768. Every other code, including -1, 0 and 3, gives 4096.
int counts_of(int phase_res) { return phase_res == 2 ? 131072 : phase_res == 1 ? 32768 : 4096; }

// The scale the writer prints, halved `shift` times.
float written_scale(const df_header &h, int shift) {
  // Counts divided by the scale factor, computed in double and then rounded to float. For example,
  // phase_res 1 with a scale factor of 0.5 gives 65536. A zero scale factor gives infinity. Each
  // halving rounds to float again.
  float scale = static_cast<float>(counts_of(h.phase_res) / static_cast<double>(h.scale_factor));
  for (int i = 0; i < shift; ++i) scale = static_cast<float>(static_cast<double>(scale) / 2.0);
  return scale;
}

// Zeroes what a text field holds after its terminator (the block reader
// leaves the padding it trimmed there).
void clear_after_end(char *field, std::size_t size) {
  // Because n comes from strnlen, a full field without a terminator is left untouched.
  std::size_t n = strnlen(field, size);
  if (n < size) std::memset(field + n, 0, size - n);
}

void clear_after_ends(df_header &h, df_sw_info &sw) {
  clear_after_end(h.comment, sizeof h.comment);
  clear_after_end(h.onm, sizeof h.onm);
  clear_after_end(h.pnm, sizeof h.pnm);
  clear_after_end(h.err_text, sizeof h.err_text);
  clear_after_end(h.psn, sizeof h.psn);
  clear_after_end(sw.sw_text, sizeof sw.sw_text);
}

// Compares field by field for the message, then byte by byte.
void expect_same_header(const df_header &got, const df_header &want, const std::string &where) {
  // The named fields fail first with readable values. The final memcmp catches every other byte,
  // padding included, which is why both sides were zero-filled.
  EXPECT_STREQ(got.comment, want.comment) << where;
  EXPECT_EQ(got.scale_factor, want.scale_factor) << where;
  EXPECT_EQ(got.wavelength, want.wavelength) << where;
  EXPECT_EQ(got.sys_3_wide, want.sys_3_wide) << where;
  EXPECT_EQ(got.req_3, want.req_3) << where;
  EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << where;
}

TEST(RoundTrip, DataFileToGridAndBack) {
  // Fixing TZ keeps the run independent of the machine's time zone.
  setenv("TZ", "UTC0", 1);
  TempDir dir;
  Random r(20260512);
  std::set<int> shifts_seen;
  int no_data_cells = 0;
  // The kind cycles with iteration % 4, so each kind is tried 60 times.
  for (int iteration = 0; iteration < 240; ++iteration) {
    std::string where = "iteration " + std::to_string(iteration);
    df_header h;
    df_sw_info sw;
    random_records(r, h, sw);
    wn_window window{static_cast<std::int16_t>(r.between(-5, 500)),
                     static_cast<std::int16_t>(r.between(-5, 500)),
                     static_cast<std::int16_t>(r.between(1, 40)),
                     static_cast<std::int16_t>(r.between(1, 40))};
    // Every 40th iteration uses a 1x1 window, the smallest grid.
    if (iteration % 40 == 0) window.width = window.height = 1;
    int kind = iteration % 4;
    std::vector<std::int32_t> cells =
        random_cells(r, kind, static_cast<std::size_t>(window.width * window.height));

    // The data file, read as the conversion reads it.
    quem::test::DataFileBuilder builder;
    builder.header(h).sw_info(sw).phase(window, cells);
    ASSERT_TRUE(builder.write(dir.file("in.dat")));
    df_header dh{};
    df_sw_info dsw{};
    phase_matrix dp{};
    ASSERT_EQ(df_read_file(dir.file("in.dat").c_str(), &dsw, &dh, nullptr, &dp), 0) << where;
    // This confirms the data file returns the generated cells, so any later difference comes from
    // the grid write and read.
    ASSERT_EQ(std::memcmp(dp.matrix, cells.data(), cells.size() * 4), 0);

    ASSERT_EQ(grd_write_file(dir.file("out.grd").c_str(), &dh, &dp, &dsw), 0) << where;
    df_header gh;
    df_sw_info gsw;
    phase_matrix gp;
    int code = 0;
    std::string err;
    {
      // The reader's printed output is captured. A clean read must print nothing.
      quem::test::CapturePrint capture;
      code = grd_read_file(dir.file("out.grd").c_str(), &gh, &gp, &gsw);
      err = capture.text();
    }
    ASSERT_EQ(code, 0) << where << ": " << err;
    EXPECT_EQ(err, "");

    // Only cells with data set the extremes, so no-data values never force a shift. Kinds 0, 1 and
    // 2 must need exactly 0, 1 and 17 halvings. Kind 3 is compared only with itself.
    std::int32_t min = INT32_MAX, max = INT32_MIN;
    for (std::int32_t c : cells)
      if (c < kNoData) min = std::min(min, c), max = std::max(max, c);
    int shift = halvings(min, max);
    shifts_seen.insert(shift);
    const int forced[] = {0, 1, 17, shift};  // the kinds that force a shift
    EXPECT_EQ(shift, forced[kind]) << where;

    ASSERT_EQ(gp.window.width, window.width) << where;
    ASSERT_EQ(gp.window.height, window.height) << where;
    // The window comes back at the origin whatever x and y the data file held.
    EXPECT_EQ(gp.window.x, 0);
    EXPECT_EQ(gp.window.y, 0);
    for (std::size_t i = 0; i < cells.size(); ++i) {
      // Shifting right and then left clears the low bits the halving dropped, with the left shift
      // done unsigned. For example, at shift 1, -7 >> 1 is -4, which comes back as -8.
      std::int32_t want = cells[i] >= kNoData
                              ? kNoData
                              : static_cast<std::int32_t>(static_cast<std::uint32_t>(cells[i] >> shift) << shift);
      no_data_cells += cells[i] >= kNoData;
      ASSERT_EQ(gp.matrix[i], want) << where << " cell " << i << " of " << cells[i];
    }

    df_header want;
    df_sw_info want_sw;
    expected_block_fields(dh, dsw, want, want_sw);
    // The expected scale factor is counts divided by the printed "%f" scale, restored by 2^shift.
    // For example, counts 32768 and a scale factor of 0.5 give 65536, halved once to 32768, which
    // reads back as 32768 / (32768 * 2) = 0.5.
    float ssz = through_f(written_scale(dh, shift));
    int counts = counts_of(dh.phase_res);
    want.scale_factor = shift > 0
                            ? static_cast<float>(counts / (static_cast<double>(ssz) * std::ldexp(1.0, shift)))
                            : static_cast<float>(counts) / ssz;
    // The padding left after each text terminator is cleared before the byte comparison.
    clear_after_ends(gh, gsw);
    expect_same_header(gh, want, where);
    EXPECT_EQ(std::memcmp(&gsw, &want_sw, sizeof gsw), 0) << where;
    phase_matrix_free(&dp);
    phase_matrix_free(&gp);
  }
  // Across all iterations, shifts 0, 1 and 17 must each occur, more than five distinct shifts must
  // appear, and more than 100 no-data cells must be seen.
  EXPECT_TRUE(shifts_seen.count(0) && shifts_seen.count(1) && shifts_seen.count(17));
  EXPECT_GT(shifts_seen.size(), 5u);
  EXPECT_GT(no_data_cells, 100);
}

TEST(RoundTrip, FringeCoefficientsToFourDecimals) {
  setenv("TZ", "UTC0", 1);
  TempDir dir;
  Random r(77);
  const int counts[] = {3, 4, 9, 16, 25, 36, 37};
  for (int iteration = 0; iteration < 140; ++iteration) {
    std::string where = "iteration " + std::to_string(iteration);
    df_header h;
    df_sw_info sw;
    random_records(r, h, sw);
    zfr_coefs coefs{};
    // The term count cycles through the seven listed counts.
    coefs.n_terms = static_cast<std::int16_t>(counts[iteration % 7]);
    for (int i = 0; i < coefs.n_terms; ++i) coefs.coef[i] = r.coefficient();
    wn_window window{1, 2, r.i16(), r.i16()};
    ASSERT_EQ(zfr_write_file(dir.file("c.zfr").c_str(), &h, &coefs, &sw, &window), 0) << where;

    df_header gh;
    df_sw_info gsw;
    zfr_coefs got;
    // Prefilling with 9s shows which window fields the reader sets: x is left alone, while width
    // and height are filled in.
    wn_window got_window{9, 9, 9, 9};
    ASSERT_EQ(zfr_read_file(dir.file("c.zfr").c_str(), &gh, &got, &gsw, &got_window), 0) << where;
    ASSERT_EQ(got.n_terms, coefs.n_terms);
    for (int i = 0; i < coefs.n_terms; ++i) {
      // The coefficient must match the "%.4f" rounding exactly. Its distance from the original may
      // be half a unit of the fourth decimal plus a relative slack for large magnitudes.
      EXPECT_EQ(got.coef[i], through_fixed4(coefs.coef[i])) << where << " coefficient " << i;
      // Half a unit of the fourth decimal, or of the double's own precision.
      EXPECT_LE(std::fabs(got.coef[i] - coefs.coef[i]), 0.00005 + std::fabs(coefs.coef[i]) * 4e-16)
          << where;
    }
    EXPECT_EQ(got_window.x, 9);
    EXPECT_EQ(got_window.width, window.width);
    EXPECT_EQ(got_window.height, window.height);

    df_header want;
    df_sw_info want_sw;
    expected_block_fields(h, sw, want, want_sw);
    // Whatever the header's phase_res was, the fringe file is expected to return phase_res 0 and
    // 4096 over the printed scale. For example, phase_res 2 with a scale factor of 2 prints 65536,
    // so 0.0625 is expected.
    want.phase_res = 0;  // forced to LO, with the scale factor that goes with it
    want.scale_factor = 4096.0f / through_f(written_scale(h, 0));
    clear_after_ends(gh, gsw);
    expect_same_header(gh, want, where);
    EXPECT_EQ(std::memcmp(&gsw, &want_sw, sizeof gsw), 0) << where;
  }
}

// A locale whose decimal point is a comma changes neither what the writers
// write nor what the readers read.
TEST(RoundTrip, ProcessLocaleDoesNotChangeTheFiles) {
  TempDir dir;
  // Builds a German locale into the temporary folder. The test is skipped where that cannot be
  // done.
  std::string command = "localedef -i de_DE -f UTF-8 " + dir.file("de_DE.UTF-8") + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "localedef or the de_DE source is missing";
  // LOCPATH makes setlocale look for the locale in the temporary folder.
  setenv("LOCPATH", dir.path().c_str(), 1);
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  char probe[16];
  std::snprintf(probe, sizeof probe, "%g", 0.5);
  EXPECT_STREQ(probe, "0,5");  // the locale is in force

  df_header h{};
  df_sw_info sw{};
  h.phase_res = 1;
  h.scale_factor = 0.3f;
  h.wavelength = 6.328e-7f;
  h.req_3 = 0.25f;
  std::vector<std::int32_t> cells = {7, -7};
  phase_matrix pm{2, {0, 0, 2, 1}, cells.data()};
  ASSERT_EQ(grd_write_file(dir.file("l.grd").c_str(), &h, &pm, &sw), 0);
  zfr_coefs coefs{};
  coefs.n_terms = 3;
  coefs.coef[0] = 1.5;
  coefs.coef[1] = -0.0625;
  coefs.coef[2] = 2e5;
  wn_window window{0, 0, 2, 1};
  ASSERT_EQ(zfr_write_file(dir.file("l.zfr").c_str(), &h, &coefs, &sw, &window), 0);

  df_header gh;
  df_sw_info gsw;
  phase_matrix gp;
  ASSERT_EQ(grd_read_file(dir.file("l.grd").c_str(), &gh, &gp, &gsw), 0);
  EXPECT_EQ(gh.wavelength, static_cast<float>(static_cast<double>(0.6328f) * 0.000001));
  EXPECT_EQ(gh.req_3, 0.25f);
  // phase_res 1 means counts of 32768. The factor comes back through the "%f" text of 32768 /
  // 0.3f.
  EXPECT_EQ(gh.scale_factor, 32768.0f / through_f(static_cast<float>(32768 / static_cast<double>(0.3f))));
  // Both cells fit in 16 bits, so no halving occurs and -7 returns exactly.
  EXPECT_EQ(gp.matrix[1], -7);
  phase_matrix_free(&gp);
  df_header zh;
  zfr_coefs got;
  ASSERT_EQ(zfr_read_file(dir.file("l.zfr").c_str(), &zh, &got, &gsw, &window), 0);
  EXPECT_EQ(got.coef[0], 1.5);
  EXPECT_EQ(got.coef[1], -0.0625);
  EXPECT_EQ(got.coef[2], 2e5);
  // Restores the C locale so later tests run unaffected.
  std::setlocale(LC_ALL, "C");
}

}  // namespace
