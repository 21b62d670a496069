// Grid and fringe file readers. Both files share their head: a magic line,
// the header description block, a title line and one line of tokens; then
// come the values (grid cells as "%7d", or coefficients as "%lf").
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "data/fringetext.h"
#include "data/gridtext.h"
#include "data/keytable.h"
#include "core/chars.h"
#include "data/textscan.h"
#include "quem/errors.h"
#include "quem/fringefile.h"
#include "quem/hdrblock.h"
#include "sys/filehandle.h"
#include "sys/linereader.h"
#include "sys/widepath.h"
#include "core/boundary.h"

namespace {

using quem::text::Scanner;

constexpr std::size_t kMaxFirstLine = 511;   // characters of the magic line kept
constexpr std::size_t kMaxTitle = 99;        // characters of the title line kept
constexpr std::size_t kCommentChars = 81;    // of the comment taken from the title
constexpr std::size_t kTokenBuffer = 112;    // a longer token is no keyword
constexpr std::size_t kMaxTokenLine = 65535; // a longer grid or fringe line is refused
constexpr std::size_t kMaxNumber = 1024;     // characters of one coefficient
constexpr int kMaxShift = 31;

using quem::data::KeywordEntry;

// The tokens of the grid and fringe lines, sorted for binary search.
constexpr std::array<KeywordEntry, 8> kKeywords = {{
    {"GRD", GRD_GRD},
    {"NDA", GRD_NDA},
    {"SSZ", GRD_SSZ},
    {"SUR", GRD_SUR},
    {"WFR", GRD_WFR},
    {"WVL", GRD_WVL},
    {"ZFR", GRD_ZFR},
    {"ZRN", GRD_ZRN},
}};
static_assert(std::is_sorted(kKeywords.begin(), kKeywords.end(), quem::data::keyword_less));

using File = quem::UniqueFile;

// Opens a file to read: ERR_CANT_OPEN_FILE when it cannot be opened or is a
// folder (which fopen would open, but which cannot be read).
int open_input(const char *path, File &file) {
  file.reset(quem::open_path(path, "rb"));
  if (!file) return ERR_CANT_OPEN_FILE;
  struct stat st {};
  if (::fstat(fileno(file.get()), &st) == 0 && S_ISDIR(st.st_mode)) return ERR_CANT_OPEN_FILE;
  return 0;
}

// The code of a failed read: a read error, else the given code.
int failure(std::FILE *stream, int code) { return std::ferror(stream) ? ERR_CANT_READ_FILE : code; }

int value_error(int line) {
  u_print("Error reading line %d\n", line);
  return ERR_CORRUPT_DATA_FILE;
}

// The magic line: only the magic's characters are compared.
int read_magic(std::FILE *stream, std::string_view magic) {
  quem::LineReader reader(stream, kMaxFirstLine);
  std::string line;
  if (!reader.next(line)) return failure(stream, ERR_PREMATURE_EOF);
  if (line.compare(0, magic.size(), magic) != 0) {
    u_print("Expected line %d to be \"%.*s\"\n", 1, static_cast<int>(magic.size()),
                 magic.data());
    return ERR_NOT_A_DATA_FILE;
  }
  return 0;
}

// The title line (its first kMaxTitle characters; the rest of the line is
// discarded); an empty comment takes it, trimmed and cut to 81 characters.
int read_title(std::FILE *stream, df_header *header, int &line) {
  quem::LineReader reader(stream, kMaxTitle);
  std::string title;
  if (!reader.next(title)) return failure(stream, ERR_CORRUPT_DATA_FILE);
  ++line;
  if (header->comment[0] == '\0') {
    char text[kMaxTitle + 1];
    std::size_t n = std::min(title.size(), kMaxTitle);
    std::memcpy(text, title.data(), n);
    text[n] = '\0';
    quem::text::trim(text);
    std::size_t keep = std::min(std::strlen(text), kCommentChars);
    std::memcpy(header->comment, text, keep);
    header->comment[keep] = '\0';
  }
  return 0;
}

// The magic line and the block. After the magic line is found, the header,
// the software information and the record of `size` bytes at `data` (the
// phase matrix or the coefficients) are zeroed.
int read_head(std::FILE *stream, std::string_view magic, df_header *header, df_sw_info *sw_info,
              void *data, std::size_t size, wn_window *window, int &shift, int &line) {
  if (int code = read_magic(stream, magic)) return code;
  std::memset(header, 0, sizeof *header);
  std::memset(sw_info, 0, sizeof *sw_info);
  std::memset(data, 0, size);
  line = 1;
  shift = -1;
  if (int code = hdr_read_block(stream, header, sw_info, window, &shift, &line))
    return failure(stream, code);
  return 0;
}

// The token line, read whole. A line that does not exist (the file ends after
// the title) has no tokens.
int read_token_line(std::FILE *stream, std::string &text, int &line) {
  quem::LineReader reader(stream, kMaxTokenLine);
  ++line;
  if (!reader.next(text)) {
    if (reader.error()) return ERR_CANT_READ_FILE;
    text.clear();
  }
  if (reader.truncated()) return value_error(line);
  return 0;
}

// The next token's code; GRD_UNKNOWN for one that does not fit the token
// buffer or holds a zero byte; GRD_LINE_END at the end of the line.
int next_keyword(Scanner &scan) {
  std::string_view token = scan.token();
  if (token.empty()) return GRD_LINE_END;
  if (token.size() >= kTokenBuffer || token.find('\0') != std::string_view::npos)
    return GRD_UNKNOWN;
  char buffer[kTokenBuffer];
  std::memcpy(buffer, token.data(), token.size());
  buffer[token.size()] = '\0';
  return grd_keyword(buffer);
}

// An integer of the token line within lo..hi.
enum class Int { ok, unreadable, out_of_range };
Int read_int(Scanner &scan, std::int64_t lo, std::int64_t hi, std::int64_t &out) {
  bool fits = true;
  if (!scan.integer(out, fits)) return Int::unreadable;
  return fits && out >= lo && out <= hi ? Int::ok : Int::out_of_range;
}

float wavelength_of(float micrometres) {
  return quem::data::to_float(static_cast<double>(micrometres) * 0.000001);
}

// Numbers read from the stream as scanf reads them, counting the line ends
// passed over (for messages).
class StreamNumbers {
 public:
  enum class Result { ok, end, bad };

  StreamNumbers(std::FILE *stream, int line) : stream_(stream), line_(line) {}

  int line() const { return line_; }

  // "%7d": white space, then at most seven characters of an optional sign
  // and digits.
  Result int7(std::int32_t &out) {
    int c = skip_space();
    if (c == EOF) return Result::end;
    int used = 0;
    bool negative = false;
    if (c == '+' || c == '-') {
      negative = c == '-';
      ++used;
      c = next();
    }
    int digits = 0;
    std::int32_t value = 0;  // at most seven digits: no overflow
    bool pending = true;     // c still has to be given back
    while (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      ++digits;
      if (++used == 7) {
        pending = false;
        break;
      }
      c = next();
    }
    if (pending && c != EOF) std::ungetc(c, stream_);
    if (digits == 0) return c == EOF ? Result::end : Result::bad;
    out = negative ? -value : value;
    return Result::ok;
  }

  // "%lf": white space, then a decimal number with an optional sign and
  // exponent, or inf, infinity or nan (any case).
  Result real(double &out) {
    int c = skip_space();
    if (c == EOF) return Result::end;
    std::string text;
    if (c == '+' || c == '-') {
      text += static_cast<char>(c);
      c = next();
    }
    bool valid = false;
    auto lower_of = [](int ch) { return ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch; };
    int lower = lower_of(c);
    if (lower == 'i' || lower == 'n') {
      const char *word = lower == 'i' ? "infinity" : "nan";
      std::size_t k = 0;
      while (word[k] != '\0' && lower_of(c) == word[k]) {
        text += static_cast<char>(c);
        ++k;
        c = next();
      }
      valid = lower == 'i' ? (k == 3 || k == 8) : k == 3;
    } else {
      std::size_t digits = take_digits(text, c);
      if (c == '.') {
        text += '.';
        c = next();
        digits += take_digits(text, c);
      }
      valid = digits > 0;
      if (valid && (c == 'e' || c == 'E')) {
        text += static_cast<char>(c);
        c = next();
        if (c == '+' || c == '-') {
          text += static_cast<char>(c);
          c = next();
        }
        valid = take_digits(text, c) > 0;
      }
    }
    if (c != EOF) std::ungetc(c, stream_);
    if (!valid || text.size() > kMaxNumber) return c == EOF && text.empty() ? Result::end : Result::bad;
    Scanner scan(text);
    double value = 0;
    if (!scan.real(value) || scan.position() != text.size()) return Result::bad;
    out = value;
    return Result::ok;
  }

 private:
  int next() { return getc_unlocked(stream_); }

  int skip_space() {
    int c = next();
    while (c != EOF && quem::chars::is_space(static_cast<char>(c))) {
      if (c == '\n' && line_ < std::numeric_limits<int>::max()) ++line_;
      c = next();
    }
    return c;
  }

  // Appends the digits from c on (at most a little more than kMaxNumber are
  // kept, which makes the number too long); c is left at the first non-digit.
  std::size_t take_digits(std::string &text, int &c) {
    std::size_t n = 0;
    while (c >= '0' && c <= '9') {
      if (text.size() <= kMaxNumber) text += static_cast<char>(c);
      ++n;
      c = next();
    }
    return n;
  }

  std::FILE *stream_;
  int line_;
};

// Could a regular file still hold `cells` values after the stream's
// position? Each value takes at least one character, so a grid line that
// announces more values than the rest of the file has characters is cut
// short before anything is allocated for it.
bool may_hold(std::FILE *stream, std::int64_t cells) {
  struct stat st {};
  if (::fstat(fileno(stream), &st) != 0 || !S_ISREG(st.st_mode)) return true;
  long position = std::ftell(stream);
  if (position < 0) return true;
  return cells <= static_cast<std::int64_t>(st.st_size) - position;
}

// ---- grid files ---------------------------------------------------------------

struct GridLine {
  bool grd = false, type = false, wvl = false, ssz = false, nda = false;
  std::int32_t no_data = 0;
};

int parse_grid_line(const std::string &text, int line, int shift, df_header *header,
                    phase_matrix *phase, GridLine &g) {
  const int counts = quem::data::counts_per_fringe(header->phase_res);
  Scanner scan(text);
  for (;;) {
    int code = next_keyword(scan);
    if (code == GRD_LINE_END) return 0;
    switch (code) {
      case GRD_GRD: {
        std::int64_t width = 0, height = 0;
        if (read_int(scan, 0, 32767, width) != Int::ok || read_int(scan, 0, 32767, height) != Int::ok)
          return value_error(line);
        phase->window.width = static_cast<std::int16_t>(width);
        phase->window.height = static_cast<std::int16_t>(height);
        g.grd = true;
        break;
      }
      case GRD_SUR:
      case GRD_WFR:
        header->sur_flag = code == GRD_SUR ? 1 : 0;
        g.type = true;
        break;
      case GRD_WVL: {
        float value = 0;
        if (!scan.real(value)) return value_error(line);
        header->wavelength = wavelength_of(value);
        g.wvl = true;
        break;
      }
      case GRD_SSZ: {
        float value = 0;
        if (!scan.real(value)) return value_error(line);
        header->scale_factor =
            shift > 0 ? quem::data::to_float(counts / std::ldexp(static_cast<double>(value), shift))
                      : static_cast<float>(counts) / value;
        g.ssz = true;
        break;
      }
      case GRD_NDA: {
        std::int64_t value = 0;
        if (read_int(scan, INT32_MIN, INT32_MAX, value) != Int::ok) return value_error(line);
        g.no_data = static_cast<std::int32_t>(value);
        g.nda = true;
        break;
      }
      default:  // ZFR, ZRN, a token not in the table
        return ERR_NOT_A_DATA_FILE;
    }
  }
}

// The cells, each "%7d": the no-data value becomes PM_INVALID, every other
// value is shifted back.
int read_cells(std::FILE *stream, int line, int shift, const GridLine &g, phase_matrix *phase) {
  const std::int64_t count = static_cast<std::int64_t>(phase->window.width) * phase->window.height;
  StreamNumbers numbers(stream, line + 1);
  const int by = shift > 0 ? shift : 0;
  for (std::int64_t i = 0; i < count; ++i) {
    std::int32_t value = 0;
    if (numbers.int7(value) != StreamNumbers::Result::ok) return failure(stream, ERR_PREMATURE_EOF);
    if (g.nda && value == g.no_data) {
      phase->matrix[i] = PM_INVALID;
      continue;
    }
    // |value| < 10^7 and by <= 31: the product fits 64 bits.
    std::int64_t cell = static_cast<std::int64_t>(value) * (std::int64_t{1} << by);
    if (cell < INT32_MIN || cell >= PM_INVALID) {
      u_print("grd_read_file: value %d shifted by %d on line %d is out of range\n",
                   value, by, numbers.line());
      return ERR_CORRUPT_DATA_FILE;
    }
    phase->matrix[i] = static_cast<std::int32_t>(cell);
  }
  return 0;
}

int read_grid(std::FILE *stream, df_header *header, phase_matrix *phase, df_sw_info *sw_info) {
  // The block's SRC line fills the window, which the GRD line then overrides.
  int shift = -1, line = 0;
  if (int code = read_head(stream, quem::data::kGridMagic, header, sw_info, phase, sizeof *phase,
                           &phase->window, shift, line))
    return code;
  if (shift > kMaxShift) {
    u_print("grd_read_file: shift count %d is out of range\n", shift);
    return ERR_CORRUPT_DATA_FILE;
  }
  if (int code = read_title(stream, header, line)) return code;

  std::string text;
  if (int code = read_token_line(stream, text, line)) return code;
  GridLine g;
  if (int code = parse_grid_line(text, line, shift, header, phase, g)) return code;
  if (!g.grd || !g.type || !g.wvl || !g.ssz) return ERR_CORRUPT_DATA_FILE;

  const std::int64_t cells = static_cast<std::int64_t>(phase->window.width) * phase->window.height;
  if (cells > 0 && !may_hold(stream, cells)) return ERR_PREMATURE_EOF;
  if (int code = phase_matrix_alloc(phase)) {
    phase_matrix_free(phase);  // no matrix: the record is left zeroed, window included
    return code;
  }
  if (int code = read_cells(stream, line, shift, g, phase)) {
    phase_matrix_free(phase);
    return code;
  }
  return 0;
}

// ---- fringe files -------------------------------------------------------------

int read_fringe(std::FILE *stream, df_header *header, zfr_coefs *coefs, df_sw_info *sw_info,
                wn_window *window) {
  int shift = -1, line = 0;  // the shift of a fringe file means nothing
  if (int code = read_head(stream, quem::data::kFringeMagic, header, sw_info, coefs, sizeof *coefs,
                           window, shift, line))
    return code;
  if (int code = read_title(stream, header, line)) return code;

  std::string text;
  if (int code = read_token_line(stream, text, line)) return code;
  bool zfr = false, type = false, wvl = false, ssz = false;
  Scanner scan(text);
  for (int code; (code = next_keyword(scan)) != GRD_LINE_END;) {
    switch (code) {
      case GRD_ZFR: {
        std::int64_t count = 0;
        Int r = read_int(scan, INT16_MIN, INT16_MAX, count);
        if (r == Int::unreadable) return value_error(line);
        if (r != Int::ok || !quem::data::fringe_count_valid(count)) return ERR_CORRUPT_DATA_FILE;
        coefs->n_terms = static_cast<std::int16_t>(count);
        zfr = true;
        break;
      }
      case GRD_SUR:
      case GRD_WFR:
        header->sur_flag = code == GRD_SUR ? 1 : 0;
        type = true;
        break;
      case GRD_WVL: {
        float value = 0;
        if (!scan.real(value)) return value_error(line);
        header->wavelength = wavelength_of(value);
        wvl = true;
        break;
      }
      case GRD_SSZ: {
        float value = 0;
        if (!scan.real(value)) return value_error(line);
        header->scale_factor = 4096.0f / value;  // the LO scale, whatever the block says
        ssz = true;
        break;
      }
      case GRD_NDA:  // no meaning in a fringe file; a value after it is refused
        break;
      default:  // GRD, ZRN, a token not in the table
        return ERR_NOT_A_DATA_FILE;
    }
  }
  header->phase_res = 0;  // LO, so that scale_factor and phase_res agree
  if (!zfr || !type || !wvl || !ssz) return ERR_CORRUPT_DATA_FILE;

  StreamNumbers numbers(stream, line + 1);
  for (int i = 0; i < coefs->n_terms; ++i)
    if (numbers.real(coefs->coef[i]) != StreamNumbers::Result::ok)
      return failure(stream, ERR_PREMATURE_EOF);
  return 0;
}

}  // namespace

extern "C" {

int grd_keyword(char *token) try {
  return quem::data::lookup_keyword(token, kKeywords, GRD_LINE_END, GRD_UNKNOWN);
} QUEM_CATCH(GRD_UNKNOWN)

int grd_read_file(const char *path, df_header *header, phase_matrix *phase, df_sw_info *sw_info) try {
  if (path == nullptr || header == nullptr || phase == nullptr || sw_info == nullptr)
    return ERR_INVALID_PARAM;
  // Zeroed before anything can fail, so every failure leaves them zeroed.
  std::memset(header, 0, sizeof *header);
  std::memset(sw_info, 0, sizeof *sw_info);
  std::memset(phase, 0, sizeof *phase);
  try {
    File file;
    if (int code = open_input(path, file)) return code;
    return read_grid(file.get(), header, phase, sw_info);
  } catch (...) {
    phase_matrix_free(phase);  // a matrix allocated before the failure
    throw;
  }
} QUEM_CATCH(ERR_NO_MEM)

int zfr_read_file(const char *path, df_header *header, zfr_coefs *coefs, df_sw_info *sw_info,
                  wn_window *window) try {
  if (path == nullptr || header == nullptr || coefs == nullptr || sw_info == nullptr ||
      window == nullptr)
    return ERR_INVALID_PARAM;
  std::memset(header, 0, sizeof *header);
  std::memset(sw_info, 0, sizeof *sw_info);
  std::memset(coefs, 0, sizeof *coefs);
  File file;
  if (int code = open_input(path, file)) return code;
  return read_fringe(file.get(), header, coefs, sw_info, window);
} QUEM_CATCH(ERR_NO_MEM)

}  // extern "C"
