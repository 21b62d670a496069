// The data file reader, driven by files from the byte-level builder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/fail_alloc.h"
#include "quem/datafile.h"
#include "quem/errors.h"
#include "support/capture.h"
#include "support/datafile_builder.h"

using quem::test::DataFileBuilder;
using quem::test::DfKind;
using quem::test::FailingAllocator;
namespace off = quem::test::df_offset;

namespace {

// Three consecutive magic numbers. The first test shows that kV1 and kV2 pick an 834-byte header
// and kV3 a 4096-byte one, and TruncationAndUnknownMagic shows that the next value up, 0x881B0372,
// is refused.
constexpr uint32_t kV1 = 0x881B036Fu, kV2 = 0x881B0370u, kV3 = 0x881B0371u;

// Each int is narrowed to int16_t, so a value beyond that range would wrap. failure_table writes
// its out-of-range sizes straight into the header with put16 instead of passing them through here.
wn_window win(int x, int y, int w, int h) {
  return {static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(w),
          static_cast<int16_t>(h)};
}

// Everything one read gives back; the matrices are freed at the end.
struct Read {
  // Starts at -1, not 0, so a Read that was never passed to read_bytes never looks like a success.
  int rc = -1;
  df_sw_info sw{};
  df_header h{};
  intens_matrix in{};
  phase_matrix ph{};
  // Both matrices are freed whatever the outcome, so a test that stops early on an ASSERT still
  // releases what the reader or the test allocated.
  ~Read() {
    intens_matrix_free(&in);
    phase_matrix_free(&ph);
  }
};

// Reads a file image through a memory stream (an empty pipe for no bytes).
int read_bytes(const std::string &bytes, Read &r, bool with_intens = true, bool with_phase = true) {
  // fmemopen needs a writable buffer and bytes is const, so it works on a copy. The copy lives
  // until after fclose below.
  std::string copy = bytes;
  std::FILE *f = nullptr;
  // An empty image is given as a pipe whose write end is closed at once, so the reader's first
  // read sees end of file.
  if (bytes.empty()) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    close(fds[1]);
    f = fdopen(fds[0], "rb");
  } else {
    f = fmemopen(copy.data(), copy.size(), "rb");
  }
  // EXPECT is used here rather than ASSERT because gtest's ASSERT macros cannot be used in a
  // function that returns a value.
  EXPECT_NE(f, nullptr);
  // A null matrix pointer means that section is not wanted.
  // FramesAreSkippedWithoutAnIntensityMatrix relies on this to make the reader skip the intensity
  // frames.
  r.rc = df_read_stream(f, &r.sw, &r.h, with_intens ? &r.in : nullptr,
                        with_phase ? &r.ph : nullptr);
  std::fclose(f);
  return r.rc;
}

// ---- header sizes, magic numbers, truncation ---------------------------------------

TEST(DataFileHeader, EachMagicPicksItsHeaderSize) {
  struct Case {
    uint32_t magic;
    size_t size;
  } cases[] = {{kV1, 834}, {kV2, 834}, {kV3, 4096}};
  // Each magic is given a 2x1 phase section. The 8 bytes past the header match its two 4-byte
  // cells, since no intensity frames are added.
  for (const auto &c : cases) {
    DataFileBuilder b(c.magic);
    b.phase(win(1, 2, 2, 1), {11, -22});
    ASSERT_EQ(b.bytes().size(), c.size + 8);
    Read r;
    ASSERT_EQ(read_bytes(b.bytes(), r), 0) << std::hex << c.magic;
    ASSERT_NE(r.ph.matrix, nullptr);
    EXPECT_EQ(r.ph.matrix[0], 11);
    EXPECT_EQ(r.ph.matrix[1], -22);
    // One byte short of the header.
    Read shortened;
    // Cutting the image one byte before the end of its header must give a premature end of file,
    // whichever header size the magic chose.
    EXPECT_EQ(read_bytes(b.truncated(c.size - 1), shortened), ERR_PREMATURE_EOF);
  }
}

// Cutting a kV2 image at 834 bytes still reads as a complete file, while a kV3 image cut at 834
// fails because its header is 4096 bytes. The byte-reversed kV1 is refused, so the magic is taken
// big-endian. A header of zeros is "not a data file" rather than a short read.
TEST(DataFileHeader, TruncationAndUnknownMagic) {
  struct Case {
    const char *name;
    std::string bytes;
    int rc;
  } cases[] = {
      {"empty", "", ERR_PREMATURE_EOF},
      {"3 bytes", DataFileBuilder(kV1).truncated(3), ERR_PREMATURE_EOF},
      {"833 of 834", DataFileBuilder(kV2).truncated(833), ERR_PREMATURE_EOF},
      {"834 of 834", DataFileBuilder(kV2).truncated(834), 0},
      {"834 of 4096", DataFileBuilder(kV3).truncated(834), ERR_PREMATURE_EOF},
      {"4095 of 4096", DataFileBuilder(kV3).truncated(4095), ERR_PREMATURE_EOF},
      {"4096 of 4096", DataFileBuilder(kV3).truncated(4096), 0},
      {"next magic", DataFileBuilder(0x881B0372u).bytes(), ERR_NOT_A_DATA_FILE},
      {"little-endian magic", DataFileBuilder(0x6F031B88u).bytes(), ERR_NOT_A_DATA_FILE},
      {"zero magic", std::string(4096, '\0'), ERR_NOT_A_DATA_FILE},
  };
  for (const auto &c : cases) {
    Read r;
    EXPECT_EQ(read_bytes(c.bytes, r), c.rc) << c.name;
  }
}

// ---- every field in its place --------------------------------------------------------

// Distinct values by file offset; a byte swap or a slip by two bytes changes them.
uint16_t v16(size_t o) { return static_cast<uint16_t>(0x0100 + o * 7); }
// A high base plus 13 per byte of offset, so every 4-byte field gets its own value. For example,
// offset 76 gives 0x01020000 + 988 = 0x010203DC.
uint32_t v32(size_t o) { return 0x01020000u + static_cast<uint32_t>(o) * 13u; }
// The offset plus a quarter is exact in a float for any offset below 2^22, so the float fields can
// be compared with EXPECT_EQ.
float vf(size_t o) { return static_cast<float>(o) + 0.25f; }
// Each byte depends on both the run's start offset and the index inside it. For example, offset 10
// and index 2 give 30 + 10 + 1 = 41.
uint8_t vbyte(size_t o, size_t i) { return static_cast<uint8_t>((o * 3 + i * 5 + 1) & 0xFF); }
// Each text starts with "T" and its offset, so no two fields share a text. It is cut to size - 1
// characters, which leaves the last byte of the field for the terminator. For example, size 12 at
// offset 246 gives "T246abcdefg".
std::string vtext(size_t o, size_t size) {
  std::string t = "T" + std::to_string(o) + "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                            "abcdefghijklmnopqrstuvwxyz";
  t.resize(size - 1);  // terminated inside its size
  return t;
}

// A 4096-byte header with every field of the record set to its distinct value.
DataFileBuilder distinct_header(uint32_t magic = kV3) {
  // Each element of an array field takes the value of its own file offset, at = offset + i *
  // width. RAW bytes use the run's start offset plus the index, through vbyte. Text fields are
  // skipped in the inner loop and written once, after it, with the whole field size.
  DataFileBuilder b(magic);
  for (const auto &f : quem::test::df_header_fields()) {
    for (size_t i = 0; i < f.count; ++i) {
      size_t at = f.offset + i * f.width();
      switch (f.kind) {
        case DfKind::I16: case DfKind::U16: b.put16(at, v16(at)); break;
        case DfKind::I32: case DfKind::U32: b.put32(at, v32(at)); break;
        // LE32 fields are written little-endian. Sys3WideIsLittleEndian checks the reader's side
        // of this.
        case DfKind::LE32: b.put_le32(at, v32(at)); break;
        case DfKind::F32: b.put_float(at, vf(at)); break;
        case DfKind::RAW: b.put_bytes(at, std::string(1, static_cast<char>(vbyte(f.offset, i)))); break;
        case DfKind::TEXT: break;
      }
    }
    if (f.kind == DfKind::TEXT) b.put_text(f.offset, f.count, vtext(f.offset, f.count));
  }
  // The software-info fields get fixed values, which the next test reads back from r.sw.
  b.put16(off::sw_type, 3).put_text(off::sw_text, 30, "writer 1.2").put16(off::sw_num1, 0x0102);
  b.put16(off::sw_num2, 0x0304).put16(off::sw_num3, 0x0506);
  return b;
}

// Each field of the record must hold the value distinct_header placed at its file offset. An array
// element sits at start + index * width, so u16_372[1] is at 372 + 2 = 374 and u32_430[16] is at
// 430 + 64 = 494.
TEST(DataFileHeader, EveryInterpretedFieldComesBackInItsRecordField) {
  Read r;
  ASSERT_EQ(read_bytes(distinct_header().bytes(), r), 0);
  const df_header &h = r.h;
  EXPECT_EQ(r.sw.sw_type, 3);
  EXPECT_STREQ(r.sw.sw_text, "writer 1.2");
  EXPECT_EQ(r.sw.sw_num1, 0x0102);
  EXPECT_EQ(r.sw.sw_num2, 0x0304);
  EXPECT_EQ(r.sw.sw_num3, 0x0506);

  // The signed fields are compared with the unsigned distinct value reinterpreted at their own
  // width. The int64_t members hold both sides without narrowing.
  auto i16 = [](size_t o) { return static_cast<int16_t>(v16(o)); };
  auto i32 = [](size_t o) { return static_cast<int32_t>(v32(o)); };
  struct {
    const char *name;
    int64_t got, want;
  } ints[] = {
      {"time_stamp", h.time_stamp, i32(76)}, {"src_1", h.src_1, i16(162)},
      {"acq", h.acq, i16(188)},            {"iac", h.iac, i16(190)},
      {"rmp_1", h.rmp_1, i16(192)},        {"rmp_2", h.rmp_2, i16(194)},
      {"rmp_3", h.rmp_3, i16(196)},        {"llv_1", h.llv_1, i16(202)},
      {"mod_1", h.mod_1, i32(210)},        {"mod_2", h.mod_2, i32(214)},
      {"phase_res", h.phase_res, i16(218)}, {"con_1", h.con_1, i32(220)},
      {"con_2", h.con_2, i16(224)},        {"con_4", h.con_4, i16(230)},
      {"sgn", h.sgn, i16(232)},            {"req_1", h.req_1, i16(234)},
      {"req_2", h.req_2, i16(236)},        {"sys_1", h.sys_1, i16(238)},
      {"sys_2", h.sys_2, i16(240)},        {"sys_3", h.sys_3, i16(242)},
      {"sys_4", h.sys_4, i16(244)},        {"sur_flag", h.sur_flag, i16(298)},
      {"pac", h.pac, i16(300)},            {"err_num", h.err_num, i16(302)},
      {"mag_4", h.mag_4, i16(364)},        {"sys_3_wide", h.sys_3_wide, i32(798)},
      {"u16_366", h.u16_366, v16(366)},    {"u32_368", h.u32_368, v32(368)},
      {"u16_372[1]", h.u16_372[1], v16(374)}, {"u32_376[1]", h.u32_376[1], v32(380)},
      {"u16_384", h.u16_384, v16(384)},    {"u32_386[2]", h.u32_386[2], v32(394)},
      {"u16_406", h.u16_406, v16(406)},    {"u16_428", h.u16_428, v16(428)},
      {"u32_430[0]", h.u32_430[0], v32(430)}, {"u32_430[16]", h.u32_430[16], v32(494)},
      {"u16_734", h.u16_734, v16(734)},    {"u16_816", h.u16_816, v16(816)},
      {"u16_834[0]", h.u16_834[0], v16(834)}, {"u16_838[1]", h.u16_838[1], v16(840)},
      {"u32_842[6]", h.u32_842[6], v32(866)}, {"u16_900[1]", h.u16_900[1], v16(902)},
      {"u32_934", h.u32_934, v32(934)},    {"u32_998[9]", h.u32_998[9], v32(1034)},
      {"u32_1126[22]", h.u32_1126[22], v32(1214)}, {"u32_1250[0]", h.u32_1250[0], v32(1250)},
      {"u16_1264", h.u16_1264, v16(1264)}, {"u32_1266[13]", h.u32_1266[13], v32(1318)},
      {"u16_1324", h.u16_1324, v16(1324)}, {"u32_1326[0]", h.u32_1326[0], v32(1326)},
      {"u16_1384", h.u16_1384, v16(1384)}, {"u32_1386[13]", h.u32_1386[13], v32(1438)},
      {"u32_1446[1]", h.u32_1446[1], v32(1450)},
      {"format_marker", h.format_marker, 3},
  };
  for (const auto &c : ints) EXPECT_EQ(c.got, c.want) << c.name;

  struct {
    const char *name;
    float got, want;
  } floats[] = {
      {"scale_factor", h.scale_factor, vf(164)}, {"wavelength", h.wavelength, vf(168)},
      {"req_3", h.req_3, vf(172)},   {"req_4", h.req_4, vf(176)},
      {"mag_1", h.mag_1, vf(180)},   {"req_5", h.req_5, vf(184)},
      {"mag_2", h.mag_2, vf(198)},   {"llv_2", h.llv_2, vf(204)},
      {"con_3", h.con_3, vf(226)},   {"mag_3", h.mag_3, vf(360)},
      {"llv_3", h.llv_3, vf(498)},
  };
  for (const auto &c : floats) EXPECT_EQ(c.got, c.want) << c.name;

  struct {
    const char *name;
    const char *got;
    std::string want;
  } texts[] = {
      {"comment", h.comment, vtext(80, 82)}, {"onm", h.onm, vtext(246, 12)},
      {"pnm", h.pnm, vtext(258, 40)},        {"psn", h.psn, vtext(320, 40)},
      {"err_text", h.err_text, vtext(534, 28)},
  };
  // Comparing them as C strings also shows that each text ends inside its field.
  for (const auto &c : texts) EXPECT_EQ(std::string(c.got), c.want) << c.name;
}

// RAW runs are compared byte for byte at their offset in the record, which is not their offset in
// the file. Unsigned fields are read through memcpy in host order, so a match with v16 or v32
// shows the reader converted them from the file's byte order.
TEST(DataFileHeader, EveryUninterpretedRunComesBackUnchanged) {
  Read r;
  ASSERT_EQ(read_bytes(distinct_header().bytes(), r), 0);
  const auto *record = reinterpret_cast<const unsigned char *>(&r.h);
  int runs = 0;
  for (const auto &f : quem::test::df_header_fields()) {
    if (f.kind == DfKind::RAW) {
      ++runs;
      for (size_t i = 0; i < f.count; ++i)
        ASSERT_EQ(record[f.record_offset + i], vbyte(f.offset, i)) << f.name << "[" << i << "]";
    } else if (f.kind == DfKind::U16 || f.kind == DfKind::U32) {
      for (size_t i = 0; i < f.count; ++i) {
        size_t at = f.offset + i * f.width();
        uint32_t got = 0;
        if (f.width() == 2) {
          uint16_t g;
          std::memcpy(&g, record + f.record_offset + i * 2, 2);
          got = g;
          ASSERT_EQ(got, v16(at)) << f.name << "[" << i << "]";
        } else {
          std::memcpy(&got, record + f.record_offset + i * 4, 4);
          ASSERT_EQ(got, v32(at)) << f.name << "[" << i << "]";
        }
      }
    }
  }
  // The number of RAW runs in the field table is pinned here, so a run added to or dropped from
  // the table shows up.
  EXPECT_EQ(runs, 19);
}

// The builder encodes the first read's records. Reading that image back must give records
// identical byte for byte, padding included.
TEST(DataFileHeader, BuilderEncodesRecordsThatReadBackTheSame) {
  Read first;
  ASSERT_EQ(read_bytes(distinct_header().bytes(), first), 0);
  DataFileBuilder again(kV3);
  again.sw_info(first.sw).header(first.h);
  Read second;
  ASSERT_EQ(read_bytes(again.bytes(), second), 0);
  EXPECT_EQ(std::memcmp(&first.h, &second.h, sizeof first.h), 0);
  EXPECT_EQ(std::memcmp(&first.sw, &second.sw, sizeof first.sw), 0);
}

// The first field past the 834-byte header, u16_834, and everything after it must come back zero.
// The last field inside the short header still holds the fill, 0xABAB. The short header gets
// format_marker 0, where the long one gets 3.
TEST(DataFileHeader, ShortHeaderReadsZeroBeyondByte833) {
  for (uint32_t magic : {kV1, kV2}) {
    DataFileBuilder b(magic);
    b.fill_header(0xAB);  // the builder emits only 834 bytes of it
    b.intensity_bytes(0).phase_bytes(0);
    Read r;
    ASSERT_EQ(read_bytes(b.bytes(), r), 0);
    const auto *record = reinterpret_cast<const unsigned char *>(&r.h);
    // offsetof gives the record offset of the first field beyond the short header.
    const size_t first_beyond = offsetof(df_header, u16_834);
    for (size_t i = first_beyond; i < sizeof r.h; ++i) ASSERT_EQ(record[i], 0) << i;
    EXPECT_EQ(r.h.format_marker, 0);
    EXPECT_EQ(r.h.u16_816, 0xABAB);
    // Both byte counts 0: empty matrices with zero windows.
    EXPECT_EQ(r.in.matrix, nullptr);
    EXPECT_EQ(r.in.window.width, 0);
    EXPECT_EQ(r.ph.matrix, nullptr);
    EXPECT_EQ(r.ph.window.height, 0);
  }
}

TEST(DataFileHeader, FormatMarkerIsThreeForTheLongHeader) {
  DataFileBuilder b(kV3);
  // A 7 stored at file offset 898 is not what the reader returns: it still reports 3 for a kV3
  // header.
  b.put16(898, 7);
  Read r;
  ASSERT_EQ(read_bytes(b.bytes(), r), 0);
  EXPECT_EQ(r.h.format_marker, 3);
}

TEST(DataFileHeader, Sys3WideIsLittleEndian) {
  DataFileBuilder b(kV3);
  // The bytes 78 56 34 12 must read as 0x12345678, so this one field is taken little-endian.
  b.put_bytes(798, std::string("\x78\x56\x34\x12", 4));
  Read r;
  ASSERT_EQ(read_bytes(b.bytes(), r), 0);
  EXPECT_EQ(r.h.sys_3_wide, 0x12345678);
}

// Every text field is filled with 'A' to its full size, with no terminator. The reader keeps size
// - 1 characters, so the 30-byte sw_text comes back as 29.
TEST(DataFileHeader, TextFieldsAreTerminatedInsideTheirSize) {
  DataFileBuilder b(kV3);
  struct {
    size_t offset, size;
  } texts[] = {{12, 30}, {80, 82}, {246, 12}, {258, 40}, {320, 40}, {534, 28}};
  for (const auto &t : texts) b.put_bytes(t.offset, std::string(t.size, 'A'));
  Read r;
  ASSERT_EQ(read_bytes(b.bytes(), r), 0);
  EXPECT_EQ(std::string(r.sw.sw_text), std::string(29, 'A'));
  EXPECT_EQ(std::string(r.h.comment), std::string(81, 'A'));
  EXPECT_EQ(std::string(r.h.onm), std::string(11, 'A'));
  EXPECT_EQ(std::string(r.h.pnm), std::string(39, 'A'));
  EXPECT_EQ(std::string(r.h.psn), std::string(39, 'A'));
  EXPECT_EQ(std::string(r.h.err_text), std::string(27, 'A'));
}

// The two documented operations applied to the raw image must give the reader's record. That
// record starts at image offset 80, which is why the copy below skips the first 80 bytes.
TEST(DataFileHeader, ExpandAndSwapGiveTheReadersRecord) {
  DataFileBuilder b = distinct_header();
  b.put16(898, 3);  // the reader sets 3; the documented operations keep it raw
  Read r;
  ASSERT_EQ(read_bytes(b.bytes(), r), 0);
  std::vector<unsigned char> image(DF_HEADER_IMAGE_SIZE, 0);
  std::memcpy(image.data(), b.image().data(), 4096);
  ASSERT_EQ(df_expand_header(image.data(), DF_MAGIC_V3), 0);
  df_swap_header(image.data());
  int32_t magic;
  std::memcpy(&magic, image.data(), 4);
  EXPECT_EQ(magic, DF_MAGIC_V3);
  // format_marker is not converted by df_swap_header: compare it raw.
  df_header h{};
  std::memcpy(&h, image.data() + 80, DF_HEADER_IMAGE_SIZE - 80);
  // The 3 written big-endian at 898 reads as 0x0300 in host order on a little-endian machine. Only
  // after setting it to 3 does the record match the reader's.
  EXPECT_EQ(h.format_marker, static_cast<int16_t>(0x0300));
  h.format_marker = 3;
  EXPECT_EQ(std::memcmp(&h, &r.h, sizeof h), 0);

  // With an unknown magic, the image must be left as it was, which the first byte checks.
  std::vector<unsigned char> untouched(DF_HEADER_IMAGE_SIZE, 0x5A);
  EXPECT_EQ(df_expand_header(untouched.data(), 0x12345678), ERR_NOT_A_DATA_FILE);
  EXPECT_EQ(untouched[0], 0x5A);
}

// The packed bytes run 1 to 251, so none of them is zero and the inserted zero pairs stand out.
// Two zero bytes open before each of the nine source offsets, giving 834 + 9 * 2 = 852 bytes. For
// example, source bytes 0 to 5 land at 0 to 5, positions 6 and 7 are zero, and source byte 6 lands
// at 8.
TEST(DataFileHeader, ExpandOpensTheShortHeaderAtTheNineOffsets) {
  std::vector<unsigned char> image(DF_HEADER_IMAGE_SIZE, 0);
  for (size_t i = 0; i < 834; ++i) image[i] = static_cast<unsigned char>(i % 251 + 1);
  const std::vector<unsigned char> packed(image.begin(), image.begin() + 834);
  ASSERT_EQ(df_expand_header(image.data(), DF_MAGIC_V1), 0);
  const size_t insertions[] = {6, 60, 198, 204, 210, 220, 226, 360, 386};
  size_t src = 0, dst = 0;
  for (size_t o : insertions) {
    for (; src < o; ++src, ++dst) ASSERT_EQ(image[dst], packed[src]) << src;
    ASSERT_EQ(image[dst++], 0);
    ASSERT_EQ(image[dst++], 0);
  }
  for (; src < 834; ++src, ++dst) ASSERT_EQ(image[dst], packed[src]) << src;
  EXPECT_EQ(dst, 852u);
}

// ---- sections ----------------------------------------------------------------------------

TEST(DataFileSections, IntensityAndPhaseAreRead) {
  // Two buckets over a 2x2 window make 8 cells, and size counts all of them. The value 0xFFFF must
  // come back unchanged.
  DataFileBuilder b(kV3);
  b.intensity(win(3, 4, 2, 2), 2, -9, {1, 2, 3, 0xFFFF, 5, 6, 7, 8});
  b.phase(win(5, 6, 3, 1), {-1, PM_INVALID, 0x7FFFFFFF});
  Read r;
  ASSERT_EQ(read_bytes(b.bytes(), r), 0);
  EXPECT_EQ(r.in.window.x, 3);
  EXPECT_EQ(r.in.window.y, 4);
  EXPECT_EQ(r.in.n_buckets, 2);
  EXPECT_EQ(r.in.extra, -9);
  EXPECT_EQ(r.in.size, 8);
  EXPECT_EQ(std::vector<uint16_t>(r.in.matrix, r.in.matrix + 8),
            (std::vector<uint16_t>{1, 2, 3, 0xFFFF, 5, 6, 7, 8}));
  EXPECT_EQ(r.ph.window.x, 5);
  EXPECT_EQ(r.ph.window.width, 3);
  // Cells without data come back unchanged.
  EXPECT_EQ(std::vector<int32_t>(r.ph.matrix, r.ph.matrix + 3),
            (std::vector<int32_t>{-1, PM_INVALID, 0x7FFFFFFF}));
}

// 3x3 cells times 4 buckets make 36 values, 72 bytes, which the reader must step over to reach the
// phase cells when no intensity matrix is given.
TEST(DataFileSections, FramesAreSkippedWithoutAnIntensityMatrix) {
  DataFileBuilder b(kV1);
  b.intensity(win(0, 0, 3, 3), 4, 0, std::vector<uint16_t>(36, 0x1234));
  b.phase(win(0, 0, 2, 1), {77, 88});
  Read r;
  ASSERT_EQ(read_bytes(b.bytes(), r, false, true), 0);
  EXPECT_EQ(r.ph.matrix[0], 77);
  EXPECT_EQ(r.ph.matrix[1], 88);
}

// Seven bytes for a 2x2 window of one bucket are below the limit of twice the cells (8), so they
// are accepted. The odd byte must be skipped on both paths to land on the phase section.
TEST(DataFileSections, OddIntensityByteCountSkipsTheLeftoverByteEitherWay) {
  // 3 cells and one odd byte, then the phase section.
  std::string frames("\x00\x01\x00\x02\x00\x03\xEE", 7);
  DataFileBuilder b(kV3);
  b.intensity(win(0, 0, 2, 2), 1, 0, {});
  b.intensity_raw(frames);
  b.phase(win(0, 0, 1, 1), {0x01020304});
  for (bool with_intens : {true, false}) {
    Read r;
    ASSERT_EQ(read_bytes(b.bytes(), r, with_intens, true), 0) << with_intens;
    EXPECT_EQ(r.ph.matrix[0], 0x01020304) << with_intens;
    if (with_intens) {
      EXPECT_EQ(r.in.matrix[2], 3);
      // Cell 3 must come back zero because the section ends before it.
      EXPECT_EQ(r.in.matrix[3], 0);  // not in the file
    }
  }
}

// A pipe cannot seek, so skipping the frames must be done by reading. The writer runs on its own
// thread and closes its end when done, which gives the reader its end of file.
TEST(DataFileSections, WorksOnAStreamThatCannotSeek) {
  DataFileBuilder b(kV2);
  b.intensity(win(0, 0, 2, 1), 1, 0, {9, 10});
  b.phase(win(0, 0, 2, 1), {5, 6});
  const std::string bytes = b.bytes();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::thread writer([&] {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(fds[1], bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fds[1]);
  });
  std::FILE *f = fdopen(fds[0], "rb");
  ASSERT_NE(f, nullptr);
  Read r;
  // Without the intensity matrix the frames must be skipped by reading.
  r.rc = df_read_stream(f, &r.sw, &r.h, nullptr, &r.ph);
  writer.join();
  std::fclose(f);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.ph.matrix[0], 5);
  EXPECT_EQ(r.ph.matrix[1], 6);
}

// ---- failures ----------------------------------------------------------------------------

struct FailCase {
  const char *name;
  DataFileBuilder file;
  int rc;
  bool with_intens = true;
};

// base is a valid file with 2x2 intensity and phase sections, and each case changes one thing
// about it. For example, buckets 3 over 32767 x 32767 cells make 3,221,028,867, more than
// INT32_MAX.
std::vector<FailCase> failure_table() {
  std::vector<FailCase> t;
  auto base = [] {
    DataFileBuilder b(kV3);
    b.intensity(win(0, 0, 2, 2), 1, 0, {1, 2, 3, 4});
    b.phase(win(0, 0, 2, 2), {1, 2, 3, 4});
    return b;
  };
  t.push_back({"phase width 0", base().put16(off::phase_width, 0), ERR_PARAM_OUT_OF_RANGE});
  t.push_back({"phase width 0x8000", base().put16(off::phase_width, 0x8000), ERR_DATASET_DIM_TOO_LARGE});
  t.push_back({"intensity height 40000", base().put16(off::intens_height, 40000), ERR_DATASET_DIM_TOO_LARGE});
  t.push_back({"intensity buckets 0x8001", base().put16(off::intens_buckets, 0x8001), ERR_DATASET_DIM_TOO_LARGE});
  t.push_back({"buckets x width x height beyond 32 bits",
               base().put16(off::intens_buckets, 3).put16(off::intens_width, 32767).put16(off::intens_height, 32767),
               ERR_DATASET_DIM_TOO_LARGE});
  t.push_back({"zero buckets with frames", base().put16(off::intens_buckets, 0), ERR_PARAM_OUT_OF_RANGE});
  // Ten bytes for 4 cells are more than twice the cell count (8). Compare the 7 bytes accepted in
  // OddIntensityByteCountSkipsTheLeftoverByteEitherWay.
  t.push_back({"intensity bytes above twice the cells", base().intensity_bytes(10), ERR_CORRUPT_DATA_FILE});
  // The phase window is 2x2, so it needs 16 bytes, but only 15 follow.
  t.push_back({"phase section short", DataFileBuilder(base()).phase_raw(std::string(15, '\x01')).put16(off::phase_width, 2),
               ERR_CORRUPT_DATA_FILE});
  // Frames cut short at the end of the file (no phase section follows).
  auto short_frames = [] {
    // Eight bytes of frames are declared, but only 5 are present before the file ends.
    DataFileBuilder b(kV3);
    b.intensity(win(0, 0, 2, 2), 1, 0, {});
    b.intensity_raw(std::string(5, '\x01')).intensity_bytes(8);
    return b;
  };
  t.push_back({"intensity section short", short_frames(), ERR_CORRUPT_DATA_FILE});
  t.push_back({"skipped frames short", short_frames(), ERR_CORRUPT_DATA_FILE, false});
  return t;
}

// Before each read, both matrices are given blocks. Whatever the error, the phase matrix must come
// back empty, and so must the intensity matrix when it was passed. When it was not passed, its
// block is the test's to free.
TEST(DataFileFailures, EachErrorFreesTheMatricesItWasGiven) {
  for (auto &c : failure_table()) {
    Read r;
    // Matrices holding blocks: the reader must give them back.
    r.in.window = win(0, 0, 3, 3);
    r.in.n_buckets = 1;
    ASSERT_EQ(intens_matrix_alloc(&r.in), 0);
    r.ph.window = win(0, 0, 3, 3);
    ASSERT_EQ(phase_matrix_alloc(&r.ph), 0);
    EXPECT_EQ(read_bytes(c.file.bytes(), r, c.with_intens, true), c.rc) << c.name;
    EXPECT_EQ(r.ph.matrix, nullptr) << c.name;
    EXPECT_EQ(r.ph.size, 0) << c.name;
    if (c.with_intens) {
      EXPECT_EQ(r.in.matrix, nullptr) << c.name;
    } else {
      intens_matrix_free(&r.in);
    }
  }
}

// The counting allocator must see no call at all, so the byte count is refused before any matrix
// is allocated.
TEST(DataFileFailures, TooManyIntensityBytesAreRefusedBeforeAllocating) {
  DataFileBuilder b(kV3);
  b.intensity(win(0, 0, 2, 2), 1, 0, {1, 2, 3, 4, 5});  // 10 bytes for 4 cells
  FailingAllocator counting;
  Read r;
  EXPECT_EQ(read_bytes(b.bytes(), r), ERR_CORRUPT_DATA_FILE);
  EXPECT_EQ(FailingAllocator::calls(), 0);
}

// The first and then the second allocation of the read fail. Either way, the reader must leave
// both matrices without a block.
TEST(DataFileFailures, OutOfMemoryForEitherMatrix) {
  DataFileBuilder b(kV3);
  b.intensity(win(0, 0, 2, 2), 1, 0, {1, 2, 3, 4});
  b.phase(win(0, 0, 2, 2), {1, 2, 3, 4});
  for (int fail_at : {1, 2}) {
    FailingAllocator failing(fail_at);
    Read r;
    EXPECT_EQ(read_bytes(b.bytes(), r), ERR_NO_MEM) << fail_at;
    EXPECT_EQ(r.in.matrix, nullptr);
    EXPECT_EQ(r.ph.matrix, nullptr);
  }
}

// The 8x8 block is allocated before counting starts. Exactly one free during the read shows that
// the old block was released before the 1x1 section was read in.
TEST(DataFileSections, AMatrixHoldingABlockIsFreedBeforeItIsRefilled) {
  DataFileBuilder b(kV3);
  b.phase(win(0, 0, 1, 1), {4});
  Read r;
  r.ph.window = win(0, 0, 8, 8);
  ASSERT_EQ(phase_matrix_alloc(&r.ph), 0);
  FailingAllocator counting;
  ASSERT_EQ(read_bytes(b.bytes(), r, false, true), 0);
  EXPECT_EQ(FailingAllocator::frees(), 1);
  EXPECT_EQ(r.ph.size, 1);
  EXPECT_EQ(r.ph.matrix[0], 4);
}

// ---- df_read_file and paths ------------------------------------------------------------------

TEST(DataFileRead, OpenFailuresLeaveTheMatricesAlone) {
  // A missing file, an empty path, a null path and a wide path that ends at once all fail to open.
  // The preallocated block pointer must still be there afterwards, so an open failure does not
  // free the caller's matrix.
  quem::test::TempDir dir;
  Read r;
  r.ph.window = win(0, 0, 2, 2);
  ASSERT_EQ(phase_matrix_alloc(&r.ph), 0);
  int32_t *block = r.ph.matrix;
  EXPECT_EQ(df_read_file(dir.file("missing.dat").c_str(), &r.sw, &r.h, nullptr, &r.ph),
            ERR_CANT_OPEN_FILE);
  EXPECT_EQ(df_read_file("", &r.sw, &r.h, nullptr, &r.ph), ERR_CANT_OPEN_FILE);
  EXPECT_EQ(df_read_file(nullptr, &r.sw, &r.h, nullptr, &r.ph), ERR_CANT_OPEN_FILE);
  // A wide path whose text ends after the mark, and a mark with a lone byte.
  EXPECT_EQ(df_read_file("\xFF\xFE\0\0", &r.sw, &r.h, nullptr, &r.ph), ERR_CANT_OPEN_FILE);
  EXPECT_EQ(r.ph.matrix, block);
}

// The path starts with FF FE for little-endian units or FE FF for big-endian ones, and ends with a
// zero unit. For example, '/' becomes 2F 00 in little-endian order.
std::string wide_path(const std::u16string &units, bool little) {
  std::string out = little ? std::string("\xFF\xFE") : std::string("\xFE\xFF");
  for (char16_t u : units) {
    char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
    out += little ? std::string{lo, hi} : std::string{hi, lo};
  }
  out += std::string(2, '\0');
  return out;
}

TEST(DataFileRead, NarrowAndWidePaths) {
  quem::test::TempDir dir;
  const std::string name = dir.file("m\xC3\xA9sure.dat");  // UTF-8 e acute
  DataFileBuilder b(kV3);
  b.phase(win(0, 0, 1, 1), {123});
  ASSERT_TRUE(b.write(name));
  std::u16string units;
  // Each byte of the directory path becomes one unit, which matches its UTF-16 form only for ASCII
  // bytes. The e acute is then added as the single unit U+00E9.
  for (char c : dir.path().string() + "/m") units.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  units += u"\u00E9sure.dat";
  const std::string paths[] = {name, wide_path(units, true), wide_path(units, false)};
  // The narrow UTF-8 name and both wide forms must open the same file.
  for (const auto &p : paths) {
    Read r;
    ASSERT_EQ(df_read_file(p.c_str(), &r.sw, &r.h, nullptr, &r.ph), 0);
    EXPECT_EQ(r.ph.matrix[0], 123);
  }
}

// ---- u_swap_bytes --------------------------------------------------------------------

TEST(SwapBytes, ReversesTwoFourAndEightBytes) {
  // Widths 2, 4 and 8 are each reversed in place.
  unsigned char four[] = {1, 2, 3, 4};
  u_swap_bytes(four, 4);
  EXPECT_EQ(std::vector<unsigned char>(four, four + 4), (std::vector<unsigned char>{4, 3, 2, 1}));
  unsigned char two[] = {1, 2};
  u_swap_bytes(two, 2);
  EXPECT_EQ(two[0], 2);
  EXPECT_EQ(two[1], 1);
  unsigned char eight[] = {1, 2, 3, 4, 5, 6, 7, 8};
  u_swap_bytes(eight, 8);
  EXPECT_EQ(eight[0], 8);
  EXPECT_EQ(eight[7], 1);
}

// A width of 3 ends the process. EXPECT_DEATH matches the message "u_swap_bytes: n=3" against what
// the process writes to stderr.
TEST(SwapBytesDeathTest, BadWidthEndsTheProcess) {
  unsigned char three[] = {1, 2, 3};
  EXPECT_DEATH(u_swap_bytes(three, 3), "u_swap_bytes: n=3");
}

}  // namespace
