#include "png_out.h"

#include <png.h>

#include <charconv>
#include <csetjmp>
#include <cstdint>
#include <vector>

#include "quem/errors.h"
#include "sys/savefile.h"

namespace phaseview {

namespace {

struct Sink {
  quem::SaveFile *file;
  bool write_failed;
};

// libpng reports errors through these: an error jumps back to write_png's
// setjmp (only libpng's own frames lie between); warnings are dropped, as
// the tool prints nothing of its own beyond its messages.
extern "C" void on_png_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
extern "C" void on_png_warning(png_structp, png_const_charp) {}

extern "C" void on_png_write(png_structp png, png_bytep data, png_size_t size) {
  auto *sink = static_cast<Sink *>(png_get_io_ptr(png));
  if (!sink->file->write(data, size)) {
    sink->write_failed = true;
    png_error(png, "write failed");
  }
}
extern "C" void on_png_flush(png_structp) {}

// The encoding; false when libpng failed. Kept apart from the save so that
// nothing with a destructor lives in the frame that setjmp returns to twice.
bool encode(png_structp png, png_infop info, const Picture &picture, std::uint32_t *row,
            const std::string &min_text, const std::string &max_text) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width()),
               static_cast<png_uint_32>(picture.height()), 8, PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Speed over size: the fastest deflate level and the "up" filter, which
  // costs little and suits smooth maps.
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_set_compression_buffer_size(png, 1u << 20);
  png_text texts[3] = {};
  char software_key[] = "Software", software[] = "phaseview";
  char min_key[] = "Phase minimum (waves)", max_key[] = "Phase maximum (waves)";
  texts[0].key = software_key;
  texts[0].text = software;
  texts[1].key = min_key;
  texts[1].text = const_cast<char *>(min_text.c_str());
  texts[2].key = max_key;
  texts[2].text = const_cast<char *>(max_text.c_str());
  for (png_text &t : texts) t.compression = PNG_TEXT_COMPRESSION_NONE;
  png_set_text(png, info, texts, 3);
  png_write_info(png, info);
  for (int y = 0; y < picture.height(); ++y) {
    picture.row(y, row);
    png_write_row(png, reinterpret_cast<png_const_bytep>(row));
  }
  png_write_end(png, info);
  return true;
}

}  // namespace

std::string exact_text(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value + 0.0);
  return ec == std::errc() ? std::string(buffer, end) : std::string();
}

int write_png(const std::string &path, const Picture &picture) {
  quem::SaveFile file(quem::SavePolicy::data_stream());
  if (!file.open_path(path.c_str())) return ERR_CANT_CREATE_FILE;
  std::vector<std::uint32_t> row(static_cast<std::size_t>(picture.width()));
  const std::string min_text = exact_text(picture.min_waves());
  const std::string max_text = exact_text(picture.max_waves());

  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning);
  if (png == nullptr) return ERR_NO_MEM;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return ERR_NO_MEM;
  }
  Sink sink{&file, false};
  png_set_write_fn(png, &sink, on_png_write, on_png_flush);
  bool encoded = encode(png, info, picture, row.data(), min_text, max_text);
  png_destroy_write_struct(&png, &info);
  if (!encoded) return ERR_CANT_WRITE_FILE;  // `file` removes what was written
  return file.commit() ? 0 : ERR_CANT_WRITE_FILE;
}

}  // namespace phaseview
