// FTP materials file: reading the table of optical constants, and checking
// the system's magnifications against those the FTP optics offer.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "core/format.h"
#include "quem/dirs.h"
#include "quem/errors.h"
#include "quem/materials.h"
#include "syscal/owned.h"
#include "syscal/paths.h"
#include "core/chars.h"
#include "core/numscan.h"
#include "sys/linereader.h"
#include "sys/textopen.h"
#include "sys/widepath.h"
#include "core/boundary.h"

namespace {

// Range bound for PCOR and the four dispersion values.
constexpr double kTwoPi = 6.283185307179586;
// The table grows this many entries at a time.
constexpr int kGrowBy = 5;
// CR and LF are separators as well, so a line end never becomes part of a token.
constexpr const char kSeparators[] = " \t\r\n";
constexpr const char kExampleLine[] =
    "\"Aluminum\"              023.000000  085.000000  00.035766  00.000000  00.000000  "
    "00.000000  00.000000  # 606\n";
constexpr const char kNumberHint[] =
    "\tThe %s value must be a number\n\tgreater than or equal to %g and\n\tless than or equal to "
    "%g\n";

// The seven numbers of a material line, in file order.
struct NumberField {
  const char *label;
  double lo;
  double hi;
};
// Fields 2 to 8 of a material line in order; error texts report field i + 2.
constexpr NumberField kNumbers[7] = {
    {"N", 0.0, 100.0},           {"K", 0.0, 100.0},           {"PCOR", -kTwoPi, kTwoPi},
    {"Disper[0]", -kTwoPi, kTwoPi}, {"Disper[1]", -kTwoPi, kTwoPi}, {"Disper[2]", -kTwoPi, kTwoPi},
    {"Disper[3]", -kTwoPi, kTwoPi},
};


// The next token of a line from pos on: its start and length (length 0 when
// none is left). pos moves past the token.
struct Token {
  std::size_t start = 0;
  std::size_t length = 0;
  bool empty() const { return length == 0; }
};
// Trace: on "  ab c" with pos 0, the token starts at 2 with length 2 and pos becomes 4.
Token next_token(std::string_view line, std::size_t &pos) {
  Token t;
  std::size_t b = line.find_first_not_of(kSeparators, pos);
  if (b == std::string_view::npos) {
    pos = line.size();
    return t;
  }
  std::size_t e = line.find_first_of(kSeparators, b);
  if (e == std::string_view::npos) e = line.size();
  t.start = b;
  t.length = e - b;
  pos = e;
  return t;
}

// The description of the line format; built once.
struct Help {
  // The once_flag makes the text build happen a single time across threads. If that build fails to
  // allocate, text stays null and every later call reports ERR_NO_MEM, since call_once does not
  // run again after a normal return.
  std::once_flag once;
  std::unique_ptr<std::string> text;
};
Help &help() {
  static Help h;
  return h;
}

// Each line starts with "##", a form the reader skips as a comment line.
std::string build_help() {
  std::string s;
  s += "##\n";
  s += quem::format("## Name      = Material name in quotes (up to %d chars)\n", FTP_MATERIAL_NAME_MAX);
  s += quem::format("## N         = N [%g,%g]\n", kNumbers[0].lo, kNumbers[0].hi);
  s += quem::format("## K         = K [%g,%g]\n", kNumbers[1].lo, kNumbers[1].hi);
  s += quem::format("## PCOR      = Phase Change On Reflection [%g,%g] rad \n", -kTwoPi, kTwoPi);
  s += quem::format("## Disper[0] = Dispersion for 0.8X mag (75mm FOV) [%g,%g] rad \n", -kTwoPi, kTwoPi);
  s += quem::format("## Disper[1] = Dispersion for 1.0X mag (65mm FOV) [%g,%g] rad \n", -kTwoPi, kTwoPi);
  s += quem::format("## Disper[2] = Dispersion for 1.7X mag (35mm FOV) [%g,%g] rad \n", -kTwoPi, kTwoPi);
  s += quem::format("## Disper[3] = Dispersion for 4.0X mag (15mm FOV) [%g,%g] rad \n", -kTwoPi, kTwoPi);
  s += quem::format("## Comment   = Optional comment beginning with '#' (up to %d chars)\n",
              FTP_MATERIAL_COMMENT_MAX);
  s += "##";
  return s;
}

// The table being built: zeroed entries, always at least one zero entry
// after the last one filled.
class Table {
 public:
  // Frees a partly built table when a read ends early.
  ~Table() { drop(); }
  // A zeroed entry to fill, or nullptr when the table cannot grow.
  ftp_material *next() {
    // Grows while at most one slot is free, so a zeroed entry always follows the last one handed
    // out. From empty it grows to 5; at used 4 of 5 it grows to 10 before handing out entry 4.
    if (capacity_ - used_ <= 1) {
      const std::size_t bigger = static_cast<std::size_t>(capacity_ + kGrowBy);
      void *p = u_realloc(entries_, bigger * sizeof(ftp_material));
      // On failure the current block stays with the table and nullptr is returned.
      if (p == nullptr) return nullptr;
      entries_ = static_cast<ftp_material *>(p);
      // Only the added entries are zeroed; the filled ones keep their data.
      std::memset(static_cast<void *>(entries_ + capacity_), 0, kGrowBy * sizeof(ftp_material));
      capacity_ += kGrowBy;
    }
    return &entries_[used_++];
  }
  // Removes the entry last handed out (it is zeroed again).
  void take_back() {
    // Zeroing again keeps the trailing zero entry that ftp_materials_count stops at.
    --used_;
    std::memset(static_cast<void *>(&entries_[used_]), 0, sizeof(ftp_material));
  }
  // Hands the block to the caller; the table forgets it, so the destructor does not free it.
  ftp_material *release() {
    ftp_material *p = entries_;
    entries_ = nullptr;
    capacity_ = used_ = 0;
    return p;
  }
  void drop() {
    if (entries_ != nullptr) u_free(entries_);
    entries_ = nullptr;
    capacity_ = used_ = 0;
  }

 private:
  ftp_material *entries_ = nullptr;
  int capacity_ = 0;
  int used_ = 0;
};

// Prints the errors of one read in the file's report form.
class Report {
 public:
  // One error: its message, the line (shown when `line_text` is given; no
  // line part at all when line_no is 0) and an optional hint. Returns false
  // once the read must end because of too many errors.
  bool error(const std::string &message, int line_no, const std::string *line_text,
             const std::string &hint) {
    // The report header is printed before the first error only.
    if (errors_ == 0) u_print("%s", "Error(s) reading FTP materials file:\n");
    ++errors_;
    u_print("\t%s\n", message.c_str());
    if (line_no > 0) {
      if (line_text != nullptr)
        u_print("\tError in line %d:\n  %s\n", line_no, line_text->c_str());
      else
        u_print("\tError in line %d\n", line_no);
    }
    if (!hint.empty()) u_print("\t%s", hint.c_str());
    // Reports too many errors once the count reaches FTP_MATERIALS_MAX_ERRORS; the caller checks
    // this only for parse errors, because every other error ends the read anyway.
    if (errors_ >= FTP_MATERIALS_MAX_ERRORS) {
      u_print("%s", "Too many errors reading FTP materials file\n");
      return false;
    }
    return true;
  }

 private:
  int errors_ = 0;
};

enum class Heading { not_heading, ok, no_format, bad_format };

// The heading test of a line whose first token begins with '#'.
Heading heading_of(const std::string &line, int &format_number) {
  // The heading text may stand anywhere in the line; "Format" is then looked for after it, and its
  // number is compared with FTP_MATERIALS_FORMAT.
  std::size_t at = line.find(FTP_MATERIALS_HEADING);
  if (at == std::string::npos) return Heading::not_heading;
  std::size_t f = line.find("Format", at + std::strlen(FTP_MATERIALS_HEADING));
  if (f == std::string::npos) return Heading::no_format;
  // Adding 6 skips the letters of "Format".
  const char *p = line.c_str() + f + 6;
  while (quem::chars::is_blank(*p)) ++p;
  int32_t v = 0;
  const char *end = p;
  // Only a sign or a digit starts a number; anything else counts as no format. A failing scan
  // reports format -1.
  if (*p == '+' || *p == '-' || (*p >= '0' && *p <= '9')) {
    if (quem::scan_c_int32(p, v, end) == quem::NumberScan::ok) {
      format_number = v;
      return v == FTP_MATERIALS_FORMAT ? Heading::ok : Heading::bad_format;
    }
    format_number = -1;
    return Heading::bad_format;
  }
  return Heading::no_format;
}

// Parses one material line into entry. On failure fills message and hint.
bool parse_material(const std::string &line, ftp_material &entry, std::string &message,
                    std::string &hint) {
  std::string_view s(line);
  std::size_t pos = 0;
  Token first = next_token(s, pos);
  // Valid because the caller passes only lines whose first token is non-empty and does not start
  // with '#'.
  const char quote = s[first.start];
  std::size_t close = std::string_view::npos;
  // The closing quote is searched for in the rest of the line, so a name may contain blanks. For
  // "\"Aluminum\"" at start 0, close is 9 and the name length is 8.
  if (quote == '"' || quote == '\'') close = s.find(quote, first.start + 1);
  if (close == std::string_view::npos || close - first.start - 1 > FTP_MATERIAL_NAME_MAX) {
    message = quem::format("Invalid %s value \"%s\" (field %d)", "Name",
                     std::string(s.substr(first.start, first.length)).c_str(), 1);
    hint = quem::format("The %s must be quoted text up to %d characters long\n", "Name",
                  FTP_MATERIAL_NAME_MAX);
    return false;
  }
  const std::size_t name_len = close - first.start - 1;
  // The length was bounded by FTP_MATERIAL_NAME_MAX just above, so the name plus its NUL needs
  // that many characters plus one.
  std::memcpy(entry.name, s.data() + first.start + 1, name_len);
  entry.name[name_len] = '\0';
  pos = close + 1;

  double values[7];
  for (int i = 0; i < 7; ++i) {
    const NumberField &field = kNumbers[i];
    Token t = next_token(s, pos);
    if (t.empty()) {
      message = quem::format("Missing %s value (field %d)", field.label, i + 2);
      return false;
    }
    std::string token(s.substr(t.start, t.length));
    // A token starting with '*' or '?' stores HUGE_VAL and skips the range check; the rest of the
    // token is not read.
    if (token[0] == '*' || token[0] == '?') {
      values[i] = HUGE_VAL;
      continue;
    }
    double v = 0;
    const char *end = token.c_str();
    quem::NumberScan scan = quem::scan_c_double(token.c_str(), v, end);
    // The whole token must be a number (end at the NUL) inside [lo, hi]; a NaN fails the range
    // test.
    if (scan != quem::NumberScan::ok || *end != '\0' || !(v >= field.lo && v <= field.hi)) {
      message = quem::format("Invalid %s value \"%s\" (field %d)", field.label, token.c_str(), i + 2);
      hint = quem::format(kNumberHint, field.label, field.lo, field.hi);
      return false;
    }
    values[i] = v;
  }
  // A ninth token must start a comment. The comment runs from its '#' to the line's end, blanks
  // included, cut to FTP_MATERIAL_COMMENT_MAX characters.
  Token rest = next_token(s, pos);
  if (!rest.empty()) {
    if (s[rest.start] != '#') {
      message = quem::format("Unexpected token \"%s\" (field %d)",
                       std::string(s.substr(rest.start, rest.length)).c_str(), 9);
      return false;
    }
    std::string_view comment = s.substr(rest.start, FTP_MATERIAL_COMMENT_MAX);
    std::memcpy(entry.comment, comment.data(), comment.size());
    entry.comment[comment.size()] = '\0';
  }
  // The numbers are stored only after every field parsed; a name or comment written earlier on a
  // failing line is cleared by the caller's take_back.
  entry.n = values[0];
  entry.k = values[1];
  entry.pcor = values[2];
  for (int k = 0; k < 4; ++k) entry.disper[k] = values[3 + k];
  return true;
}

void print_help() {
  const char *text = nullptr;
  // Prints nothing when the help text cannot be built.
  if (ftp_materials_help(&text) != 0) return;
  u_print("File heading (required):\n\n## %s - %s %d\n", FTP_MATERIALS_HEADING, "Format",
          FTP_MATERIALS_FORMAT);
  u_print("Line format description:\n\n%s\n", text);
  u_print("Sample line:\n\n%s\n", kExampleLine);
}

bool is_absolute_name(const char *name) {
  // Absolute means a leading '/' or '\', a drive letter followed by ':', or any wide path order;
  // name must not be null.
  if (name[0] == '/' || name[0] == '\\') return true;
  const char c = name[0];
  if (((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && name[1] == ':') return true;
  return quem::wide_path_order(name) != quem::WideOrder::none;
}

}  // namespace

extern "C" int ftp_materials_help(const char **text) try {
  if (text == nullptr) return ERR_INVALID_PARAM;
  Help &h = help();
  std::call_once(h.once, [&h] {
    try {
      h.text = std::make_unique<std::string>(build_help());
    } catch (const std::bad_alloc &) {
      h.text.reset();
    }
  });
  if (!h.text) return ERR_NO_MEM;
  *text = h.text->c_str();
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int ftp_materials_count(const ftp_material *table) try {
  if (table == nullptr) return 0;
  static const ftp_material zero{};
  int n = 0;
  while (std::memcmp(&table[n], &zero, sizeof zero) != 0) ++n;
  return n;
} QUEM_CATCH(0)

extern "C" void ftp_free_materials(ftp_material **table) try {
  if (table == nullptr || *table == nullptr) return;
  // Frees the table and clears the caller's pointer.
  u_free(*table);
  *table = nullptr;
} QUEM_CATCH_VOID

extern "C" int ftp_read_materials(const char *path, ftp_material **table) try {
  const char *help_text = nullptr;
  // The help text is built before the arguments are checked, so a failed build returns ERR_NO_MEM
  // even for a null path.
  if (ftp_materials_help(&help_text) != 0) return ERR_NO_MEM;
  if (path == nullptr || path[0] == '\0' || table == nullptr) return ERR_INVALID_PARAM;

  quem::UniqueFile file;
  switch (quem::open_text_file(path, quem::kMaterialsFileLimit, file)) {
    case quem::TextOpen::ok:
      break;
    case quem::TextOpen::cant_open:
      u_print("Cannot open FTP materials file \"%s\"\n", path);
      return ERR_CANT_OPEN_FILE;
    case quem::TextOpen::not_regular:
    case quem::TextOpen::too_large:
      u_print("Cannot read FTP materials file \"%s\": not a regular file of at most %llu bytes\n", path,
              static_cast<unsigned long long>(quem::kMaterialsFileLimit));
      return ERR_CANT_READ_FILE;
  }
  u_print("Reading FTP materials file \"%s\"\n", path);

  Table built;
  Report report;
  int line_no = 0;
  int specs = 0;
  int accepted = 0;
  bool heading = false;
  int ended = 0;  // the code that ended the read, 0 while it goes on
  std::string line;
  // Lines are kept up to FTP_MATERIALS_LINE_MAX characters; a longer line ends the read as
  // corrupt.
  quem::LineReader reader(file.get(), FTP_MATERIALS_LINE_MAX, quem::kMaterialsFileLimit);
  reader.stop_at_ctrl_z();
  for (;;) {
    if (!reader.next(line)) {
      if (!reader.error()) break;
      // A read error is reported against the line that would have come next.
      report.error("Cannot read the file", line_no + 1, nullptr, {});
      ended = ERR_CANT_READ_FILE;
      break;
    }
    ++line_no;
    if (reader.truncated()) {
      report.error(quem::format("Line longer than %d characters", FTP_MATERIALS_LINE_MAX), line_no,
                   nullptr, {});
      ended = ERR_FTP_CORRUPT_MATLS_FILE;
      break;
    }
    std::size_t pos = 0;
    Token first = next_token(line, pos);
    // Blank lines are skipped and are not counted as specs.
    if (first.empty()) continue;
    if (line[first.start] == '#') {
      int number = 0;
      Heading h = heading_of(line, number);
      // A heading with a missing or unsupported format ends the read at once.
      if (h == Heading::no_format || h == Heading::bad_format) {
        report.error(h == Heading::no_format
                         ? std::string("Heading is missing a file format specification")
                         : quem::format("File format %d is not supported", number),
                     line_no, &line, {});
        ended = ERR_FTP_CORRUPT_MATLS_FILE;
        break;
      }
      if (h == Heading::ok) {
        heading = true;
        continue;
      }
      // Lines starting with "##" are dropped. A line with a single '#' is kept in place as an
      // entry with index -1 and the line's start as its comment, even before the heading.
      if (first.length >= 2 && line[first.start + 1] == '#') continue;
      ftp_material *entry = built.next();
      if (entry == nullptr) {
        report.error("Out of memory", line_no, nullptr, {});
        ended = ERR_NO_MEM;
        break;
      }
      entry->index = -1;
      const std::size_t n = std::min<std::size_t>(line.size(), FTP_MATERIAL_COMMENT_MAX);
      std::memcpy(entry->comment, line.data(), n);
      entry->comment[n] = '\0';
      continue;
    }
    // A material line before the heading ends the read; line_no 0 leaves out the line part of the
    // report.
    if (!heading) {
      report.error("Missing heading", 0, nullptr, {});
      ended = ERR_FTP_CORRUPT_MATLS_FILE;
      break;
    }
    // specs counts every material line tried, accepted only the good ones; 5 tried and 3 accepted
    // prints "Accepted 3 of 5".
    ++specs;
    ftp_material *entry = built.next();
    if (entry == nullptr) {
      report.error("Out of memory", line_no, nullptr, {});
      ended = ERR_NO_MEM;
      break;
    }
    std::string message;
    std::string hint;
    if (!parse_material(line, *entry, message, hint)) {
      // The failed entry is given back, and the read continues until Report signals too many
      // errors.
      built.take_back();
      if (!report.error(message, line_no, &line, hint)) {
        ended = ERR_FTP_CORRUPT_MATLS_FILE;
        break;
      }
      continue;
    }
    // The index counts accepted materials only; comment, material, comment, material gives -1, 0,
    // -1, 1.
    entry->index = static_cast<int16_t>(accepted);
    ++accepted;
  }

  // Any ending code leaves *table as it was; the built entries are freed by Table's destructor.
  if (ended != 0) return ended;
  if (accepted == 0) {
    u_print("%s", "No acceptable material specs found\n");
    print_help();
    return ERR_FTP_CORRUPT_MATLS_FILE;
  }
  if (accepted < specs) u_print("Accepted %d of %d material specs\n", accepted, specs);
  // The old table is freed only once the new one is complete.
  ftp_free_materials(table);
  *table = built.release();
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int ftp_check_mags(sysInfo *rec, ftp_info *ftp) try {
  if (rec == nullptr) return ERR_SYS_INFO_NOT_AVAIL;
  if (ftp == nullptr) return ERR_FTP_NO_FTP_INFO;
  // Every slot is reset first, so on failure the slots before the refused magnification are set
  // and the rest stay -1.
  for (int32_t &m : ftp->magIndex) m = -1;
  static const double kDefaultAllowed[4] = {0.8, 1.0, 1.7, 4.0};
  const double *allowed = ftp->materials != nullptr ? ftp->materials->allowedMag : kDefaultAllowed;
  // magCount is clamped to [0, SB_MAX_MAGS].
  const int count = std::min<int>(std::max<int>(rec->magCount, 0), SB_MAX_MAGS);
  for (int i = 0; i < count; ++i) {
    const double mag = rec->nomMag[i];
    int found = -1;
    for (int k = 0; k < 4 && found < 0; ++k)
      if (std::fabs(mag - allowed[k]) < 0.001) found = k;
    if (found < 0) {
      u_print("Magnification %3.1f is not allowed on an FTP system\n", mag);
      return ERR_FTP_INVALID_MAGNIFICATION;
    }
    ftp->magIndex[i] = found;
  }
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int ftp_load_materials(sysInfo *rec) try {
  if (rec == nullptr) return ERR_SYS_INFO_NOT_AVAIL;
  ftp_info *ftp = rec->ftpInfo;
  if (ftp == nullptr) return ERR_FTP_NO_FTP_INFO;
  if (ftp->materials == nullptr) {
    // A record made elsewhere without its materials block: give it one.
    auto *m = static_cast<ftp_materials *>(u_calloc(1, sizeof(ftp_materials)));
    if (m == nullptr) return ERR_NO_MEM;
    const double allowed[4] = {0.8, 1.0, 1.7, 4.0};
    std::memcpy(m->allowedMag, allowed, sizeof allowed);
    ftp->materials = m;
  }
  // The old table and the loaded path are freed before the name is checked, so any failure below
  // leaves both empty.
  ftp_free_materials(&ftp->materials->table);
  quem::syscal::free_text(ftp->materialsLoaded);
  const char *name = ftp->materialsFile;
  if (name == nullptr || name[0] == '\0') {
    u_print("%s", "FTP materials file name is NULL\n");
    return ERR_INVALID_PARAM;
  }
  // The path found is used for this read only; materialsFile keeps the name
  // as configured.
  int code = 0;
  std::string path;
  // A name written on Windows may use '\' as its separator.
  const bool wide = quem::wide_path_order(name) != quem::WideOrder::none;
  // A wide-form name is kept as written; any other name goes through open_name.
  const std::string written = wide ? std::string(name) : quem::syscal::open_name(name);
  // The absolute test looks at the name as configured, not at the converted one.
  if (is_absolute_name(name)) {
    path = written;
  } else {
    const char *found = nullptr;
    code = u_find_file(written.c_str(), &found);
    if (code == 0 && found != nullptr) {
      path = found;
    } else {
      // A search that returns 0 without a path still counts as a failure.
      if (code == 0) code = ERR_CANT_READ_FILE;
      u_print("Cannot access FTP materials file \"%s\"\n", name);
    }
  }
  if (code == 0) {
    code = ftp_read_materials(path.c_str(), &ftp->materials->table);
    if (code != 0) u_print("Error reading FTP materials file \"%s\"\n", path.c_str());
    // The path actually read, beside the name as configured.
    if (code == 0 && (ftp->materialsLoaded = quem::syscal::owned_copy(path)) == nullptr) return ERR_NO_MEM;
  }
  if (code != 0) {
    // The specific code is only reported; the caller always gets ERR_FTP_CANT_READ_MATLS_FILE.
    err_report(code);
    return ERR_FTP_CANT_READ_MATLS_FILE;
  }
  // Magnifications are checked only after a successful load, against the allowed list of the
  // materials block.
  return ftp_check_mags(rec, ftp);
} QUEM_CATCH(ERR_NO_MEM)
