// Zernike fringe file writer: the whole file is formatted in memory (it is a
// few kilobytes) and written in one checked block through a temporary file.
#include <cstdint>
#include <string>

#include "data/fringetext.h"
#include "data/gridtext.h"
#include "data/hdrtext.h"
#include "data/textout.h"
#include "quem/errors.h"
#include "sys/savefile.h"
#include "quem/fringefile.h"
#include "core/boundary.h"

namespace quem::data {

namespace {

// The coefficients as "%12.4f ", six to a line; each full line and the rest
// (even when nothing remains) end with a line end.
void append_coefficients(std::string &out, const zfr_coefs &coefs) {
  int n = coefs.n_terms;
  int rest = n % kFringePerLine;
  int k = 0;
  for (int line = 0; line < (n - rest) / kFringePerLine; ++line) {
    for (int i = 0; i < kFringePerLine; ++i, ++k) {
      text::append_fixed(out, coefs.coef[k], 12, 4);
      out += ' ';
    }
    out += text::kLineEnd;
  }
  for (; k < n; ++k) {
    text::append_fixed(out, coefs.coef[k], 12, 4);
    out += ' ';
  }
  out += text::kLineEnd;
}

void append_fringe_file(std::string &out, const df_header &header, const zfr_coefs &coefs,
                        const df_sw_info &sw_info, const wn_window &window) {
  out += kFringeMagic;
  out += text::kLineEnd;
  append_header_block(out, header, sw_info, 0, window.width, window.height);
  append_grid_title(out, header, sw_info);
  out += text::kLineEnd;
  out += "ZFR ";
  text::append_int(out, coefs.n_terms);
  out += header.sur_flag != 0 ? " SUR WVL " : " WFR WVL ";
  text::append_g(out, to_float(static_cast<double>(header.wavelength) * 1000000.0));
  out += " SSZ ";
  // The scale of the phase resolution, never halved.
  text::append_f(out, to_float(counts_per_fringe(header.phase_res) /
                               static_cast<double>(header.scale_factor)));
  out += text::kLineEnd;
  append_coefficients(out, coefs);
}

}  // namespace

}  // namespace quem::data

extern "C" int zfr_write_file(const char *path, const df_header *header, const zfr_coefs *coefs,
                              const df_sw_info *sw_info, const wn_window *window) try {
  using namespace quem::data;
  if (path == nullptr || header == nullptr || coefs == nullptr || sw_info == nullptr ||
      window == nullptr)
    return ERR_INVALID_PARAM;
  quem::SaveFile file(quem::SavePolicy::data_stream());
  if (!file.open_path(path)) return ERR_CANT_CREATE_FILE;
  if (!fringe_count_valid(coefs->n_terms)) return ERR_INVALID_PARAM;  // `file` creates nothing

  std::string text;
  append_fringe_file(text, *header, *coefs, *sw_info, *window);
  quem::text::BlockWriter writer(file.fd());
  if (!writer.write(text)) return ERR_CANT_WRITE_FILE;  // `file` removes what was written
  return file.commit() ? 0 : ERR_CANT_WRITE_FILE;
} QUEM_CATCH(ERR_NO_MEM)
