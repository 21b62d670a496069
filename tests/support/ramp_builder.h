// A byte-level builder of ramp data files for tests: header words at their
// file offsets (bytes 0..167 big-endian, from 168 on little-endian), the
// samples big-endian, and corrupt variants (short files, false counts).
// Depends on the standard library only, so it checks the library's layout
// rather than repeating it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace quem::test {

namespace ramp_offset {
inline constexpr std::size_t magic = 0, type = 4, pzt_id = 8, ramp_id = 12, n_points = 16;
inline constexpr std::size_t sample_clk = 36, camera_rate = 40, update_rate = 44, grab_skip = 48;
inline constexpr std::size_t ramp_slope = 52, trig_start = 56, trig_end = 60, scan_len = 80;
inline constexpr std::size_t polar = 84, offset = 88, n_buckets = 92, scan_cal = 160;
inline constexpr std::size_t unused165 = 164, fringes = 168, obj_mag = 172, wavelen = 176;
inline constexpr std::size_t direction = 184, spare = 196, header_size = 328;
}  // namespace ramp_offset

class RampFileBuilder {
 public:
  // A sane SWLI ramp of n samples (trigger window 10% to 90%).
  explicit RampFileBuilder(int n = 20) : header_(ramp_offset::header_size, '\0') {
    using namespace ramp_offset;
    be32(magic, 0x52414D51);
    be32(n_points, static_cast<uint32_t>(n));
    be_real(sample_clk, 10.0f);
    be_real(camera_rate, 50.0f);
    be32(update_rate, 65136);
    be32(trig_start, static_cast<uint32_t>(n / 10));
    be32(trig_end, static_cast<uint32_t>(n - n / 10));
    be_real(scan_len, 10.0f);
    be_real(ramp_slope, 80.0f);
    be32(polar, 'b');
    for (int i = 0; i < n; ++i) samples_.push_back(static_cast<uint16_t>(1000 + 100 * i));
  }
  RampFileBuilder &be32(std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) header_[at + i] = static_cast<char>(v >> (24 - 8 * i));
    return *this;
  }
  RampFileBuilder &le32(std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) header_[at + i] = static_cast<char>(v >> (8 * i));
    return *this;
  }
  static uint32_t bits(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return v;
  }
  RampFileBuilder &be_real(std::size_t at, float f) { return be32(at, bits(f)); }
  RampFileBuilder &le_real(std::size_t at, float f) { return le32(at, bits(f)); }
  RampFileBuilder &byte(std::size_t at, char c) {
    header_[at] = c;
    return *this;
  }
  // A word at its offset in the byte order of that part of the header.
  RampFileBuilder &word(std::size_t at, uint32_t v) {
    return at < ramp_offset::fringes ? be32(at, v) : le32(at, v);
  }
  RampFileBuilder &real(std::size_t at, float f) { return word(at, bits(f)); }
  std::vector<uint16_t> &samples() { return samples_; }

  // A ramp a registry accepts: SWLI (or BTW) with a slope of 81 nm per frame
  // (fringes per frame 0.25) whose rising samples cross the offset inside
  // the trigger window, or PMI with 5 buckets; made for drive `serial`.
  static RampFileBuilder usable(int ramp_type, int serial, float length = 10.0f, int n = 40) {
    namespace o = ramp_offset;
    const bool pmi = ramp_type >= 1 && ramp_type <= 15;
    RampFileBuilder b(n);
    b.be32(o::type, static_cast<uint32_t>(ramp_type)).be32(o::pzt_id, static_cast<uint32_t>(serial));
    b.real(o::scan_len, pmi ? 0.0f : length).real(o::ramp_slope, 81.0f);
    b.be32(o::offset, static_cast<uint32_t>(1000 + 100 * (n / 2))).le32(o::direction, 1);
    if (pmi) b.be32(o::n_buckets, 5);
    if (ramp_type == 17) b.le_real(o::obj_mag, 10.0f);
    return b;
  }
  // The file bytes: the header, then the samples big-endian.
  std::string bytes() const {
    std::string out = header_;
    for (uint16_t s : samples_) {
      out.push_back(static_cast<char>(s >> 8));
      out.push_back(static_cast<char>(s & 0xFF));
    }
    return out;
  }

 private:
  std::string header_;
  std::vector<uint16_t> samples_;
};

}  // namespace quem::test
