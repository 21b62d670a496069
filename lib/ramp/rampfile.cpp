// Ramp data files: the reader, the writer, the dump and the standard names.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/boundary.h"
#include "core/format.h"
#include "data/textout.h"
#include "quem/alloc.h"
#include "quem/errors.h"
#include "quem/ramp.h"
#include "ramp/ramp_layout.h"
#include "sys/filehandle.h"
#include "sys/savefile.h"
#include "sys/widepath.h"

namespace quem::ramp {

namespace {

// Assembles four bytes most significant first, so the bytes 00 00 01 02 give 258 on any host.
uint32_t get_be(const unsigned char *p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
// Reads the same four bytes least significant first, so 00 00 01 02 gives 0x02010000 here.
uint32_t get_le(const unsigned char *p) {
  return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}
// Inverse of get_be: 258 is stored as 00 00 01 02.
void put_be(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}
// Inverse of get_le, writing the lowest byte at p[0].
void put_le(unsigned char *p, uint32_t v) {
  p[3] = static_cast<unsigned char>(v >> 24);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[0] = static_cast<unsigned char>(v);
}

// The sanity check of a header read from a file.
bool header_sane(const rr_ramp_hdr_t &h) {
  // The negated comparison also rejects NaN, because every comparison with NaN is false; isfinite
  // then rejects infinity.
  if (!(h.sampleClkFreq > 0) || !std::isfinite(h.sampleClkFreq)) return false;
  if (!(h.cameraRate > 0) || !std::isfinite(h.cameraRate)) return false;
  if (h.grabSkip < 0 || h.nPoints < 0) return false;
  // Keeps 65536 - updateRate positive, which compute_crossing uses as a divisor for the board
  // clock.
  if (h.updateRate < 0 || h.updateRate >= 65536) return false;
  // The trigger window must lie inside the samples, 0 <= start <= end <= nPoints; with nPoints
  // 1000, an end of 1000 passes and 1001 fails.
  if (h.trigStartAddr < 0 || h.trigStartAddr > h.trigEndAddr || h.trigEndAddr > h.nPoints)
    return false;
  return true;
}

}  // namespace

// Walks kRampLayout. Raw entries are copied count bytes unchanged, and other entries are count
// 32-bit words, each converted from its file byte order to host order. The result is written at
// the same offset in the struct, so the struct's offsets are taken to equal the file offsets.
void decode_header(const unsigned char (&bytes)[RR_RAMP_HDR_SIZE], rr_ramp_hdr_t &hdr) {
  auto *out = reinterpret_cast<unsigned char *>(&hdr);
  for (const RampEntry &e : kRampLayout) {
    if (e.order == Order::kRaw) {
      std::memcpy(out + e.offset, bytes + e.offset, e.count);
      continue;
    }
    for (unsigned i = 0; i < e.count; ++i) {
      std::size_t at = e.offset + 4u * i;
      uint32_t v = e.order == Order::kBig ? get_be(bytes + at) : get_le(bytes + at);
      std::memcpy(out + at, &v, 4);
    }
  }
}

// Mirror of decode_header: each word is read in host order from the struct and written at the same
// offset in the entry's file byte order.
void encode_header(const rr_ramp_hdr_t &hdr, unsigned char (&bytes)[RR_RAMP_HDR_SIZE]) {
  const auto *in = reinterpret_cast<const unsigned char *>(&hdr);
  for (const RampEntry &e : kRampLayout) {
    if (e.order == Order::kRaw) {
      std::memcpy(bytes + e.offset, in + e.offset, e.count);
      continue;
    }
    for (unsigned i = 0; i < e.count; ++i) {
      std::size_t at = e.offset + 4u * i;
      uint32_t v;
      std::memcpy(&v, in + at, 4);
      if (e.order == Order::kBig)
        put_be(bytes + at, v);
      else
        put_le(bytes + at, v);
    }
  }
}

}  // namespace quem::ramp

using namespace quem::ramp;

// Any earlier sample buffer is freed first and the header is zeroed before the path is checked.
// The decoded header goes to *hdr only on success, so on every failure after the header check *hdr
// stays zeroed and *samples stays null.
extern "C" int rr_read_ramp_file(const char *path, rr_ramp_hdr_t *hdr, uint16_t **samples) try {
  if (samples != nullptr && *samples != nullptr) {
    u_free(*samples);
    *samples = nullptr;
  }
  if (hdr == nullptr) {
    u_print("rr_read_ramp_file: no header record\n");
    return ERR_INVALID_PARAM;
  }
  std::memset(hdr, 0, sizeof *hdr);
  if (path == nullptr) {
    u_print("rr_read_ramp_file: no file name\n");
    return ERR_CANT_OPEN_FILE;
  }
  // The handle closes the file on every return path below.
  quem::UniqueFile file(quem::open_path(path, "rb"));
  if (!file) {
    u_print("rr_read_ramp_file: cannot open \"%s\"\n", path);
    return ERR_CANT_OPEN_FILE;
  }
  unsigned char bytes[RR_RAMP_HDR_SIZE];
  // The magic number is read on its own, so a short file that is not a ramp file still gets
  // ERR_NOT_A_RAMP_FILE rather than a header error.
  std::size_t got = std::fread(bytes, 1, 4, file.get());
  if (got < 4) {
    u_print("rr_read_ramp_file: \"%s\" ends before its magic number\n", path);
    return ERR_PREMATURE_EOF;
  }
  if (get_be(bytes) != RR_RAMP_MAGIC) {
    u_print("rr_read_ramp_file: \"%s\" is not a ramp file\n", path);
    return ERR_NOT_A_RAMP_FILE;
  }
  // got keeps the four magic bytes, so it is compared with the whole header size.
  got += std::fread(bytes + 4, 1, sizeof bytes - 4, file.get());
  if (got < sizeof bytes) {
    u_print("rr_read_ramp_file: \"%s\" ends inside its header\n", path);
    return ERR_PREMATURE_EOF;
  }
  rr_ramp_hdr_t h;
  decode_header(bytes, h);
  if (!header_sane(h)) {
    u_print("rr_read_ramp_file: \"%s\" has a corrupt header\n", path);
    return ERR_CORRUPT_RAMP_FILE;
  }
  // With nPoints 0 or no samples pointer, only the header is read and *samples stays null.
  if (h.nPoints > 0 && samples != nullptr) {
    struct stat st{};
    // Rejects an oversized nPoints before allocating. A regular file of header size plus 100 bytes
    // holds 50 samples, so nPoints 51 fails here. Pipes, or a failed fstat, skip this check and
    // rely on the fread count below.
    if (fstat(fileno(file.get()), &st) == 0 && S_ISREG(st.st_mode) &&
        (st.st_size - RR_RAMP_HDR_SIZE) / 2 < static_cast<off_t>(h.nPoints)) {
      u_print("rr_read_ramp_file: \"%s\" holds fewer than %d samples\n", path, h.nPoints);
      return ERR_CORRUPT_RAMP_FILE;
    }
    std::size_t n = static_cast<std::size_t>(h.nPoints);
    auto *data = static_cast<uint16_t *>(u_malloc(n * 2));
    if (data == nullptr) {
      u_print("rr_read_ramp_file: no memory for %d samples\n", h.nPoints);
      return ERR_NO_MEM;
    }
    std::size_t read = std::fread(data, 2, n, file.get());
    if (read < n) {
      u_free(data);
      u_print("rr_read_ramp_file: \"%s\" holds fewer than %d samples\n", path, h.nPoints);
      return ERR_CORRUPT_RAMP_FILE;
    }
    // Samples are stored two bytes each, high byte first. The bytes are read before data[i] is
    // overwritten, so 01 02 becomes 258 on any host.
    for (std::size_t i = 0; i < n; ++i) {
      const auto *p = reinterpret_cast<const unsigned char *>(&data[i]);
      data[i] = static_cast<uint16_t>((p[0] << 8) | p[1]);
    }
    *samples = data;
  }
  *hdr = h;
  return 0;
}
QUEM_CATCH(ERR_NO_MEM)

extern "C" int rr_write_ramp_file(const char *path, const rr_ramp_hdr_t *hdr,
                                  const uint16_t *samples) try {
  // All three arguments are required, even when nPoints is 0.
  if (hdr == nullptr || samples == nullptr || path == nullptr) {
    u_print("rr_write_ramp_file: no header, samples or file name\n");
    return ERR_INVALID_PARAM;
  }
  rr_ramp_hdr_t h = *hdr;
  // The caller's magic number is ignored and the standard one is always written.
  h.magicNumber = RR_RAMP_MAGIC;
  // The whole file is built in memory first: the encoded header, then each sample high byte first,
  // matching the reader.
  std::string out(RR_RAMP_HDR_SIZE, '\0');
  unsigned char bytes[RR_RAMP_HDR_SIZE];
  encode_header(h, bytes);
  std::memcpy(out.data(), bytes, sizeof bytes);
  // A zero or negative nPoints writes the header alone.
  std::size_t n = h.nPoints > 0 ? static_cast<std::size_t>(h.nPoints) : 0;
  out.reserve(out.size() + 2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(static_cast<char>(samples[i] >> 8));
    out.push_back(static_cast<char>(samples[i] & 0xFF));
  }
  // Output goes only through the save object: open, write the full buffer, then commit. A failed
  // write and a failed commit both give ERR_CANT_WRITE_FILE.
  quem::SaveFile save(quem::SavePolicy::config());
  if (!save.open_path(path)) {
    u_print("rr_write_ramp_file: cannot create \"%s\"\n", path);
    return ERR_CANT_CREATE_FILE;
  }
  if (!save.write(out.data(), out.size()) || !save.commit()) {
    u_print("rr_write_ramp_file: cannot write \"%s\"\n", path);
    return ERR_CANT_WRITE_FILE;
  }
  return 0;
}
QUEM_CATCH(ERR_NO_MEM)

namespace {

// from and to are 1-based byte positions printed as labels, offset locates the field in the
// struct, and kind picks how its four bytes are printed.
struct DumpField {
  int from, to;
  const char *name;
  char kind;  // 'd' int, 'g' real, 'c' letter
  std::size_t offset;
};

// Builds one DumpField, taking the offset of field f in rr_ramp_hdr_t.
#define RR_F(a, b, n, k, f) {a, b, n, k, offsetof(rr_ramp_hdr_t, f)}
// The labels are only printed; nothing here checks them against kRampLayout.
const DumpField kDump[] = {
    RR_F(1, 4, "magicNumber", 'd', magicNumber),
    RR_F(5, 8, "rampType", 'd', rampType),
    RR_F(9, 12, "pztID", 'd', pztID),
    RR_F(13, 16, "rampID", 'd', rampID),
    RR_F(17, 20, "nPoints", 'd', nPoints),
    RR_F(21, 24, "rampUp", 'd', rampUp),
    RR_F(25, 28, "rampStart", 'd', rampStart),
    RR_F(29, 32, "rampLinear", 'd', rampLinear),
    RR_F(33, 36, "rampEnd", 'd', rampEnd),
    RR_F(37, 40, "sampleClkFreq", 'g', sampleClkFreq),
    RR_F(41, 44, "cameraRate", 'g', cameraRate),
    RR_F(45, 48, "updateRate", 'd', updateRate),
    RR_F(49, 52, "grabSkip", 'd', grabSkip),
    RR_F(53, 56, "rampSlope", 'g', rampSlope),
    RR_F(57, 60, "trigStartAddr", 'd', trigStartAddr),
    RR_F(61, 64, "trigEndAddr", 'd', trigEndAddr),
    RR_F(65, 68, "rampGainDflt", 'd', rampGainDflt),
    RR_F(69, 72, "rampTriple[0]", 'g', rampTriple[0]),
    RR_F(73, 76, "rampTriple[1]", 'g', rampTriple[1]),
    RR_F(77, 80, "rampTriple[2]", 'g', rampTriple[2]),
    RR_F(81, 84, "scanLen", 'g', scanLen),
    RR_F(85, 88, "polar", 'c', polar),
    RR_F(89, 92, "offset", 'd', offset),
    RR_F(93, 96, "nBuckets", 'd', nBuckets),
    RR_F(97, 100, "rampLin", 'g', rampLin),
    RR_F(101, 104, "rampTrim", 'g', rampTrim),
    RR_F(105, 108, "cameraPClock", 'g', cameraPClock),
    RR_F(109, 112, "cameraHPeriod", 'd', cameraHPeriod),
    RR_F(113, 116, "cameraVPeriod", 'd', cameraVPeriod),
    RR_F(117, 120, "cameraInterlace", 'd', cameraInterlace),
    RR_F(121, 124, "rampMux", 'd', rampMux),
    RR_F(125, 128, "instrBdType", 'd', instrBdType),
    RR_F(129, 132, "compGain", 'd', compGain),
    RR_F(133, 136, "compFilter", 'd', compFilter),
    RR_F(137, 140, "leakage", 'd', leakage),
    RR_F(141, 144, "adcMin", 'd', adcMin),
    RR_F(145, 148, "adcMax", 'd', adcMax),
    RR_F(149, 152, "adcFirst", 'd', adcFirst),
    RR_F(153, 156, "adcMid", 'd', adcMid),
    RR_F(157, 160, "adcLast", 'd', adcLast),
    RR_F(161, 164, "scanCal", 'g', scanCal),
    RR_F(169, 172, "fringesPerFrame", 'g', fringesPerFrame),
    RR_F(173, 176, "objMag", 'g', objMag),
    RR_F(177, 180, "wavelenSelect", 'd', wavelenSelect),
};
#undef RR_F

}  // namespace

// Builds the entire dump as one string and writes it with a single fwrite. A null stream or header
// prints nothing.
extern "C" void rr_dump_ramp(FILE *stream, const rr_ramp_hdr_t *hdr, const uint16_t *samples,
                             int onePerLine) try {
  if (stream == nullptr || hdr == nullptr) return;
  std::string out;
  const auto *base = reinterpret_cast<const unsigned char *>(hdr);
  for (const DumpField &f : kDump) {
    out += quem::format("# %3d-%3d  %-18s = ", f.from, f.to, f.name);
    int32_t iv;
    float fv;
    // The four bytes are copied into both an int and a float, so each kind can print them without
    // aliasing the struct.
    std::memcpy(&iv, base + f.offset, 4);
    std::memcpy(&fv, base + f.offset, 4);
    if (f.kind == 'd')
      quem::text::append_int(out, iv);
    else if (f.kind == 'g')
      quem::text::append_g(out, fv);
    else
      out.push_back(static_cast<char>(iv));
    out.push_back('\n');
  }
  // The spare range is printed as a label only, with no value.
  out += quem::format("# %3d-%3d  %-18s\n", 197, 328, "spare");
  out += quem::format("# sizeof rr_ramp_hdr_t = %d\n", static_cast<int>(sizeof(rr_ramp_hdr_t)));
  if (samples != nullptr) {
    // samples must hold at least hdr->nPoints values.
    for (int i = 0; i < hdr->nPoints; ++i) {
      quem::text::append_int(out, samples[i]);
      if (onePerLine) {
        out.push_back('\n');
      } else {
        out += "  ";
        // Because i % 10 is 0 at i = 0, the first line holds one sample, and each later line holds
        // ten (indices 1 to 10, 11 to 20, and so on).
        if (i % 10 == 0) out.push_back('\n');
      }
    }
    out.push_back('\n');
  }
  // A failed write is only logged; the function returns nothing.
  if (std::fwrite(out.data(), 1, out.size(), stream) != out.size())
    u_print("rr_dump_ramp: cannot write the dump\n");
}
QUEM_CATCH_VOID

extern "C" int rr_get_std_ramp_filename(const rr_ramp_hdr_t *hdr, const char **name) try {
  // Every call overwrites this one static buffer, so a returned name stays valid only until the
  // next call.
  static char buffer[128];
  buffer[0] = '\0';
  // *name is set before validation, so on any error the caller still gets an empty string.
  if (name != nullptr) *name = buffer;
  if (hdr == nullptr || name == nullptr) {
    u_print("rr_get_std_ramp_filename: no header or name pointer\n");
    return ERR_INVALID_PARAM;
  }
  const rr_ramp_hdr_t &h = *hdr;
  bool swli = h.rampType == RR_TYPE_SWLI, btw = h.rampType == RR_TYPE_BTW;
  bool pmi = h.rampType >= RR_TYPE_PMI && h.rampType <= RR_TYPE_PMI_LAST;
  if (!swli && !btw && !pmi) {
    u_print("rr_get_std_ramp_filename: unsupported ramp type %d", h.rampType);
    return ERR_INVALID_PARAM;
  }
  // Truncates toward zero and rejects NaN or magnitudes of 1e9 or more; 12.7 gives 12 and -3.5
  // gives -3.
  auto whole = [](double v, long long &out) {
    if (!(v > -1e9 && v < 1e9)) return false;
    out = static_cast<long long>(v);
    return true;
  };
  long long rate = 0, len = 0, slope = 0, mag = 0;
  // The rate is camera frames per grab, rounded: a cameraRate of 60 with grabSkip 1 gives 30.
  bool ok = h.grabSkip >= 0 && h.cameraRate > 0 &&
            whole(std::round(static_cast<double>(h.cameraRate) / (h.grabSkip + 1.0)), rate);
  // PMI names use neither scan length nor slope, so only the other types check them.
  if (ok && !pmi) ok = whole(h.scanLen, len) && whole(h.rampSlope, slope);
  if (ok && btw) ok = whole(h.objMag, mag);
  if (!ok) {
    u_print("rr_get_std_ramp_filename: values out of range for a file name\n");
    return ERR_INVALID_PARAM;
  }
  char r[24];
  std::snprintf(r, sizeof r, "%lld", rate);
  char polar = static_cast<char>(h.polar);
  // With len 100, slope 200, rate 30, polar 'p' and pztID 7: SWLI gives "d100s200c30.p7", BTW with
  // mag 10 gives "d100s200c30m10.p7", and PMI with 5 buckets and rampMux 1 gives "p5c30.q7".
  if (swli)
    std::snprintf(buffer, sizeof buffer, "d%llds%lldc%s.%c%d", len, slope, r, polar, h.pztID);
  else if (btw)
    std::snprintf(buffer, sizeof buffer, "d%llds%lldc%sm%lld.%c%d", len, slope, r, mag, polar,
                  h.pztID);
  else
    std::snprintf(buffer, sizeof buffer, "p%dc%s.%c%d", h.nBuckets, r, h.rampMux == 1 ? 'q' : 'p',
                  h.pztID);
  return 0;
}
QUEM_CATCH(ERR_NO_MEM)
