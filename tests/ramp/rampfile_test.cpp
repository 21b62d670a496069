// Ramp data files: byte-exact round trips, the split byte order, the
// reader's refusals, the dump and the standard file names.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "support/capture.h"
#include "quem/alloc.h"
#include "quem/errors.h"
#include "quem/ramp.h"
#include "support/ramp_builder.h"

using quem::test::CapturePrint;
using quem::test::RampFileBuilder;
using quem::test::TempDir;
namespace off = quem::test::ramp_offset;

namespace {

// A sane ramp whose every other header byte (spare and unused words too)
// holds a pattern.
RampFileBuilder patterned() {
  // Thirty samples; each builder write returns the builder, so the writes below chain.
  RampFileBuilder b(30);
  // Every header byte first gets (i * 7 + 3) & 0xFF, so byte 2 holds 17. Bytes that no field write
  // below overwrites still hold a known value, and the round trip must carry them unchanged.
  for (std::size_t i = 0; i < off::header_size; ++i) b.byte(i, static_cast<char>((i * 7 + 3) & 0xFF));
  b.be32(off::magic, 0x52414D51).be32(off::type, 0).be32(off::n_points, 30);
  b.be_real(off::sample_clk, 12.5f).be_real(off::camera_rate, 60.0f).be32(off::update_rate, 65216);
  b.be32(off::grab_skip, 1).be32(off::trig_start, 3).be32(off::trig_end, 27);
  // The fringes and wavelength fields are written little-endian while the fields above are
  // big-endian, the split order the next test checks byte by byte.
  b.le_real(off::fringes, 0.25f).le32(off::wavelen, 2);
  // Samples 5 and 6 hold the largest value and 1, so a swap of the two sample bytes would show in
  // either one.
  b.samples()[5] = 0xFFFF;
  b.samples()[6] = 0x0001;
  return b;
}

TEST(RampFile, RoundTripIsByteExact) {
  TempDir dir;
  RampFileBuilder b = patterned();
  std::string in = dir.file("in.rmp"), out = dir.file("out.rmp");
  quem::test::write_file(in, b.bytes());
  rr_ramp_hdr_t hdr;
  uint16_t *samples = nullptr;
  // A successful read allocates the sample array, which is released with u_free at the end.
  ASSERT_EQ(rr_read_ramp_file(in.c_str(), &hdr, &samples), 0);
  EXPECT_EQ(hdr.nPoints, 30);
  EXPECT_EQ(hdr.sampleClkFreq, 12.5f);
  EXPECT_EQ(hdr.fringesPerFrame, 0.25f);
  EXPECT_EQ(hdr.wavelenSelect, 2);
  EXPECT_EQ(samples[5], 0xFFFF);
  EXPECT_EQ(samples[6], 1);
  rr_ramp_hdr_t copy = hdr;
  copy.magicNumber = 0;  // the writer sets it in the file, not in the record
  rr_ramp_hdr_t before = copy;
  ASSERT_EQ(rr_write_ramp_file(out.c_str(), &copy, samples), 0);
  // The writer must leave the caller's record as it was, byte for byte.
  EXPECT_EQ(std::memcmp(&copy, &before, sizeof copy), 0);
  // The written file equals the input byte for byte, spare and unused header words included,
  // although the record's magic was zeroed.
  EXPECT_EQ(quem::test::read_file(out), b.bytes());
  u_free(samples);
}

TEST(RampFile, SplitByteOrderOnDisk) {
  TempDir dir;
  rr_ramp_hdr_t hdr{};
  hdr.nPoints = 2;
  hdr.sampleClkFreq = 1.0f;  // 0x3F800000
  hdr.cameraRate = 30;
  hdr.fringesPerFrame = 1.0f;
  hdr.unused165 = 0x01020304;
  hdr.trigEndAddr = 2;
  uint16_t s[2] = {0x1234, 0xABCD};
  std::string path = dir.file("r.rmp");
  ASSERT_EQ(rr_write_ramp_file(path.c_str(), &hdr, s), 0);
  std::string bytes = quem::test::read_file(path);
  // 328 header bytes plus two samples of two bytes each.
  ASSERT_EQ(bytes.size(), 332u);
  EXPECT_EQ(bytes.substr(0, 4), "RAMQ");
  // The sample clock at byte 36 is stored big-endian.
  EXPECT_EQ(bytes.substr(36, 4), std::string("\x3F\x80\x00\x00", 4));
  // The unused word at byte 164 is stored big-endian as well.
  EXPECT_EQ(bytes.substr(164, 4), std::string("\x01\x02\x03\x04", 4));
  // Of the fields set here, only fringesPerFrame besides the sample clock holds 1.0f, and at byte
  // 168 it is stored little-endian.
  EXPECT_EQ(bytes.substr(168, 4), std::string("\x00\x00\x80\x3F", 4));
  // The samples follow the 328-byte header, each one big-endian.
  EXPECT_EQ(bytes.substr(328), std::string("\x12\x34\xAB\xCD", 4));
}

struct BadFile {
  const char *name;
  std::string bytes;
  int code;
};

TEST(RampFile, ReaderRefusals) {
  RampFileBuilder ok(11);
  std::string good = ok.bytes();
  // Dropping the last two bytes leaves one sample fewer than the eleven the header announces.
  std::string ten = good.substr(0, good.size() - 2);
  const BadFile cases[] = {
      {"not RAMQ", "RAMX" + good.substr(4), ERR_NOT_A_RAMP_FILE},
      {"two bytes", "RA", ERR_PREMATURE_EOF},
      {"300-byte header", good.substr(0, 300), ERR_PREMATURE_EOF},
      {"10 of 11 samples", ten, ERR_CORRUPT_RAMP_FILE},
      {"huge nPoints", RampFileBuilder(11).be32(off::n_points, 0x7FFFFFFF).be32(off::trig_end, 5).bytes(),
       ERR_CORRUPT_RAMP_FILE},
      {"sample clock 0", RampFileBuilder(11).be_real(off::sample_clk, 0).bytes(), ERR_CORRUPT_RAMP_FILE},
      {"camera rate 0", RampFileBuilder(11).be_real(off::camera_rate, 0).bytes(), ERR_CORRUPT_RAMP_FILE},
      {"grabSkip -1", RampFileBuilder(11).be32(off::grab_skip, 0xFFFFFFFF).bytes(), ERR_CORRUPT_RAMP_FILE},
      {"trigger past end", RampFileBuilder(11).be32(off::trig_end, 12).bytes(), ERR_CORRUPT_RAMP_FILE},
      {"start after end", RampFileBuilder(11).be32(off::trig_start, 9).be32(off::trig_end, 8).bytes(),
       ERR_CORRUPT_RAMP_FILE},
      {"updateRate 65536", RampFileBuilder(11).be32(off::update_rate, 65536).bytes(), ERR_CORRUPT_RAMP_FILE},
  };
  TempDir dir;
  for (const BadFile &c : cases) {
    // Names the failing case in gtest's output.
    SCOPED_TRACE(c.name);
    std::string path = dir.file("bad.rmp");
    quem::test::write_file(path, c.bytes);
    CapturePrint capture;
    rr_ramp_hdr_t hdr;
    // Sentinel value: every refusal must reset nPoints to 0.
    hdr.nPoints = 99;
    // The pointer starts at a live buffer, and the test checks that each refusal hands it back as
    // null.
    auto *held = static_cast<uint16_t *>(u_malloc(8));  // freed by the reader
    uint16_t *samples = held;
    EXPECT_EQ(rr_read_ramp_file(path.c_str(), &hdr, &samples), c.code);
    EXPECT_EQ(samples, nullptr);
    EXPECT_EQ(hdr.nPoints, 0);
    // Each refusal prints a message that starts with the function's name.
    EXPECT_NE(capture.text().find("rr_read_ramp_file: "), std::string::npos);
  }
  CapturePrint capture;
  rr_ramp_hdr_t hdr;
  // A null sample pointer asks for the header only; the missing file still gives
  // ERR_CANT_OPEN_FILE.
  EXPECT_EQ(rr_read_ramp_file(dir.file("none").c_str(), &hdr, nullptr), ERR_CANT_OPEN_FILE);
  // With a null header pointer the parameter check wins over the missing file.
  EXPECT_EQ(rr_read_ramp_file(dir.file("none").c_str(), nullptr, nullptr), ERR_INVALID_PARAM);
  // Header only: the sample count is not checked against the file.
  quem::test::write_file(dir.file("h.rmp"), ten);
  // The truncated file from above reads without error here and reports the 11 points its header
  // announces.
  EXPECT_EQ(rr_read_ramp_file(dir.file("h.rmp").c_str(), &hdr, nullptr), 0);
  EXPECT_EQ(hdr.nPoints, 11);
}

TEST(RampFile, WriterFailures) {
  TempDir dir;
  CapturePrint capture;
  rr_ramp_hdr_t hdr{};
  hdr.nPoints = 1;
  uint16_t s = 7;
  // A null sample array is refused before any file is created.
  EXPECT_EQ(rr_write_ramp_file(dir.file("x").c_str(), &hdr, nullptr), ERR_INVALID_PARAM);
  EXPECT_EQ(rr_write_ramp_file(dir.file("no/such/x").c_str(), &hdr, &s), ERR_CANT_CREATE_FILE);
  // Neither failure leaves a file behind in the directory.
  EXPECT_EQ(quem::test::names_in(dir.path()).size(), 0u);
}

TEST(RampFile, Dump) {
  rr_ramp_hdr_t hdr{};
  hdr.magicNumber = RR_RAMP_MAGIC;
  hdr.sampleClkFreq = 12.5f;
  hdr.polar = 'b';
  hdr.nPoints = 12;
  hdr.wavelenSelect = 3;
  uint16_t s[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 65535};
  std::FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  rr_dump_ramp(f, &hdr, s, 0);
  std::rewind(f);
  std::string text;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  // Each header line gives the field's 1-based byte range, its name padded to a column, and its
  // value; the magic is printed as a decimal integer.
  EXPECT_NE(text.find("#   1-  4  magicNumber        = 1380011345\n"), std::string::npos);
  EXPECT_NE(text.find("#  37- 40  sampleClkFreq      = 12.5\n"), std::string::npos);
  EXPECT_NE(text.find("#  69- 72  rampTriple[0]      = 0\n"), std::string::npos);
  EXPECT_NE(text.find("#  85- 88  polar              = b\n"), std::string::npos);
  // The last field is followed by the spare range, the record size and then the samples. The
  // expected text puts sample 0 alone, samples 1 to 10 on one line and 65535 on the last.
  EXPECT_NE(text.find("# 177-180  wavelenSelect      = 3\n"
                      "# 197-328  spare             \n"
                      "# sizeof rr_ramp_hdr_t = 328\n"
                      "0  \n1  2  3  4  5  6  7  8  9  10  \n65535  \n"),
            std::string::npos);
  // The unused word at bytes 165-168 gets no dump line.
  EXPECT_EQ(text.find("165-168"), std::string::npos);
}

struct NameCase {
  int type, mux, grabSkip;
  float scanLen, slope, rate, mag;
  int buckets;
  const char *name;
};

TEST(RampFile, StandardNames) {
  // Scan length and slope are truncated, so 10.2 gives 10 and 81.9 gives 81. The c number is the
  // camera rate divided by grabSkip + 1: 50 / 2 = 25 and 100 / 3 = 33. A magnification adds m50,
  // and after the dot comes a letter and then pztID.
  const NameCase cases[] = {
      {0, 0, 1, 10.2f, 81.9f, 50, 0, 0, "d10s81c25.b12345"},
      {17, 0, 0, 20.5f, 40, 30, 50.0f, 0, "d20s40c30m50.b12345"},
      {3, 1, 0, 0, 0, 60, 0, 8, "p8c60.q12345"},
      {15, 0, 2, 0, 0, 100, 0, 5, "p5c33.p12345"},
  };
  for (const NameCase &c : cases) {
    rr_ramp_hdr_t h{};
    h.rampType = c.type;
    h.rampMux = c.mux;
    h.grabSkip = c.grabSkip;
    h.scanLen = c.scanLen;
    h.rampSlope = c.slope;
    h.cameraRate = c.rate;
    h.objMag = c.mag;
    h.nBuckets = c.buckets;
    h.polar = 'b';
    h.pztID = 12345;
    const char *name = nullptr;
    EXPECT_EQ(rr_get_std_ramp_filename(&h, &name), 0);
    EXPECT_STREQ(name, c.name);
  }
  rr_ramp_hdr_t h{};
  h.cameraRate = 50;
  h.rampType = 16;
  const char *name = nullptr;
  {
    CapturePrint capture;
    // Type 16 has no naming scheme: the name comes back empty and the printed message has no
    // newline.
    EXPECT_EQ(rr_get_std_ramp_filename(&h, &name), ERR_INVALID_PARAM);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(capture.text(), "rr_get_std_ramp_filename: unsupported ramp type 16");
  }
  CapturePrint capture;
  h.rampType = 0;
  // A negative grabSkip, a scan length too large for the name and a camera rate too large for it
  // are each refused with an empty name.
  h.grabSkip = -1;
  EXPECT_EQ(rr_get_std_ramp_filename(&h, &name), ERR_INVALID_PARAM);
  EXPECT_STREQ(name, "");
  h.grabSkip = 0;
  h.scanLen = 1e30f;
  EXPECT_EQ(rr_get_std_ramp_filename(&h, &name), ERR_INVALID_PARAM);
  EXPECT_STREQ(name, "");
  h.scanLen = 1;
  h.cameraRate = 3e38f;
  EXPECT_EQ(rr_get_std_ramp_filename(&h, &name), ERR_INVALID_PARAM);
}

}  // namespace
