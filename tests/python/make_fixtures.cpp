// Writes the measurement data files the Python tests read, and expected.json
// describing what each holds, so the tests compare what the package read
// with what was written, not with numbers of their own:
//   quem_py_fixtures <folder>
// The files are made by the byte-level data file builder of the C tests.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/datafile_builder.h"

namespace {

using quem::test::DataFileBuilder;

// ---- a small JSON writer: texts as Latin-1 (bytes 0x80..0xFF as \u00XX) ----

std::string quote(const char *text) {
  std::string out = "\"";
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
    char buffer[8];
    if (*p == '"' || *p == '\\') {
      out += '\\';
      out += static_cast<char>(*p);
    } else if (*p < 0x20 || *p >= 0x7F) {
      std::snprintf(buffer, sizeof buffer, "\\u%04x", *p);
      out += buffer;
    } else {
      out += static_cast<char>(*p);
    }
  }
  return out + "\"";
}

std::string number(double value) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return buffer;
}

template <class T>
std::string list(const std::vector<T> &values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ",";
    out += std::to_string(values[i]);
  }
  return out + "]";
}

std::string window(const wn_window &w) {
  return list(std::vector<int>{w.x, w.y, w.width, w.height});
}

// The header fields a fixture sets (the others stay zero), as JSON members.
std::string header_json(const df_header &h) {
  std::string out = "{";
  out += "\"time_stamp\":" + std::to_string(h.time_stamp);
  out += ",\"comment\":" + quote(h.comment);
  out += ",\"scale_factor\":" + number(h.scale_factor);
  out += ",\"wavelength\":" + number(h.wavelength);
  out += ",\"phase_res\":" + std::to_string(h.phase_res);
  out += ",\"sur_flag\":" + std::to_string(h.sur_flag);
  out += ",\"pnm\":" + quote(h.pnm);
  out += ",\"onm\":" + quote(h.onm);
  out += ",\"psn\":" + quote(h.psn);
  out += ",\"err_text\":" + quote(h.err_text);
  out += ",\"sys_3_wide\":" + std::to_string(h.sys_3_wide);
  out += ",\"con_3\":" + number(h.con_3);
  out += ",\"llv_3\":" + number(h.llv_3);
  out += ",\"u16_372\":" + list(std::vector<int>{h.u16_372[0], h.u16_372[1]});
  out += ",\"u32_430\":" + list(std::vector<uint32_t>(h.u32_430, h.u32_430 + 17));
  out += ",\"raw_304\":" + list(std::vector<int>(h.raw_304, h.raw_304 + 16));
  return out + "}";
}

std::string sw_json(const df_sw_info &s) {
  return "{\"sw_type\":" + std::to_string(s.sw_type) + ",\"sw_text\":" + quote(s.sw_text) +
         ",\"sw_num1\":" + std::to_string(s.sw_num1) + ",\"sw_num2\":" + std::to_string(s.sw_num2) +
         ",\"sw_num3\":" + std::to_string(s.sw_num3) + "}";
}

struct Fixture {
  std::string name;
  DataFileBuilder builder;
  std::string json;  // its entry in expected.json
};

Fixture full_measurement() {
  df_sw_info sw{};
  sw.sw_type = 2;
  std::strcpy(sw.sw_text, "Quindelora 1.2");
  sw.sw_num1 = 1;
  sw.sw_num2 = 2;
  sw.sw_num3 = 3;
  df_header h{};
  h.time_stamp = 1700000000;
  std::strcpy(h.comment, "Small map \xE9t\xE9");  // Latin-1 text
  h.scale_factor = 0.5f;
  h.wavelength = 632.8e-9f;
  h.phase_res = 1;
  h.sur_flag = 1;
  std::strcpy(h.pnm, "part-7");
  std::strcpy(h.onm, "op");
  std::strcpy(h.psn, "S/N 12");
  std::strcpy(h.err_text, "none");
  h.sys_3_wide = 70000;
  h.con_3 = 0.75f;
  h.llv_3 = -1.25f;
  h.u16_372[0] = 11;
  h.u16_372[1] = 65535;
  for (int i = 0; i < 17; ++i) h.u32_430[i] = 0xDEADBEEFu - static_cast<uint32_t>(i);
  for (int i = 0; i < 16; ++i) h.raw_304[i] = static_cast<uint8_t>(0xF0 + i);

  // 5 x 4 cells at (3, 2): a slope reaching beyond 16 bits (the grid writer
  // halves it), and three cells without data, one of them above PM_INVALID.
  wn_window pw{3, 2, 5, 4};
  std::vector<int32_t> phase;
  for (int i = 0; i < 20; ++i) phase.push_back((i - 9) * 11111 + (i % 3));
  phase[0] = PM_INVALID;
  phase[7] = PM_INVALID;
  phase[19] = 0x7FFFFFFF;
  // Three frames of the same window.
  std::vector<uint16_t> frames;
  for (int i = 0; i < 60; ++i) frames.push_back(static_cast<uint16_t>(i * 1093 + 7));
  frames[59] = 65535;

  DataFileBuilder b(0x881B0371u);
  b.sw_info(sw).header(h).intensity(pw, 3, 9, frames).phase(pw, phase);
  std::string json = "{\"header_size\":4096,\"header\":" + header_json(h) + ",\"sw_info\":" +
                     sw_json(sw) + ",\"phase\":{\"window\":" + window(pw) +
                     ",\"cells\":" + list(phase) + "},\"intensity\":{\"window\":" + window(pw) +
                     ",\"buckets\":3,\"extra\":9,\"cells\":" + list(frames) + "}}";
  return {"full.dat", b, json};
}

// An 834-byte header, a phase map only, small values (no halving), a
// wavefront, no comment (the grid title comes from the software).
Fixture short_header() {
  df_sw_info sw{};
  sw.sw_type = 3;
  std::strcpy(sw.sw_text, "vrask 0.9");
  df_header h{};
  h.scale_factor = 1.0f;
  h.wavelength = 543.5e-9f;
  h.phase_res = 0;
  wn_window pw{0, 0, 7, 3};
  std::vector<int32_t> phase;
  for (int i = 0; i < 21; ++i) phase.push_back(i * i * 37 - 4000);
  phase[10] = PM_INVALID;
  DataFileBuilder b(0x881B036Fu);
  b.sw_info(sw).header(h).phase(pw, phase);
  std::string json = "{\"header_size\":834,\"header\":" + header_json(h) + ",\"sw_info\":" +
                     sw_json(sw) + ",\"phase\":{\"window\":" + window(pw) + ",\"cells\":" +
                     list(phase) + "},\"intensity\":null}";
  return {"short.dat", b, json};
}

// Intensity frames only: no phase section.
Fixture frames_only() {
  df_sw_info sw{};
  df_header h{};
  h.scale_factor = 0.5f;
  wn_window iw{1, 1, 4, 2};
  std::vector<uint16_t> frames = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  DataFileBuilder b(0x881B0370u);
  b.sw_info(sw).header(h).intensity(iw, 2, 0, frames);
  std::string json = "{\"header_size\":834,\"header\":" + header_json(h) + ",\"sw_info\":" +
                     sw_json(sw) + ",\"phase\":null,\"intensity\":{\"window\":" + window(iw) +
                     ",\"buckets\":2,\"extra\":0,\"cells\":" + list(frames) + "}}";
  return {"frames.dat", b, json};
}

bool write_text(const std::string &path, const std::string &text) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quem_py_fixtures folder\n");
    return 1;
  }
  const std::string folder = argv[1];
  std::vector<Fixture> fixtures = {full_measurement(), short_header(), frames_only()};
  std::string json = "{";
  bool ok = true;
  for (std::size_t i = 0; i < fixtures.size(); ++i) {
    const Fixture &f = fixtures[i];
    ok = f.builder.write(folder + "/" + f.name) && ok;
    json += (i ? ",\n" : "\n") + quote(f.name.c_str()) + ":" + f.json;
  }
  json += "\n}\n";
  ok = write_text(folder + "/expected.json", json) && ok;

  // Broken files for the error tests: cut inside the phase section, cut
  // inside the header, an unknown magic number, nothing at all.
  const DataFileBuilder &full = fixtures[0].builder;
  ok = write_text(folder + "/cut_in_phase.dat", full.truncated(full.bytes().size() - 6)) && ok;
  ok = write_text(folder + "/cut_in_header.dat", full.truncated(500)) && ok;
  DataFileBuilder wrong(0x12345678u);
  wrong.phase(wn_window{0, 0, 2, 2}, {1, 2, 3, 4});
  ok = wrong.write(folder + "/wrong_magic.dat") && ok;
  ok = write_text(folder + "/empty.dat", "") && ok;
  if (!ok) {
    std::fprintf(stderr, "quem_py_fixtures: cannot write into %s\n", folder.c_str());
    return 1;
  }
  return 0;
}
