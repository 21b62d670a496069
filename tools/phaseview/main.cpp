// phaseview: draws the phase map of a measurement data file as a PNG picture.
//
//   phaseview [options] input output.png
//     -f     replace an existing output
//     -i N   draw intensity frame N (0 is the first) in grey beside the map
//
// The picture (picture.h says it to the pixel): the phase map in the colour
// map, cells without data transparent, the intensity frame if asked for,
// and a colour bar labelled with the map's range in waves. The range is also
// in the PNG's tEXt chunks (png_out.h). Waves are phase counts divided by
// the grid writer's scale: the counts per fringe of phase_res over
// scale_factor, rounded to single precision.
//
// Every line goes to the standard error stream. Exit status: 0 drawn,
// 1 usage, 2 input missing, 3 output exists without -f, 4 reading failed
// (also a frame the file does not hold, or a scale that is not a finite
// number), 5 writing failed (also a map without a valid cell). Ended by
// SIGINT, SIGTERM, SIGHUP or SIGXFSZ, it first removes the temporary file
// it was writing, then ends by that signal.
#include <cmath>
#include <cstdio>
#include <string>

#include "data/gridtext.h"
#include "png_out.h"
#include "picture.h"
#include "quem/datafile.h"
#include "quem/dirs.h"
#include "quem/errors.h"
#include "quem/matrix.h"
#include "tools/common/large_alloc.h"
#include "tools/common/tool_files.h"

namespace {

using quem_tools::kDone;
using quem_tools::kReadFailed;
using quem_tools::kUsage;
using quem_tools::kWriteFailed;

int usage() {
  std::fputs("\nUsage:  phaseview [options] input output.png\n", stderr);
  std::fputs("\tinput      = existing Quem binary data file\n", stderr);
  std::fputs("\toutput.png = PNG picture of the phase map to create\n", stderr);
  std::fputs("\n\tOptions:\n", stderr);
  std::fputs("\t\t-f\twrites output even if file already exists\n", stderr);
  std::fputs("\t\t-i N\tdraws intensity frame N (0 is the first) in grey beside the map\n", stderr);
  return kUsage;
}

// A frame number: decimal digits only, at most 32767 (a bucket count is 16 bits).
bool parse_frame(const char *text, int &frame) {
  if (text == nullptr || *text == '\0') return false;
  long value = 0;
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
    if (value > 32767) return false;
  }
  frame = static_cast<int>(value);
  return true;
}

// Frees the matrices on every path out of main.
struct Matrices {
  phase_matrix phase{};
  intens_matrix intens{};
  ~Matrices() {
    phase_matrix_free(&phase);
    intens_matrix_free(&intens);
  }
};

}  // namespace

int main(int argc, char **argv) {
  u_malloc = quem_tools::large_malloc;
  quem_tools::remove_temp_file_on_signals("QUEM_PHASEVIEW_STOP_AT_TEMP");
  quem_tools::ToolFiles files{"draw"};
  int frame = -1;
  // As in phasexport, only the second character names the option. -i takes
  // its number attached (-i2) or as the next argument (-i 2).
  auto option = [&frame](int count, char **args, int &i) {
    const char *arg = args[i];
    if (arg[1] != 'i') return false;
    const char *number = arg[2] != '\0' ? arg + 2 : (i + 1 < count ? args[++i] : nullptr);
    return parse_frame(number, frame);
  };
  if (!quem_tools::parse_command_line(argc, argv, files, option)) return usage();
  if (int status = files.check()) return status;
  const char *input = files.input;
  const char *output = files.output;

  std::fprintf(stderr, "Drawing \"%s\" to \"%s\"\n", input, output);

  df_sw_info sw_info{};
  df_header header{};
  Matrices m;
  int code = df_read_file(files.input_path.c_str(), &sw_info, &header, frame >= 0 ? &m.intens : nullptr, &m.phase);
  if (code != 0) return files.read_failed(code);

  phaseview::Frame intensity{};
  if (frame >= 0) {
    int frames = m.intens.matrix != nullptr ? m.intens.n_buckets : 0;
    if (frame >= frames) {
      files.unable();
      if (frames == 0)
        std::fprintf(stderr, "\t\"%s\" holds no intensity frame\n", input);
      else
        std::fprintf(stderr, "\t\"%s\" holds no intensity frame %d (its frames are 0 to %d)\n", input, frame,
                     frames - 1);
      return kReadFailed;
    }
    intensity.width = m.intens.window.width;
    intensity.height = m.intens.window.height;
    intensity.cells = m.intens.matrix + static_cast<std::size_t>(frame) * static_cast<std::size_t>(intensity.width) *
                                            static_cast<std::size_t>(intensity.height);
  }

  phaseview::PhaseMap map{};
  map.cells = m.phase.matrix;
  map.width = m.phase.window.width;
  map.height = m.phase.window.height;
  if (map.width <= 0 || map.height <= 0 || phase_matrix_min_max(&m.phase, &map.min, &map.max) != 0) {
    return files.write_failed(ERR_ALL_BAD_DATA);  // as phasexport says of a map without data
  }

  // Counts per wave, as the grid writer scales its values.
  map.scale = quem::data::to_float(quem::data::counts_per_fringe(header.phase_res) /
                                   static_cast<double>(header.scale_factor));
  if (!std::isfinite(map.scale) || map.scale == 0) {
    files.unable();
    std::fprintf(stderr, "\tthe phase scale of \"%s\" is not a finite number (scale_factor %g)\n", input,
                 static_cast<double>(header.scale_factor));
    return kReadFailed;
  }

  phaseview::Picture picture(map, frame >= 0 ? &intensity : nullptr);
  code = phaseview::write_png(files.output_path, picture);
  if (code != 0) return files.write_failed(code);

  std::fprintf(stderr, "Picture of \"%s\" written to \"%s\"\n", input, output);
  return kDone;
}
