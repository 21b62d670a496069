// Small grid and fringe files assembled line by line for the reader tests:
// each part can be replaced to make one fault, and the line end chosen; and
// the lines of a file the writers made.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/capture.h"

namespace quem::test {

struct TextFile {
  std::string magic;
  std::vector<std::string> block = {"! REQ 1 2 0.5 1.25 3"};
  std::string title = "A title";
  std::string line;    // the grid or fringe line
  std::string values;  // the text after it, line ends included
  std::string eol = "\r\n";

  std::string bytes() const {
    std::string out = magic + eol;
    for (const std::string &b : block) out += b + eol;
    out += title + eol;
    out += line + eol;
    out += values;
    return out;
  }
};

// A grid file of two cells, 5 and no data.
inline TextFile small_grid() {
  TextFile f;
  f.magic = "! QUEMGRD";
  f.line = "GRD 2 1 WFR WVL 0.6328 SSZ 65536 NDA -32768";
  f.values = "      5 -32768\r\n";
  return f;
}

// A fringe file of four coefficients.
inline TextFile small_fringe() {
  TextFile f;
  f.magic = "! QUEMZFR";
  f.line = "ZFR 4 SUR WVL 0.55 SSZ 8192";
  f.values = "      1.2500      -0.5000       0.0000    1000.0001 \r\n";
  return f;
}

// The lines of a text written with CR LF line ends, without them; a test
// fails when text follows the last CR LF.
inline std::vector<std::string> lines_of(const std::string &bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(bytes.substr(start, end - start));
  EXPECT_EQ(start, bytes.size()) << "text after the last CR LF";
  return lines;
}

// Writes bytes under the fuzz seed folder named by QUEM_WRITE_FUZZ_SEEDS
// (fuzz/corpus), so that the fixtures of the reader tests also seed the
// fuzz targets. Without the variable it does nothing.
inline void maybe_seed(const char *target, const std::string &name, const std::string &bytes) {
  const char *root = std::getenv("QUEM_WRITE_FUZZ_SEEDS");
  if (root == nullptr) return;
  std::filesystem::path dir = std::filesystem::path(root) / target;
  std::filesystem::create_directories(dir);
  write_file((dir / name).string(), bytes);
}

}  // namespace quem::test
