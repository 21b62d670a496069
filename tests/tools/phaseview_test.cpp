// The phaseview command line, run as the built binary; its pictures decoded
// with libpng and checked pixel by pixel: cell colours against the colour
// map, transparent no-data cells, the colour bar and its range (read back
// from the tEXt chunks and from the label pixels), the intensity frame in
// grey, and the failures with their exact messages, statuses and a folder
// left as it was.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../../examples/sample_data.h"
#include "support/capture.h"
#include "support/datafile_builder.h"
#include "tool_run.h"
#include "tools/phaseview/colormap.h"
#include "tools/phaseview/font.h"

namespace {

namespace fs = std::filesystem;
using quem::test::DataFileBuilder;
using quem::test::entries_of;
using quem::test::read_file;
using quem::test::TempDir;
using quem::test::write_file;

constexpr std::int32_t kNoData = 0x7FFFFFF8;

// ---- running the tool ----------------------------------------------------------

using Result = quem::test::ToolResult;

// Runs phaseview in `dir`. With `stop_and_send` set, the tool stops itself at
// its temporary file; the signal is sent then and the tool continued.
Result run(const fs::path &dir, const std::vector<std::string> &args, int stop_and_send = 0) {
  quem::test::ToolRun how;
  how.stop_variable = "QUEM_PHASEVIEW_STOP_AT_TEMP";
  how.send = stop_and_send;
  return quem::test::run_tool(QUEM_PHASEVIEW, dir, args, how);
}

// ---- decoding ------------------------------------------------------------------

struct Image {
  int width = 0, height = 0;
  int colour_type = -1, bit_depth = 0;
  std::vector<std::uint8_t> rgba;
  std::map<std::string, std::string> texts;

  struct Pixel {
    int r, g, b, a;
    bool operator==(const Pixel &) const = default;
  };
  Pixel at(int x, int y) const {
    const std::uint8_t *p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

std::ostream &operator<<(std::ostream &os, const Image::Pixel &p) {
  return os << "(" << p.r << "," << p.g << "," << p.b << "," << p.a << ")";
}

Image::Pixel opaque(const phaseview::Rgb &c) { return {c.r, c.g, c.b, 255}; }
Image::Pixel entry(int i) { return opaque(phaseview::kColourMap[static_cast<std::size_t>(i)]); }
const Image::Pixel kClear{0, 0, 0, 0};
const Image::Pixel kWhite{255, 255, 255, 255};
const Image::Pixel kBlack{0, 0, 0, 255};

extern "C" void on_decode_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
extern "C" void on_decode_warning(png_structp, png_const_charp) {}

bool read_png_rows(png_structp png, png_infop info, FILE *file, Image &image) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_read_info(png, info);
  image.width = static_cast<int>(png_get_image_width(png, info));
  image.height = static_cast<int>(png_get_image_height(png, info));
  image.colour_type = png_get_color_type(png, info);
  image.bit_depth = png_get_bit_depth(png, info);
  if (image.colour_type != PNG_COLOR_TYPE_RGBA || image.bit_depth != 8) return false;
  image.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  for (int y = 0; y < image.height; ++y)
    png_read_row(png, &image.rgba[static_cast<std::size_t>(y) * image.width * 4], nullptr);
  png_read_end(png, info);
  png_textp texts = nullptr;
  int n = png_get_text(png, info, &texts, nullptr);
  for (int i = 0; i < n; ++i) image.texts[texts[i].key] = texts[i].text;
  return true;
}

// Decodes an 8-bit RGBA PNG; nullopt for anything else or a broken file.
std::optional<Image> decode(const std::string &path) {
  FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_decode_error, on_decode_warning);
  png_infop info = png_create_info_struct(png);
  Image image;
  bool ok = read_png_rows(png, info, file, image);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  if (!ok) return std::nullopt;
  return image;
}

// Reads the text drawn at (x, y) with the font at `scale`. Each font pixel
// is a scale x scale square of one colour, black (ink) or white; each glyph
// cell of 6 x 7 font pixels must hold one of the font's glyphs and a white
// sixth column. A cell that does not is read as '?' and ends the text;
// trailing blanks are dropped.
std::string read_text(const Image &image, int x, int y, int scale) {
  using phaseview::kGlyphAdvance, phaseview::kGlyphHeight, phaseview::kGlyphWidth;
  std::string text;
  for (; x + kGlyphAdvance * scale <= image.width; x += kGlyphAdvance * scale) {
    std::array<std::uint8_t, kGlyphHeight> rows{};
    bool clean = true;
    for (int gy = 0; gy < kGlyphHeight; ++gy) {
      for (int gx = 0; gx < kGlyphAdvance; ++gx) {
        const Image::Pixel first = image.at(x + gx * scale, y + gy * scale);
        for (int d = 0; d < scale * scale; ++d)
          if (image.at(x + gx * scale + d % scale, y + gy * scale + d / scale) != first) clean = false;
        if (first != kBlack && first != kWhite) clean = false;
        if (first == kBlack && gx == kGlyphWidth) clean = false;
        if (first == kBlack && gx < kGlyphWidth) rows[gy] |= static_cast<std::uint8_t>(1 << (kGlyphWidth - 1 - gx));
      }
    }
    char c = '?';
    for (const phaseview::Glyph &g : phaseview::kFont)
      if (clean && g.rows == rows) c = g.c;
    text += c;
    if (c == '?') break;
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// ---- the pictures ----------------------------------------------------------------

// Where the colour-bar box and its parts lie, from the picture's documented
// layout (tools/phaseview/picture.h).
struct Bar {
  int scale, box_x, margin, text_height, top, bottom;
};

Bar bar_of(const Image &image, int panels_width) {
  Bar b{};
  b.scale = std::clamp(image.height / 120, 1, 8);
  b.box_x = panels_width + 8;
  b.margin = 2 * b.scale;
  b.text_height = 7 * b.scale;
  b.top = 2 * b.margin + b.text_height;
  b.bottom = image.height - 1 - (2 * b.margin + b.text_height);
  return b;
}

// The colour-map entry of a cell: floor(256 t / (R + 1)), t counted from the
// end of the range that is the fewest waves.
int expected_entry(std::int64_t v, std::int64_t min, std::int64_t max, bool reversed) {
  std::int64_t t = reversed ? max - v : v - min;
  return static_cast<int>(t * 256 / (max - min + 1));
}

df_header header_with(int phase_res, float scale_factor) {
  df_header h{};
  h.phase_res = static_cast<std::int16_t>(phase_res);
  h.scale_factor = scale_factor;
  h.wavelength = 6.328e-7f;
  return h;
}

struct MapCase {
  const char *what;
  int phase_res;
  float scale_factor;
  int width, height;
  std::vector<std::int32_t> cells;
  std::string min_label, max_label;  // as drawn
  double min_waves, max_waves;       // as in the tEXt chunks
};

std::vector<std::int32_t> ramp(int n, std::int32_t from, std::int32_t step) {
  std::vector<std::int32_t> v(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = from + i * step;
  return v;
}

std::vector<MapCase> map_cases() {
  std::vector<std::int32_t> tall = ramp(240, -1200, 10);
  tall[7] = kNoData;
  return {
      // LO: 4096 counts a wave.
      {"small map, LO", 0, 1.0f, 4, 3,
       {-8192, 0, 8192, kNoData, 4096, -4096, kNoData, 2048, kNoData, 1, -1, 100},
       "-2 waves", "2 waves", -2.0, 2.0},
      // HI over a negative scale factor: -65536 counts a wave, so the
      // highest count is the fewest waves and the colours run the other way.
      {"negative scale, HI", 1, -0.5f, 3, 2,
       {-65536, 131072, kNoData, 0, 65536, -32768},
       "-2 waves", "1 waves", -2.0, 1.0},
      // A scale that is not a whole number: 4096 / 0.3 in single precision.
      {"inexact scale, labels rounded", 0, 0.3f, 2, 2,
       {40960, -13653, 0, kNoData},
       "-1 waves", "3 waves", -13653 / double(float(4096 / double(0.3f))),
       40960 / double(float(4096 / double(0.3f)))},
      // One value throughout: every cell takes entry 0, both labels alike.
      {"flat map", 0, 1.0f, 2, 1, {4096, 4096}, "1 waves", "1 waves", 1.0, 1.0},
      // SUPER, 240 rows: the text and the bar at twice the size.
      {"tall map, SUPER, text at scale 2", 2, 1.0f, 1, 240, tall,
       "-0.009155 waves", "0.009079 waves", -1200 / 131072.0, 1190 / 131072.0},
  };
}

TEST(Phaseview, MapColoursBarAndRange) {
  for (const MapCase &c : map_cases()) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_EQ(c.cells.size(), static_cast<std::size_t>(c.width * c.height));
    ASSERT_TRUE(DataFileBuilder()
                    .header(header_with(c.phase_res, c.scale_factor))
                    .phase(wn_window{5, 7, static_cast<std::int16_t>(c.width), static_cast<std::int16_t>(c.height)},
                           c.cells)
                    .write(dir.file("in.dat")));
    Result r = run(dir.path(), {"in.dat", "map.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Drawing \"in.dat\" to \"map.png\"\nPicture of \"in.dat\" written to \"map.png\"\n");
    EXPECT_EQ(r.out, "");
    std::optional<Image> image = decode(dir.file("map.png"));
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->height, std::max(c.height, 64));

    // The range, exactly, in the text chunks.
    EXPECT_EQ(image->texts["Software"], "phaseview");
    EXPECT_EQ(std::stod(image->texts["Phase minimum (waves)"]), c.min_waves);
    EXPECT_EQ(std::stod(image->texts["Phase maximum (waves)"]), c.max_waves);

    // Every cell: its colour, or transparent without data; below the map,
    // transparent; then the transparent gap.
    std::int64_t min = INT32_MAX, max = INT32_MIN;
    for (std::int32_t v : c.cells)
      if (v < kNoData) min = std::min<std::int64_t>(min, v), max = std::max<std::int64_t>(max, v);
    const bool reversed = c.scale_factor < 0;
    for (int y = 0; y < image->height; ++y) {
      for (int x = 0; x < c.width + 8; ++x) {
        Image::Pixel want = kClear;
        if (x < c.width && y < c.height) {
          std::int32_t v = c.cells[static_cast<std::size_t>(y * c.width + x)];
          if (v < kNoData) want = entry(expected_entry(v, min, max, reversed));
        }
        ASSERT_EQ(image->at(x, y), want) << "x " << x << " y " << y;
      }
    }
    // Spot checks that do not lean on the formula above: the extremes take
    // the ends of the map (a flat map is all entry 0).
    for (std::size_t i = 0; i < c.cells.size(); ++i) {
      int x = static_cast<int>(i) % c.width, y = static_cast<int>(i) / c.width;
      if (c.cells[i] == (reversed ? max : min)) {
        EXPECT_EQ(image->at(x, y), entry(0));
      }
      if (c.cells[i] == (reversed ? min : max)) {
        EXPECT_EQ(image->at(x, y), entry(min < max ? 255 : 0));
      }
    }

    // The colour bar: entry 255 at its top row, 0 at its bottom row, white
    // above and below, and the labels.
    Bar b = bar_of(*image, c.width);
    EXPECT_EQ(image->width, b.box_x + b.margin * 2 +
                                std::max<int>(12 * b.scale, static_cast<int>(std::max(c.min_label.size(), c.max_label.size())) * 6 * b.scale - b.scale));
    const int bar_x = b.box_x + b.margin, n = b.bottom - b.top + 1;
    for (int i = 0; i < n; ++i) {
      for (int x : {bar_x, bar_x + 12 * b.scale - 1})
        ASSERT_EQ(image->at(x, b.top + i), entry((n - 1 - i) * 255 / (n - 1))) << "bar row " << i;
    }
    EXPECT_EQ(image->at(bar_x, b.top), entry(255));
    EXPECT_EQ(image->at(bar_x, b.bottom), entry(0));
    EXPECT_EQ(image->at(bar_x, b.top - 1), kWhite);
    EXPECT_EQ(image->at(bar_x, b.bottom + 1), kWhite);
    EXPECT_EQ(image->at(bar_x + 12 * b.scale, b.top), kWhite);
    EXPECT_EQ(image->at(b.box_x, image->height - 1), kWhite);
    EXPECT_EQ(read_text(*image, bar_x, b.margin, b.scale), c.max_label);
    EXPECT_EQ(read_text(*image, bar_x, image->height - b.margin - b.text_height, b.scale), c.min_label);
  }
}

// ---- the intensity frame ---------------------------------------------------------

TEST(Phaseview, IntensityFrameInGrey) {
  // Phase 4 x 3; two intensity frames of 3 x 2 (their own window).
  const std::vector<std::int32_t> phase = {0, 4096, kNoData, 8, 1, 2, 3, 4, 5, 6, 7, kNoData};
  const std::vector<std::uint16_t> frames = {
      7, 7, 7, 7, 7, 7,                  // frame 0: flat
      100, 200, 300, 1120, 1119, 101,  // frame 1: 100 black, 1120 white
  };
  struct Case {
    const char *what;
    std::vector<std::string> args;
    std::vector<int> greys;  // the six cells of the drawn frame
  };
  const Case cases[] = {
      {"-i 1", {"-i", "1", "in.dat", "out.png"}, {0, 25, 50, 255, 254, 0}},
      {"-i1 attached, after the names", {"in.dat", "out.png", "-i1"}, {0, 25, 50, 255, 254, 0}},
      {"flat frame 0 is mid grey", {"-i", "0", "in.dat", "out.png"}, {128, 128, 128, 128, 128, 128}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_TRUE(DataFileBuilder()
                    .header(header_with(0, 1.0f))
                    .intensity(wn_window{0, 0, 3, 2}, 2, 0, frames)
                    .phase(wn_window{0, 0, 4, 3}, phase)
                    .write(dir.file("in.dat")));
    Result r = run(dir.path(), c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::optional<Image> image = decode(dir.file("out.png"));
    ASSERT_TRUE(image.has_value());
    // The map as without the frame; the frame 8 pixels to its right, opaque
    // grey over its own rows and transparent below; the bar after it.
    EXPECT_EQ(image->at(0, 0), entry(0));
    EXPECT_EQ(image->at(1, 0), entry(255));
    EXPECT_EQ(image->at(2, 0), kClear);
    const int fx = 4 + 8;
    for (int x = 4; x < fx; ++x) EXPECT_EQ(image->at(x, 0), kClear);
    for (int y = 0; y < image->height; ++y) {
      for (int x = 0; x < 3 + 8; ++x) {
        Image::Pixel want = kClear;
        if (x < 3 && y < 2) {
          int g = c.greys[static_cast<std::size_t>(y * 3 + x)];
          want = {g, g, g, 255};
        }
        ASSERT_EQ(image->at(fx + x, y), want) << "x " << x << " y " << y;
      }
    }
    Bar b = bar_of(*image, fx + 3);
    EXPECT_EQ(image->at(b.box_x, 0), kWhite);
    EXPECT_EQ(image->at(b.box_x + b.margin, b.top), entry(255));
    EXPECT_EQ(read_text(*image, b.box_x + b.margin, b.margin, b.scale), "1 waves");
  }
}

// ---- failures ----------------------------------------------------------------------

const std::string kUsage =
    "\nUsage:  phaseview [options] input output.png\n"
    "\tinput      = existing Quem binary data file\n"
    "\toutput.png = PNG picture of the phase map to create\n"
    "\n\tOptions:\n"
    "\t\t-f\twrites output even if file already exists\n"
    "\t\t-i N\tdraws intensity frame N (0 is the first) in grey beside the map\n";

std::string unable(const std::string &in, const std::string &out) {
  return "Unable to draw \"" + in + "\" to \"" + out + "\" because...\n";
}
std::string drawing(const std::string &in, const std::string &out) {
  return "Drawing \"" + in + "\" to \"" + out + "\"\n";
}
std::string read_error(const std::string &in, const std::string &out, const std::string &why) {
  return drawing(in, out) + unable(in, out) + why;
}
std::string write_error(const std::string &in, const std::string &out, const char *name) {
  return drawing(in, out) + unable(in, out) + "\tthere was an error writing to the file \"" + out + "\"\n\t" + name +
         "\n";
}

const std::string kOld = "an older picture";

void make_files(const fs::path &dir) {
  auto file = [&](const char *name) { return (dir / name).string(); };
  ASSERT_TRUE(DataFileBuilder()
                  .header(header_with(0, 1.0f))
                  .intensity(wn_window{0, 0, 2, 2}, 2, 0, {1, 2, 3, 4, 5, 6, 7, 8})
                  .phase(wn_window{0, 0, 2, 2}, {0, 1, 2, kNoData})
                  .write(file("in.dat")));
  ASSERT_TRUE(quem::example::sample_builder(40, 30).write(file("plain.dat")));  // no intensity section
  ASSERT_TRUE(DataFileBuilder(0x881B036Fu).write(file("empty.dat")));
  ASSERT_TRUE(DataFileBuilder().phase(wn_window{0, 0, 3, 2}, std::vector<std::int32_t>(6, kNoData)).write(file("nodata.dat")));
  ASSERT_TRUE(DataFileBuilder().header(header_with(0, 0.0f)).phase(wn_window{0, 0, 1, 1}, {5}).write(file("noscale.dat")));
  write_file(file("junk.dat"), "this is not a measurement\n");
  write_file(file("old.png"), kOld);
  fs::create_directory(dir / "sub");
}

struct Row {
  const char *what;
  std::vector<std::string> args;
  int status;
  std::string err;
  const char *output;  // the file to watch
  bool written;
};

std::vector<Row> rows() {
  return {
      {"no arguments", {}, 1, kUsage, "new.png", false},
      {"one name", {"in.dat"}, 1, kUsage, "new.png", false},
      {"unknown option", {"-x", "in.dat", "new.png"}, 1, kUsage, "new.png", false},
      {"three names", {"in.dat", "a.png", "new.png"}, 1, kUsage, "new.png", false},
      {"-i without a number", {"in.dat", "new.png", "-i"}, 1, kUsage, "new.png", false},
      {"-i with a word", {"-i", "one", "in.dat", "new.png"}, 1, kUsage, "new.png", false},
      {"-i negative", {"-i", "-1", "in.dat", "new.png"}, 1, kUsage, "new.png", false},
      {"-i beyond 16 bits", {"-i", "32768", "in.dat", "new.png"}, 1, kUsage, "new.png", false},
      {"-i with trailing text", {"-i2x", "in.dat", "new.png"}, 1, kUsage, "new.png", false},
      {"input missing", {"missing.dat", "new.png"}, 2, unable("missing.dat", "new.png") + "\t\"missing.dat\" does not exist\n",
       "new.png", false},
      {"input is a folder", {"sub", "new.png"}, 2, unable("sub", "new.png") + "\t\"sub\" does not exist\n", "new.png", false},
      {"output exists", {"in.dat", "old.png"}, 3, unable("in.dat", "old.png") + "\t\"old.png\" already exists\n", "old.png",
       false},
      {"-f replaces", {"-f", "in.dat", "old.png"}, 0,
       drawing("in.dat", "old.png") + "Picture of \"in.dat\" written to \"old.png\"\n", "old.png", true},
      {"-force after, with a frame", {"in.dat", "-i", "1", "old.png", "-force"}, 0,
       drawing("in.dat", "old.png") + "Picture of \"in.dat\" written to \"old.png\"\n", "old.png", true},
      {"not a data file", {"junk.dat", "new.png"}, 4,
       read_error("junk.dat", "new.png", "\tthere was an error reading the file \"junk.dat\"\n\tERR_NOT_A_DATA_FILE\n"),
       "new.png", false},
      {"frame beyond the last", {"-i", "2", "in.dat", "new.png"}, 4,
       read_error("in.dat", "new.png", "\t\"in.dat\" holds no intensity frame 2 (its frames are 0 to 1)\n"), "new.png",
       false},
      {"frame of a file without frames", {"-f", "-i", "0", "plain.dat", "old.png"}, 4,
       read_error("plain.dat", "old.png", "\t\"plain.dat\" holds no intensity frame\n"), "old.png", false},
      {"scale factor zero", {"noscale.dat", "new.png"}, 4,
       read_error("noscale.dat", "new.png",
                  "\tthe phase scale of \"noscale.dat\" is not a finite number (scale_factor 0)\n"),
       "new.png", false},
      {"no valid cell", {"-f", "nodata.dat", "old.png"}, 5, write_error("nodata.dat", "old.png", "ERR_ALL_BAD_DATA"),
       "old.png", false},
      {"empty phase section", {"empty.dat", "new.png"}, 5, write_error("empty.dat", "new.png", "ERR_ALL_BAD_DATA"),
       "new.png", false},
      {"output is a folder", {"in.dat", "sub"}, 5, write_error("in.dat", "sub", "ERR_CANT_CREATE_FILE"), "sub", false},
      {"output in a missing folder", {"in.dat", "nowhere/new.png"}, 5,
       write_error("in.dat", "nowhere/new.png", "ERR_CANT_CREATE_FILE"), "nowhere/new.png", false},
      {"full device", {"in.dat", "/dev/full"}, 5, write_error("in.dat", "/dev/full", "ERR_CANT_WRITE_FILE"), "new.png",
       false},
  };
}

std::optional<std::string> state_of(const fs::path &path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  return read_file(path.string());
}

TEST(Phaseview, CommandLineTable) {
  for (const Row &row : rows()) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    make_files(dir.path());
    const std::vector<std::string> before_entries = entries_of(dir.path());
    const std::optional<std::string> before = state_of(dir.path() / row.output);
    Result r = run(dir.path(), row.args);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(r.out, "");
    const std::optional<std::string> after = state_of(dir.path() / row.output);
    if (row.written) {
      ASSERT_TRUE(after.has_value());
      EXPECT_TRUE(decode((dir.path() / row.output).string()).has_value());
      EXPECT_EQ(entries_of(dir.path()), before_entries);  // replaced in place of the old one
    } else {
      EXPECT_EQ(after, before);
      EXPECT_EQ(entries_of(dir.path()), before_entries);  // nothing left behind
    }
  }
}

// A drawing ended by a signal in the middle of its write removes its
// temporary file and ends by that signal; an output it was to replace is
// unchanged.
TEST(Phaseview, InterruptedDrawingLeavesTheFolderAsItWas) {
  struct Case {
    const char *what;
    int signal;
    bool replace;
  };
  const Case cases[] = {{"SIGINT", SIGINT, false}, {"SIGTERM", SIGTERM, false}, {"SIGHUP while replacing", SIGHUP, true}};
  TempDir dir;
  ASSERT_TRUE(quem::example::sample_builder(64, 48).write(dir.file("in.dat")));
  write_file(dir.file("old.png"), kOld);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> before = entries_of(dir.path());
    Result r = run(dir.path(), c.replace ? std::vector<std::string>{"-f", "in.dat", "old.png"}
                                         : std::vector<std::string>{"in.dat", "new.png"},
                   c.signal);
    EXPECT_EQ(r.status, 128 + c.signal);
    EXPECT_EQ(r.while_stopped.size(), before.size() + 1);  // it had made its temporary file
    EXPECT_EQ(entries_of(dir.path()), before);
    EXPECT_EQ(read_file(dir.file("old.png")), kOld);
  }
}

// The picture of the bundled example shown in the README is the one
// phaseview draws today, pixel for pixel and in its range.
TEST(Phaseview, ReadmePictureIsCurrent) {
  const std::string root = std::string(QUEM_TEST_DIR) + "/../..";
  std::optional<Image> committed = decode(root + "/docs/sample-phase.png");
  ASSERT_TRUE(committed.has_value());
  TempDir dir;
  Result r = run(dir.path(), {root + "/examples/sample.dat", "sample.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::optional<Image> drawn = decode(dir.file("sample.png"));
  ASSERT_TRUE(drawn.has_value());
  EXPECT_EQ(committed->width, drawn->width);
  EXPECT_EQ(committed->height, drawn->height);
  EXPECT_TRUE(committed->rgba == drawn->rgba);
  EXPECT_EQ(committed->texts, drawn->texts);
  // The example's no-data corner is transparent, its centre is not.
  EXPECT_EQ(drawn->at(0, 0), kClear);
  EXPECT_EQ(drawn->at(160, 120).a, 255);
}

// The colour map rises in lightness from entry to entry, so that a picture
// reads from dark (low) to light (high), also in grey.
TEST(Phaseview, ColourMapLightnessRises) {
  auto linear = [](int c) {
    double v = c / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  double previous = -1;
  for (std::size_t i = 0; i < 256; ++i) {
    const phaseview::Rgb &c = phaseview::kColourMap[i];
    double luminance = 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
    EXPECT_GT(luminance, previous) << "entry " << i;
    previous = luminance;
  }
}

}  // namespace
