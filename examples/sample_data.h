// A synthetic measurement, made with the project's byte-level data file
// builder: a circular aperture inside a border without data, holding a smooth
// surface (defocus, astigmatism and tilt) with a small ripple, in counts that
// go beyond 16 bits so that the grid writer must halve them. Integer
// arithmetic only, so every machine makes the same bytes. Used by the example
// generator (make_sample.cpp), the command-line tests and the benchmark.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/datafile_builder.h"

namespace quem::example {

inline constexpr std::int32_t kNoData = 0x7FFFFFF8;

// Cells row by row; `peak` is the defocus amplitude in counts.
inline std::vector<std::int32_t> synthetic_phase(int width, int height, std::int32_t peak) {
  std::vector<std::int32_t> cells(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  const std::int64_t cx = width / 2, cy = height / 2;
  const std::int64_t radius = std::max<std::int64_t>(std::min(width, height) / 2 - 4, 1);
  const std::int64_t r2max = radius * radius;
  std::size_t i = 0;
  for (std::int64_t y = 0; y < height; ++y) {
    for (std::int64_t x = 0; x < width; ++x, ++i) {
      const std::int64_t dx = x - cx, dy = y - cy;
      const std::int64_t r2 = dx * dx + dy * dy;
      if (r2 > r2max) {
        cells[i] = kNoData;
        continue;
      }
      std::int64_t v = peak * (2 * r2 - r2max) / r2max;              // defocus
      v += (peak / 4) * (dx * dx - dy * dy) / r2max;                 // astigmatism
      v += (peak / 8) * dx / radius;                                 // tilt
      v += ((x * 7 + y * 13) % 17 - 8) * 5;                          // ripple
      cells[i] = static_cast<std::int32_t>(v);
    }
  }
  return cells;
}

// The header of the example measurement.
inline void sample_records(df_header &header, df_sw_info &sw) {
  std::memset(&header, 0, sizeof header);
  std::memset(&sw, 0, sizeof sw);
  sw.sw_type = 1;
  std::strcpy(sw.sw_text, "Vantoris 8.4.2");
  sw.sw_num1 = 8;
  sw.sw_num2 = 4;
  sw.sw_num3 = 2;
  header.time_stamp = 1310133839;  // 2011-07-08 14:03:59 UTC
  std::strcpy(header.comment, "Synthetic sample: circular aperture, no-data border");
  header.src_1 = 1;
  header.scale_factor = 1.0f;
  header.wavelength = 6.328e-7f;
  header.req_1 = 1;
  header.req_3 = 1.0f;
  header.mag_1 = 1.0f;
  header.phase_res = 1;  // HI: 32768 counts per fringe
  std::strcpy(header.onm, "example");
  std::strcpy(header.pnm, "synthetic flat");
  std::strcpy(header.psn, "SAMPLE-0001");
}

// The bundled example: examples/sample.dat is sample_builder().bytes().
inline quem::test::DataFileBuilder sample_builder(int width = 320, int height = 240,
                                                  std::int32_t peak = 120000) {
  df_header header;
  df_sw_info sw;
  sample_records(header, sw);
  quem::test::DataFileBuilder builder(0x881B0371u);
  builder.sw_info(sw).header(header);
  builder.phase(wn_window{0, 0, static_cast<std::int16_t>(width), static_cast<std::int16_t>(height)},
                synthetic_phase(width, height, peak));
  return builder;
}

}  // namespace quem::example
