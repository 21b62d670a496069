// Encoded zoom calibration file: (encoder position, magnification) pairs.
#include "core/format.h"
#include "quem/enczoom.h"

#include <cfloat>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "quem/dirs.h"
#include "quem/errors.h"
#include "core/chars.h"
#include "core/numscan.h"
#include "sys/linereader.h"
#include "sys/textopen.h"
#include "syscal/owned.h"
#include "syscal/paths.h"
#include "core/boundary.h"

namespace {

using quem::NumberScan;

// Upper bound on accepted pairs; a line that would add one more fails with a message that names no
// line.
constexpr int kMaxPairs = SB_ENC_ZOOM_MAX_PAIRS;
constexpr int kMinPairs = 2;
// Bounds both the magnitude test on each number and the upper end of the position range in the
// error text.
constexpr double kMaxPosition = 3.4028234663852886e38;
constexpr double kMinMag = 0.5;
constexpr double kMaxMag = 6.0;
// At most this many characters of a failing line are quoted in the error message.
constexpr std::size_t kShownLine = 511;


// Copies text into the caller's buffer, cut to size - 1 characters and always NUL-terminated; with
// size 4, "abcdef" becomes "abc". Nothing is written for a null buffer or zero size.
void deliver(const std::string &text, char *msg, std::size_t size) {
  if (msg == nullptr || size == 0) return;
  std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(msg, text.data(), n);
  msg[n] = '\0';
}

void skip_blanks(std::string_view s, std::size_t &p) {
  while (p < s.size() && quem::chars::is_line_blank(s[p])) ++p;
}

// A number as the pair formats take it: blanks before it, then the number.
// Overflow counts as a number (its magnitude is judged next).
bool pair_number(std::string_view s, std::size_t &p, double &v) {
  // Any scan result but none is taken, so an overflowing number reaches the magnitude test and is
  // reported as unreasonable rather than as a format error.
  skip_blanks(s, p);
  return quem::scan_strict_real(s, p, v) != NumberScan::none;
}

// "a b", "a,b" or "a, b"; what follows the second number is not read.
bool parse_pair(std::string_view line, double &position, double &mag) {
  // Traces: "1,2" and "1, 2" pass through the comma branch, since pair_number skips the blanks
  // before the second number; "1 2" passes through the blank branch.
  std::size_t p = 0;
  if (!pair_number(line, p, position)) return false;
  if (p < line.size() && line[p] == ',') {
    ++p;
  } else if (p < line.size() && quem::chars::is_line_blank(line[p])) {
    skip_blanks(line, p);
    // A comma after blanks is refused, so "1 ,2" fails.
    if (p < line.size() && line[p] == ',') return false;
  } else {
    // Anything else right after the first number, including the end of the line, fails.
    return false;
  }
  return pair_number(line, p, mag);
}

// Holds the first failure only, because the loop stops at the first failing line.
struct Failure {
  std::string message;
  int line = 0;  // 0: the failure belongs to no line
  std::string text;
};

}  // namespace

namespace quem::syscal {

// Reads the file into table; the file's identity is taken from the open file
// before its content is read, so an edit made during the read is seen by the
// next load.
int enc_zoom_read(const char *path, list12 *table, std::string &message, sb_file_stamp *stamp) {
  message.clear();
  if (path == nullptr || table == nullptr) return ERR_INVALID_PARAM;
  // Runs before the open, so every later return, failing or not, comes after the old content was
  // handed to list12_free.
  list12_free(table);
  quem::UniqueFile file;
  quem::TextOpen opened = quem::open_text_file(path, quem::kZoomFileLimit, file);
  if (opened == quem::TextOpen::cant_open) {
    message = quem::format(" Cannot open HLX encoded zoom magnification calibration file \"%s\" \n", path);
    return ERR_HLX_ENC_ZOOM_CANT_OPEN_CAL_FILE;
  }
  auto cannot_read = [&] {
    message = quem::format(" Cannot read HLX encoded zoom magnification calibration file \"%s\" \n", path);
    return ERR_CANT_READ_FILE;
  };
  // Any result other than ok or cant_open gets the generic cannot-read message.
  if (opened != quem::TextOpen::ok) return cannot_read();  // not a regular file, or too large
  sb_file_stamp taken{};
  // When no stamp can be taken, have_stamp stays false and a zeroed stamp is handed back on
  // success.
  bool have_stamp = stamp_of_descriptor(fileno(file.get()), taken);
  std::vector<std::string> lines;
  {
    quem::LineReader reader(file.get(), quem::LineReader::kWhole, quem::kZoomFileLimit);
    reader.stop_at_ctrl_z();
    std::string line;
    while (reader.next(line)) lines.push_back(line);
    // A read error discards every line collected so far.
    if (reader.error()) return cannot_read();
  }
  // The file is closed before parsing, so no failure below has to release it.
  file.reset();

  std::vector<zoom_cal_point> points;
  Failure failure;
  bool failed = false;
  for (std::size_t i = 1; i < lines.size() && !failed; ++i) {
    std::string_view line = lines[i];
    int number = static_cast<int>(i) + 1;
    double position = 0.0, mag = 0.0;
    // with_line false leaves failure.line at 0, which suppresses the "Error in line" part of the
    // message.
    auto fail = [&](std::string text, bool with_line) {
      failure.message = std::move(text);
      if (with_line) {
        failure.line = number;
        failure.text = std::string(line.substr(0, kShownLine));
      }
      failed = true;
    };
    if (!parse_pair(line, position, mag)) {
      fail(" Expected two numbers (position and magnification) separated by a comma and/or space. \n", true);
    } else if (!(std::fabs(position) <= kMaxPosition) || !(std::fabs(mag) <= kMaxPosition)) {
      fail(" Magnitude of number is unreasonable. \n", true);
    } else if (points.size() >= static_cast<std::size_t>(kMaxPairs)) {
      fail(quem::format(" Too many position and magnification value pairs (maximum is %d). \n", kMaxPairs), false);
    } else if (!(position >= 0.0)) {
      fail(quem::format(" Position value is out of range [%g,%g] \n", 0.0, kMaxPosition), true);
    } else if (!(mag >= kMinMag && mag <= kMaxMag)) {
      fail(quem::format(" Magnification value is out of range [%g,%g] \n", kMinMag, kMaxMag), true);
    } else if (!points.empty() && !(position > points.back().position)) {
      fail(" Position values are not in strictly increasing order. \n", true);
    } else if (!points.empty() && !(static_cast<float>(mag) > points.back().mag)) {
      fail(" Magnification values are not in strictly increasing order. \n", true);
    } else {
      points.push_back(zoom_cal_point{position, static_cast<float>(mag)});
    }
  }
  // The minimum is checked only when no line failed; a file with one valid pair ends here.
  if (!failed && points.size() < static_cast<std::size_t>(kMinPairs)) {
    failure.message = quem::format(" Too few position and magnification value pairs (minimum is %d) \n", kMinPairs);
    failed = true;
  }
  if (failed) {
    message = quem::format(" Error reading HLX encoded zoom magnification calibration file \"%s\" \n", path);
    message += failure.message;
    if (failure.line > 0) message += quem::format(" Error in line %d: \n  %s \n", failure.line, failure.text.c_str());
    return ERR_HLX_ENC_ZOOM_INVALID_CAL_FILE;
  }
  // The count is set before list12_alloc is called; if allocation fails, list12_init resets the
  // table.
  table->count = static_cast<int32_t>(points.size());
  int rc = list12_alloc(table);
  if (rc != 0) {
    list12_init(table);
    return rc;
  }
  // Copies the collected points as they are; table->data must have room for count entries laid out
  // as zoom_cal_point.
  std::memcpy(table->data, points.data(), points.size() * sizeof(zoom_cal_point));
  if (stamp != nullptr) {
    if (have_stamp) *stamp = taken;
    else *stamp = sb_file_stamp{};
  }
  return 0;
}

}  // namespace quem::syscal

extern "C" {

int hlx_enc_zoom_read_cal(const char *path, list12 *table, char *msg, size_t msg_size) try {
  std::string message;
  // Passes no stamp; the message is copied out even on success, where it is empty.
  int rc = quem::syscal::enc_zoom_read(path, table, message, nullptr);
  deliver(message, msg, msg_size);
  return rc;
} QUEM_CATCH(ERR_NO_MEM)

int hlx_enc_zoom_load_cal(enc_zoom *zoom, char *msg, size_t msg_size) try {
  using namespace quem::syscal;
  // Clears the caller's buffer first, so every return leaves a terminated string.
  deliver("", msg, msg_size);
  if (zoom == nullptr) return ERR_INVALID_PARAM;
  // A loaded table is kept as it is when the recorded file's stamp is unchanged. When the file can
  // no longer be stamped, loadedFile is freed and the path is searched again from calFile.
  if (zoom->calTable.count > 0 && zoom->loadedFile != nullptr) {
    sb_file_stamp now{};
    if (!stamp_of_path(zoom->loadedFile, now)) free_text(zoom->loadedFile);
    else if (same_stamp(now, zoom->loadedStat)) return 0;
  }
  std::string path;
  // After a stamp change, the same path is read again without a new search.
  if (zoom->loadedFile != nullptr) {
    path = zoom->loadedFile;
  } else {
    const char *written = zoom->calFile != nullptr ? zoom->calFile : HLX_ENC_ZOOM_DEFAULT_FILE;
    std::string name = open_name(written);
    const char *found = nullptr;
    if (u_find_file(name.c_str(), &found) != 0 || found == nullptr) {
      deliver(quem::format(" Cannot access HLX encoded zoom magnification calibration file \"%s\" \n", written), msg,
              msg_size);
      // A failed search also drops the table that was loaded.
      list12_free(&zoom->calTable);
      return ERR_HLX_ENC_ZOOM_CANT_OPEN_CAL_FILE;
    }
    path = found;
  }
  // The file is read into a separate table, so the current one stays in place until the read
  // succeeds.
  list12 fresh;
  list12_init(&fresh);
  std::string message;
  sb_file_stamp stamp{};
  int rc = enc_zoom_read(path.c_str(), &fresh, message, &stamp);
  if (rc == 0) {
    list12_free(&zoom->calTable);
    zoom->calTable = fresh;
    u_print("HLX encoded zoom calibration data loaded from file %s\n", path.c_str());
    if (zoom->loadedFile == nullptr || path != zoom->loadedFile) {
      char *copy = owned_copy(path);
      // A failed copy turns a successful read into ERR_NO_MEM, and the block below then drops the
      // new table with an empty message.
      if (copy == nullptr) rc = ERR_NO_MEM;
      else replace_text(zoom->loadedFile, copy);
    }
    zoom->loadedStat = stamp;
  }
  // On any failure, both the table and loadedFile are freed, so the next call searches for the
  // file again.
  if (rc != 0) {
    deliver(message, msg, msg_size);
    list12_free(&zoom->calTable);
    free_text(zoom->loadedFile);
  }
  return rc;
} QUEM_CATCH(ERR_NO_MEM)

}  // extern "C"
