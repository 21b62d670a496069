// The calibration file reader shared by its statement families: the token
// primitives (cal_tokens.cpp), the dispatch and the read (calread.cpp), the
// statements of each family (cal_board.cpp, cal_camera.cpp, cal_light.cpp,
// cal_optics.cpp, cal_motion.cpp, cal_wave.cpp, cal_ftp.cpp) and the final
// checks (cal_board.cpp). The simple statements go by the table of
// cal_table.h, the per-board facts by board_table.h.
#pragma once

#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "quem/sysinfo.h"
#include "syscal/cal_table.h"
#include "syscal/calmsg.h"
#include "syscal/calscan.h"
#include "syscal/keywords.h"

namespace quem::syscal {

// Special values of next_keyword besides the keywords.
constexpr int kTokEol = -1;
constexpr int kTokEof = -2;
constexpr int kTokNone = -3;  // nothing read: the result is already set

std::string lower(std::string_view s);
bool starts_with_letter(const std::string &s);

class Reader {
 public:
  Reader(sysInfo &rec, std::string_view text) : rec_(rec), sc_(text) {}

  // A whole file into a record that was just reset.
  int read_file();
  // One statement into the record as it is.
  int apply_one();
  void start_bad_pixels_after_held();

  // ---- messages and results
  void message(const std::string &text) { cal_read_message(text); }
  void fail(int code, const std::string &text) {
    if (result_ != 0) return;
    message(text);
    result_ = code;
  }
  void fail_silent(int code) {
    if (result_ == 0) result_ = code;
  }
  bool ok() const { return result_ == 0; }

  // Reads a value into a field; the field keeps its value when the read fails.
  template <typename T>
  void store_int(T &field, int64_t lo, int64_t hi) {
    int64_t v = integer(lo, hi);
    if (ok()) field = static_cast<T>(v);
  }

  // A real; `single` rounds it through single precision first.
  template <typename T>
  void store_real_field(T &field, double lo, double hi, bool single = false) {
    double v = real(lo, hi);
    if (ok()) field = single ? static_cast<T>(static_cast<float>(v)) : static_cast<T>(v);
  }

  // ---- token primitives (each does nothing once the result is set)
  int next_keyword();
  bool raw_text(std::string &out);
  bool raw_text_into(char *&field);
  int64_t integer(int64_t lo, int64_t hi);
  double real(double lo, double hi, Ends ends = Ends::both);
  bool punct(char c);
  int expect_word(sb_name_table table, bool silent_unknown = false);
  int expect_keyword(std::initializer_list<Keyword> allowed);
  bool optional_number() { return ok() && sc_.peek() == Peek::number; }
  bool ensure(int rc);
  bool text_to_int(const std::string &text, int64_t lo, int64_t hi, int64_t &value);
  // Marks a statement as given (the final checks ask for it).
  void given(Keyword kw) { given_.set(static_cast<std::size_t>(kw)); }
  bool was_given(Keyword kw) const { return kw < KW_COUNT && given_.test(static_cast<std::size_t>(kw)); }

  // ---- statements
  void statement(int kw);
  void simple(const SimpleStatement &row);
  // board and identity (cal_board.cpp)
  void system_type(int code);
  void version();
  void mac_address();
  // camera (cal_camera.cpp)
  void camera();
  void camera_type();
  void camera_config();
  void camera_bad_pixels();
  void camera_bpix();
  void camera_files();
  // light and light level (cal_light.cpp)
  void light();
  void llc();
  // optics and scanner (cal_optics.cpp)
  void pifoc(bool full);
  void magnifications(double *table);
  void sdc_cal();
  void radius(radius_scale &scale, bool last_optional);
  void enc_zoom_statement(int kw);
  bool need_magnifications(const char *what);
  // motion (cal_motion.cpp)
  void pos_instr();
  void pid_vals(int axis);
  // wave monitor and periods (cal_wave.cpp)
  void wm_pair(double *pair);
  void wm_max_buckets();
  void dyn_wave_gen();
  void period(int first_part, int64_t limit, int64_t &field);
  void sleep_timeout();
  // FTP (cal_ftp.cpp)
  void ftp_statement(int kw);
  void ftp_row(double (*rows)[SB_FTP_ROW], double lo, double hi);
  void ftp_center(float (*centers)[2], const char *name);

  // ---- around the statements of a file
  int read_statements();
  void begin_file();
  void end_file();
  int final_checks();
  void derived_settings();

  sysInfo &rec_;
  CalScanner sc_;
  int result_ = 0;
  bool no_memory_ = false;
  int bad_pixel_index_ = 0;
  int bad_pixels_read_ = 0;
  int llc_ranges_ = 0;
  bool bpix_file_given_ = false;
  std::bitset<KW_COUNT> given_;  // statements that were read whole
  std::bitset<KW_COUNT> named_;  // statements that appeared, read whole or not
  std::string token_;
};

}  // namespace quem::syscal
