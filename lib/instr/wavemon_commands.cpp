// The wave monitor's commands and the parsers of their replies.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string>

#include "core/boundary.h"
#include "core/format.h"
#include "data/textout.h"
#include "instr/wavemon_internal.h"
#include "quem/alloc.h"
#include "quem/errors.h"
#include "quem/wavemon.h"

namespace quem::instr::wm {

// Little-endian: the bytes 01 02 03 04 at `at` give 0x04030201; the caller must make sure four
// bytes exist from `at`.
std::uint32_t u32_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// Two bytes, low byte first: 34 12 gives 0x1234.
std::uint16_t u16_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// Reinterprets the same four little-endian bytes as a float; the integer is not converted.
float f32_at(std::span<const std::uint8_t> bytes, std::size_t at) { return std::bit_cast<float>(u32_at(bytes, at)); }

double unit_factor(int from, int to) {
  constexpr int kFirst = 1101, kLast = 1105;
  // A code outside 1101..1105 on either side makes the factor HUGE_VAL.
  if (from < kFirst || from > kLast || to < kFirst || to > kLast) return HUGE_VAL;
  // Each step is a factor of 1000: MHz (1103) to Hz (1101) gives 1000^2 = 1e6, and Hz to MHz gives
  // 1e-6.
  return std::pow(1000.0, from - to);
}

bool parse_status(std::span<const std::uint8_t> reply, wm_status &out) {
  // Nothing in out is written when the length is wrong.
  if (reply.size() != static_cast<std::size_t>(kStatusReply)) return false;
  // Word i comes from bytes 4i to 4i + 3.
  for (std::size_t i = 0; i < WM_STATUS_WORDS; ++i) out.word[i] = u32_at(reply, 4 * i);
  return true;
}

bool parse_calibration(std::span<const std::uint8_t> reply, wm_calibration &cal, float &sys_gain) {
  // A 4-byte reply carries only the system gain; the per-channel values are cleared so that none
  // is left over from an earlier call.
  if (reply.size() == static_cast<std::size_t>(kShortCalReply)) {
    sys_gain = f32_at(reply, 0);
    for (float &g : cal.adcGain) g = 0.0f;
    for (std::uint16_t &o : cal.adcOffset) o = 0;
    for (double &p : cal.phaseOffset) p = 0.0;
    return true;
  }
  if (reply.size() != static_cast<std::size_t>(kLongCalReply)) return false;
  // The 40-byte layout: four float gains at 0..15, the system gain at 16, four 16-bit offsets at
  // 20..27 and three float phase offsets at 28..39.
  for (std::size_t i = 0; i < 4; ++i) cal.adcGain[i] = f32_at(reply, 4 * i);
  sys_gain = f32_at(reply, 16);
  for (std::size_t i = 0; i < 4; ++i) cal.adcOffset[i] = u16_at(reply, 20 + 2 * i);
  // The phase offsets are floats on the wire and are widened to double.
  for (std::size_t i = 0; i < 3; ++i) cal.phaseOffset[i] = f32_at(reply, 28 + 4 * i);
  return true;
}

void apply_status(const wm_status &st, std::int64_t now, wm_calibration &cal) {
  cal.status = st.word[0];
  cal.kindBits = st.word[0] & WM_STATUS_KIND_MASK;
  cal.calibrated = (st.word[0] & WM_STATUS_CALIBRATED) != 0 ? 1 : 0;
  cal.statusValue[0] = static_cast<std::int32_t>(st.word[1]);
  cal.statusValue[1] = static_cast<std::int32_t>(st.word[2]);
  // statusValue[2] takes word 7 and statusValue[3] takes word 6, in that order.
  cal.statusValue[2] = static_cast<std::int32_t>(st.word[7]);
  cal.statusValue[3] = static_cast<std::int32_t>(st.word[6]);
  // Word 6 is subtracted from now only when the calibrated bit is set; otherwise calTime is 0.
  cal.calTime = cal.calibrated != 0 ? now - static_cast<std::int64_t>(st.word[6]) : 0;
  const double mhz = unit_factor(kUnitMHz, kUnitHz);
  cal.monitorLimits[0] = 0.0;
  // Words 3 to 5 hold floats in MHz, so a word with the bits of 1.5f becomes a limit of 1.5e6 Hz;
  // limit 0 is always 0.
  cal.monitorLimits[1] = static_cast<double>(std::bit_cast<float>(st.word[3])) * mhz;
  cal.monitorLimits[2] = static_cast<double>(std::bit_cast<float>(st.word[4])) * mhz;
  cal.monitorLimits[3] = static_cast<double>(std::bit_cast<float>(st.word[5])) * mhz;
}

}  // namespace quem::instr::wm

namespace {

namespace wm = quem::instr::wm;

// Lets a unique_ptr release reply blocks with u_free, the allocator that wm_comm_read uses.
struct BlockFree {
  void operator()(std::uint8_t *p) const { u_free(p); }
};
using Block = std::unique_ptr<std::uint8_t, BlockFree>;

// A command answered by a kind-3 reply of `n` bytes.
int query(quem_handle *handle, const char *command, int n, Block &out) {
  std::uint8_t *reply = nullptr;
  const int rc = wm_comm_write_rd(handle, command, &reply, n, 0, WM_RESP_READ_ACK, 0);
  // Takes the block even when rc reports a failure, so whatever came back is freed along with out.
  out.reset(reply);
  return rc;
}

int order(quem_handle *handle, const std::string &command) {
  std::uint8_t *reply = nullptr;
  const int rc = wm_comm_write_rd(handle, command.c_str(), &reply, 0, 0, WM_RESP_ACK, 0);
  // The single ACK byte is not needed, so the block is released at once.
  u_free(reply);
  return rc;
}

}  // namespace

int wm_read_laser(quem_handle *handle, uint32_t *value) try {
  if (handle == nullptr || value == nullptr) return ERR_INVALID_PARAM;
  Block reply;
  // LO? is answered with one 4-byte word; the caller tests bits such as WM_LASER_ON in it.
  const int rc = query(handle, "LO?", wm::kLaserReply, reply);
  if (rc != 0) return rc;
  *value = wm::u32_at(std::span<const std::uint8_t>(reply.get(), wm::kLaserReply), 0);
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

int wm_read_status(quem_handle *handle, wm_status *status) try {
  if (handle == nullptr || status == nullptr) return ERR_INVALID_PARAM;
  Block reply;
  const int rc = query(handle, "MS?", wm::kStatusReply, reply);
  if (rc != 0) return rc;
  // The read has already fixed the length at 36, so the parse cannot fail here and its result is
  // not checked.
  wm::parse_status(std::span<const std::uint8_t>(reply.get(), wm::kStatusReply), *status);
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

int wm_set_monitor_opd(quem_handle *handle, double opd) try {
  if (handle == nullptr) return ERR_INVALID_PARAM;
  // The OPD is sent in units of 1e-7: 1.5 becomes CL=15000000.
  const double scaled = std::round(opd * 10000000.0);
  // The monitor takes a whole number; a value no integer holds is refused.
  if (!(std::fabs(scaled) < 9.2e18)) return ERR_INVALID_PARAM;
  // NaN also fails the comparison above, so only finite values smaller than about 2^63 in size
  // reach this cast.
  return order(handle, quem::format("CL=%lld", static_cast<long long>(scaled)));
} QUEM_CATCH(ERR_NO_MEM)

int wm_set_laser(quem_handle *handle, int on) try {
  if (handle == nullptr) return ERR_INVALID_PARAM;
  // Any value other than 1 switches the laser off.
  return order(handle, on == 1 ? "LO=1" : "LO=0");
} QUEM_CATCH(ERR_NO_MEM)

int wm_set_sys_gain(quem_handle *handle, float gain) try {
  if (handle == nullptr) return ERR_INVALID_PARAM;
  std::string command = "SS=";
  quem::text::append_f(command, static_cast<double>(gain));
  return order(handle, command);
} QUEM_CATCH(ERR_NO_MEM)

int wm_read_sys_gain(quem_handle *handle, float *gain) try {
  if (handle == nullptr || gain == nullptr) return ERR_INVALID_PARAM;
  Block reply;
  // CC? asked for 4 bytes returns the system gain alone, as a little-endian float at offset 0.
  const int rc = query(handle, "CC?", wm::kShortCalReply, reply);
  if (rc != 0) return rc;
  *gain = wm::f32_at(std::span<const std::uint8_t>(reply.get(), wm::kShortCalReply), 0);
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

int wm_read_ramp_pair(quem_handle *handle, int a, int b, int32_t *first, int32_t *second) try {
  if (handle == nullptr || first == nullptr || second == nullptr) return ERR_INVALID_PARAM;
  Block reply;
  // Both numbers are sent in decimal, for example RR=3,7 for a = 3 and b = 7.
  const std::string command = quem::format("RR=%d,%d", a, b);
  const int rc = query(handle, command.c_str(), wm::kRampPairReply, reply);
  if (rc != 0) return rc;
  // Eight bytes: the first value comes from bytes 0..3 and the second from bytes 4..7, each a
  // little-endian word read as signed.
  const std::span<const std::uint8_t> bytes(reply.get(), wm::kRampPairReply);
  *first = static_cast<std::int32_t>(wm::u32_at(bytes, 0));
  *second = static_cast<std::int32_t>(wm::u32_at(bytes, 4));
  return 0;
} QUEM_CATCH(ERR_NO_MEM)
