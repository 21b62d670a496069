// Camera bad-pixel table: read from the bad-pixel file or built from the
// calibration list, sorted and free of duplicates.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/format.h"
#include "quem/badpixel.h"
#include "quem/dirs.h"
#include "quem/errors.h"
#include "quem/sysutil.h"
#include "sys/linereader.h"
#include "sys/textopen.h"
#include "syscal/paths.h"
#include "core/boundary.h"

// Hook that bpix_free calls after the table is freed, when it is not null. Nothing here sets it.
void (*bpix_release_copy)(void) = nullptr;

namespace {

constexpr const char kSeparators[] = " \t\r\n";


// Copies a composed message into the caller's buffer, cut to its size.
void put_message(char *msg, std::size_t msg_size, const std::string &text) {
  // snprintf with "%s" cuts the text to msg_size - 1 bytes and always terminates it.
  if (msg == nullptr || msg_size == 0) return;
  std::snprintf(msg, msg_size, "%s", text.c_str());
}

// How a section read ended.
enum class SectionEnd { next_section, end_of_file };

// Outcome of read_section: code 0 or an error, how the read stopped, and the section line kept so
// that a later message can name it.
struct SectionResult {
  int code = 0;
  SectionEnd end = SectionEnd::end_of_file;
  bool had_header = false;   // a section line was read
  int32_t header_line = 0;   // its line number and text
  std::string header_text;
  std::string message;       // the composed failure text
};

// Checks only the first character of the first token, so "[x" and "#note" both count. token_end is
// set only when the line is not blank.
bool first_token_is(const std::string &line, char c, std::size_t &token_end) {
  std::size_t b = line.find_first_not_of(kSeparators);
  if (b == std::string::npos) return false;
  token_end = line.find_first_of(kSeparators, b);
  if (token_end == std::string::npos) token_end = line.size();
  return line[b] == c;
}

bool is_blank(const std::string &line) {
  return line.find_first_not_of(kSeparators) == std::string::npos;
}

// Reads the five values of a section line after its first token.
bool read_header(std::string &line, std::size_t token_end, bpix_section &s, std::string &why) {
  char parse_msg[U_PARSE_MSG_SIZE];
  // The token parsers cut the text in place; the walk starts after "[...".
  char *rest = line.data() + token_end;
  int32_t v = 0;
  // Allowed ranges: grab mode and grab under 0 to 10, sizes 0 to 32767 so they fit int16_t, grab
  // rate 0 to 500.
  if (!u_parse_int(rest, kSeparators, "grab mode", 0, 10, nullptr, parse_msg, &v)) {
    why = parse_msg;
    return false;
  }
  s.grabMode = v;
  // Later parser calls pass nullptr to go on from the previous token.
  if (!u_parse_int(nullptr, kSeparators, "grab under", 0, 10, nullptr, parse_msg, &v)) {
    why = parse_msg;
    return false;
  }
  s.grabUnder = v;
  if (!u_parse_int(nullptr, kSeparators, "size x", 0, 32767, nullptr, parse_msg, &v)) {
    why = parse_msg;
    return false;
  }
  s.sizeX = static_cast<int16_t>(v);
  if (!u_parse_int(nullptr, kSeparators, "size y", 0, 32767, nullptr, parse_msg, &v)) {
    why = parse_msg;
    return false;
  }
  s.sizeY = static_cast<int16_t>(v);
  double rate = 0;
  if (!u_parse_double(nullptr, kSeparators, "grab rate", 0.0, 500.0, nullptr, parse_msg, &rate)) {
    why = parse_msg;
    return false;
  }
  s.grabRate = static_cast<float>(rate);
  return true;
}

// Reads x and y of a point line within the section's size.
bool read_point(std::string &line, const bpix_section &s, bpix_point &p, std::string &why) {
  char parse_msg[U_PARSE_MSG_SIZE];
  int32_t x = 0;
  int32_t y = 0;
  // Each coordinate must lie from 0 to size - 1, so a section 640 wide takes x up to 639.
  if (!u_parse_int(line.data(), kSeparators, "coord x", 0, s.sizeX - 1, nullptr, parse_msg, &x) ||
      !u_parse_int(nullptr, kSeparators, "coord y", 0, s.sizeY - 1, nullptr, parse_msg, &y)) {
    why = parse_msg;
    return false;
  }
  p = bpix_point{x, y, 0.0f};
  return true;
}

// Stores the gathered points in the section's list.
int store_points(bpix_section &s, const std::vector<bpix_point> &points) {
  // The list is initialised even when there are no points, so an empty section still holds an
  // initialised list.
  list12_init(&s.points);
  if (points.empty()) return 0;
  int code = list12_resize(&s.points, static_cast<int32_t>(points.size()), 0);
  if (code != 0) return code;
  std::memcpy(s.points.data, points.data(), points.size() * sizeof(bpix_point));
  return 0;
}

// Reads one section. At most max_bytes of the stream are read in all (counted
// from its start, where the position is known).
SectionResult read_section(std::FILE *file, bpix_section &s, int32_t &line_no,
                           std::uint64_t max_bytes = quem::LineReader::kUnbounded) {
  SectionResult r;
  // The section is zeroed first. Points gather in the vector and reach the section only on
  // success, so after a failed read its list stays zeroed.
  std::memset(static_cast<void *>(&s), 0, sizeof s);
  std::vector<bpix_point> points;
  std::string line;
  std::string why;
  bool show_line = true;
  for (;;) {
    // Each line gets a fresh reader whose budget is what remains of max_bytes from the current
    // position. With max_bytes 1000 and the line starting at byte 900, only 100 bytes may be read.
    // When ftell fails, the budget is the whole of max_bytes.
    const long start = std::ftell(file);
    std::uint64_t budget = max_bytes;
    if (max_bytes != quem::LineReader::kUnbounded && start >= 0)
      budget = static_cast<std::uint64_t>(start) < max_bytes ? max_bytes - static_cast<std::uint64_t>(start) : 0;
    quem::LineReader reader(file, BPIX_LINE_MAX, budget);
    reader.stop_at_ctrl_z();
    bool got = reader.next(line);
    // No line and no error means end of file, and the result keeps end_of_file.
    if (!got && !reader.error()) break;
    // Counting before the checks makes every message name the line that failed.
    ++line_no;
    if (!got) {
      why = "Cannot read the file.\r\n";
      show_line = false;
      break;
    }
    if (reader.truncated()) {
      why = quem::format("Line longer than %d characters\r\n", BPIX_LINE_MAX);
      show_line = false;
      break;
    }
    std::size_t token_end = 0;
    // Blank and comment lines are skipped but still counted.
    if (is_blank(line) || first_token_is(line, '#', token_end)) continue;
    std::string shown = line;  // the parsers cut the line in place
    if (first_token_is(line, '[', token_end)) {
      if (r.had_header) {
        // The line opens the next section: leave it for the next call.
        if (start < 0 || std::fseek(file, start, SEEK_SET) != 0) {
          why = "Cannot read the file.\r\n";
          line = shown;
          break;
        }
        --line_no;
        r.end = SectionEnd::next_section;
        break;
      }
      r.had_header = true;
      r.header_line = line_no;
      r.header_text = shown;
      if (!read_header(line, token_end, s, why)) {
        line = shown;
        break;
      }
      continue;
    }
    // A point line before any section line is refused.
    if (!r.had_header) {
      why = "Missing camera information.\r\n";
      break;
    }
    // The check comes before adding, so a section holds at most BPIX_MAX_POINTS points.
    if (points.size() >= BPIX_MAX_POINTS) {
      why = quem::format("More than %d points in one section.\r\n", BPIX_MAX_POINTS);
      break;
    }
    bpix_point p{};
    if (!read_point(line, s, p, why)) {
      line = shown;
      break;
    }
    line = shown;
    points.push_back(p);
  }
  // A section line without points, or a stretch of only blank and comment lines, succeeds with an
  // empty list. A failure of store_points is reported as out of memory.
  if (why.empty()) {
    r.code = store_points(s, points);
    if (r.code != 0) r.message = "Out of memory.\r\n";
    return r;
  }
  r.code = ERR_CB_FILE_INVALID;
  r.message = why;
  // Read failures and overlong lines show only the line number, without the line text.
  if (show_line)
    r.message += quem::format("Error in line %d:\r\n  %s\n", line_no, line.c_str());
  else
    r.message += quem::format("Error in line %d\r\n", line_no);
  return r;
}

void free_sections(bpix_section *table, int32_t count) {
  for (int32_t i = 0; i < count; ++i) list12_free(&table[i].points);
}

}  // namespace

// Reads one section from the current position with no byte bound. *line is the caller's running
// line counter, and *at_eof becomes 1 when the stream ended rather than a next section line being
// met.
extern "C" int bpix_read_section(FILE *file, bpix_section *section, int32_t *line, int *at_eof,
                                 char *msg, size_t msg_size) try {
  if (msg != nullptr && msg_size > 0) msg[0] = '\0';
  // Message and section are cleared first, so both are empty after any refusal. A null section,
  // line or at_eof returns without a message.
  if (section != nullptr) std::memset(static_cast<void *>(section), 0, sizeof *section);
  if (file == nullptr) {
    put_message(msg, msg_size, "Invalid camera bad file handle. \n");
    return ERR_INVALID_PARAM;
  }
  if (section == nullptr || line == nullptr || at_eof == nullptr) return ERR_INVALID_PARAM;
  SectionResult r = read_section(file, *section, *line);
  *at_eof = r.end == SectionEnd::end_of_file ? 1 : 0;
  put_message(msg, msg_size, r.message);
  return r.code;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int bpix_read_file(const char *path, bpix_section *table, int32_t *count, char *msg,
                              size_t msg_size) try {
  // Out here so that an allocation failure (bad_alloc) anywhere below frees
  // what was read, the section being read included, as any failure does.
  int32_t n = 0;
  // scratch receives a section read past the table's end, so that one section too many can be
  // detected and refused.
  bpix_section scratch{};
  try {
  if (msg != nullptr && msg_size > 0) msg[0] = '\0';
  if (count != nullptr) *count = 0;
  if (path == nullptr || path[0] == '\0' || table == nullptr || count == nullptr)
    return ERR_INVALID_PARAM;
  quem::UniqueFile file;
  // A folder, FIFO or device, or a file above kBadPixelFileLimit, is reported as unreadable rather
  // than as unopenable.
  switch (quem::open_text_file(path, quem::kBadPixelFileLimit, file)) {
    case quem::TextOpen::ok:
      break;
    case quem::TextOpen::cant_open:
      put_message(msg, msg_size, quem::format("Cannot open camera bad file \"%s\"\r\n", path));
      return ERR_CANT_OPEN_FILE;
    case quem::TextOpen::not_regular:
    case quem::TextOpen::too_large:
      put_message(msg, msg_size,
                  quem::format("Cannot read camera bad file \"%s\": not a regular file of at most %llu bytes\r\n",
                               path, static_cast<unsigned long long>(quem::kBadPixelFileLimit)));
      return ERR_CANT_READ_FILE;
  }
  int32_t line_no = 0;
  for (;;) {
    // Frees scratch's points from the previous pass before it is reset.
    list12_free(&scratch.points);
    scratch = bpix_section{};
    bpix_section &s = n < SB_BPIX_MAX_SECTIONS ? table[n] : scratch;
    // The byte bound counts from the start of the stream, so the whole read stays within
    // kBadPixelFileLimit even if the file grows.
    SectionResult r = read_section(file.get(), s, line_no, quem::kBadPixelFileLimit);
    // A pass into scratch that met no section line, such as trailing comments or blank lines, is
    // accepted.
    if (r.code == 0 && n >= SB_BPIX_MAX_SECTIONS && r.had_header) {
      // One section more than the table holds: refused with its line.
      list12_free(&scratch.points);
      r.code = ERR_CB_FILE_INVALID;
      r.message = quem::format("More than %d sections.\r\n", SB_BPIX_MAX_SECTIONS) +
                  quem::format("Error in line %d:\r\n  %s\n", r.header_line, r.header_text.c_str());
    }
    if (r.code != 0) {
      free_sections(table, std::min(n, SB_BPIX_MAX_SECTIONS));
      put_message(msg, msg_size,
                  quem::format("Error reading bad pixel file \"%s\"\r\n", path) + r.message);
      // Any other error, including a failure of store_points other than ERR_NO_MEM, is reported as
      // an invalid file.
      return r.code == ERR_NO_MEM ? ERR_NO_MEM : ERR_CB_FILE_INVALID;
    }
    // Only a pass that met a section line counts, so a file of comments alone gives count 0 and
    // success.
    if (r.had_header) ++n;
    if (r.end == SectionEnd::end_of_file) break;
  }
  list12_free(&scratch.points);
  *count = n;
  return 0;
  } catch (const std::bad_alloc &) {
    list12_free(&scratch.points);
    if (table != nullptr) free_sections(table, std::min(n + 1, SB_BPIX_MAX_SECTIONS));
    if (count != nullptr) *count = 0;
    return ERR_NO_MEM;
  }
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int bpix_sort_unique(bpix_section *sections, int32_t count) try {
  // A count of zero or less returns 0 even for null sections.
  if (count <= 0) return 0;
  if (sections == nullptr) return ERR_INVALID_PARAM;
  for (int32_t i = 0; i < count; ++i) {
    list12 &pts = sections[i].points;
    // Empty or unallocated lists are left as they are.
    if (pts.count <= 0 || pts.data == nullptr) continue;
    auto *first = static_cast<bpix_point *>(pts.data);
    auto *last = first + pts.count;
    // Sorting by x, then by y, brings equal points together so that unique can drop the repeats.
    // For example, (2,1),(1,5),(2,1) becomes (1,5),(2,1) with count 2.
    std::sort(first, last, [](const bpix_point &a, const bpix_point &b) {
      return a.x != b.x ? a.x < b.x : a.y < b.y;
    });
    auto *end = std::unique(first, last, [](const bpix_point &a, const bpix_point &b) {
      return a.x == b.x && a.y == b.y;
    });
    const auto kept = static_cast<int32_t>(end - first);
    if (kept != pts.count) {
      int code = list12_resize(&pts, kept, 1);  // shrinking keeps the block
      if (code != 0) return code;
    }
  }
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int bpix_from_cal(sysInfo *rec, bpix_section *section) try {
  if (rec == nullptr || section == nullptr) return ERR_INVALID_PARAM;
  std::memset(static_cast<void *>(section), 0, sizeof *section);
  const sb_instr_bd_link &link = rec->instrBdLink;
  // The calibration list ends at the first point with a negative x. When the very first point is
  // negative, the section stays zeroed and the call succeeds.
  if (link.badPixel[0].x < 0) return 0;
  // An undersampling factor of 0 means none.
  const int32_t under = link.grabUnder > 0 ? link.grabUnder : 1;
  section->grabMode = link.grabMode;
  section->grabUnder = link.grabUnder;
  // For example, width 1024 with grab under 2 gives sizeX 512. grabUnder itself is stored as read,
  // 0 included.
  section->sizeX = static_cast<int16_t>(link.imageWidth / under);
  section->sizeY = static_cast<int16_t>(link.imageHeight / under);
  section->grabRate = link.grabRate;
  std::vector<bpix_point> points;
  for (const sb_point16 &p : link.badPixel) {
    if (p.x < 0) break;
    points.push_back(bpix_point{p.x, p.y, 0.0f});
  }
  int code = store_points(*section, points);
  if (code == 0) code = bpix_sort_unique(section, 1);
  // On failure the stored points are freed again.
  if (code != 0) list12_free(&section->points);
  return code;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" void bpix_free(sysInfo *rec) try {
  if (rec == nullptr) return;
  // Frees the record's table first, then calls the hook if one is set.
  sb_freeBadPixelTable(rec);
  if (bpix_release_copy != nullptr) bpix_release_copy();
} QUEM_CATCH_VOID

extern "C" int gen_cam_ped_filename(sysInfo *rec) try {
  if (rec == nullptr) return ERR_INVALID_PARAM;
  sb_instr_bd_link &link = rec->instrBdLink;
  // The new table is allocated before the old one is freed. If the allocation fails, the old table
  // is still freed and ERR_NO_MEM returned.
  auto *table = static_cast<bpix_section *>(u_calloc(SB_BPIX_MAX_SECTIONS, sizeof(bpix_section)));
  bpix_free(rec);
  if (table == nullptr) return ERR_NO_MEM;

  const bool named = link.cameraBpixFile != nullptr && link.cameraBpixFile[0] != '\0';
  const bool have_list = link.badPixel[0].x >= 0;
  // A table built from the calibration list sets cameraBpix; the list, not a
  // file, stays its source on the next call unless a file is named.
  if (link.cameraBpix != 0 && (named || !have_list)) {
    const std::string name =
        named ? quem::syscal::open_name(link.cameraBpixFile) : quem::format("bpix_%d.dat", rec->serialNumber);
    const char *dir = u_config_dir();
    if (dir == nullptr || dir[0] == '\0') {
      u_free(table);
      u_print("%s", "gen_cam_ped_filename: invalid config directory.\n");
      return ERR_INVALID_PARAM;
    }
    const std::string path = std::string(dir) + "/" + name;
    char msg[BPIX_MSG_SIZE];
    int32_t count = 0;
    int code = bpix_read_file(path.c_str(), table, &count, msg, sizeof msg);
    if (code == 0) code = bpix_sort_unique(table, count);
    if (code != 0) {
      if (msg[0] != '\0') u_print("%s", msg);
      // After a read failure count is 0, since bpix_read_file has already freed its sections.
      // After a sort failure, the count sections read are freed here.
      free_sections(table, count);
      u_free(table);
      return code;
    }
    link.badPixelTable = table;
    link.badPixelCount = count;
    return 0;
  }
  if (have_list) {
    int code = bpix_from_cal(rec, &table[0]);
    if (code != 0) {
      u_free(table);
      return code;
    }
    link.badPixelTable = table;
    link.badPixelCount = 1;
    link.cameraBpix = 1;
    return 0;
  }
  // With neither a file to read nor a calibration list, the new table is freed and the call
  // succeeds without installing a table.
  u_free(table);
  return 0;
} QUEM_CATCH(ERR_NO_MEM)
