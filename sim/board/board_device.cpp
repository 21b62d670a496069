// Device state behind a board's commands. The light level: the XRHX board
// counts from 4095 downwards and the FTP board from 3685, so the count on the
// wire is the top less the level; HLX and ARV send the level itself.
#include "board_device.h"

#include <string_view>

namespace quem::sim {
namespace {

// The command's name without the set's prefix ("UZ1_", "ARV_", ...).
std::string_view function_of(const BoardCommandSpec &cmd) {
  // The name is cut at its first underscore, so "UZ1_LLC_SET_CMD" gives "LLC_SET_CMD"; a name
  // without one comes back whole.
  std::string_view n = cmd.name;
  const auto at = n.find('_');
  return at == std::string_view::npos ? n : n.substr(at + 1);
}

// Big-endian: the bytes {0x12, 0x34} at 0 give 0x1234. The result is 0 when either byte lies past
// the end, so a short request reads as zeros rather than failing.
std::uint16_t be16(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint16_t>((d.size() > at + 1) ? (d[at] << 8) | d[at + 1] : 0);
}

std::uint8_t byte_at(std::span<const std::uint8_t> d, std::size_t at) { return d.size() > at ? d[at] : 0; }

// The IO address window, inclusive at both ends; READ_IO and WRITE_IO answer 0xFE outside it.
constexpr int kIoFirst = 4096, kIoLast = 6143;
// Only RAMP_UPDATERATE checks a slot index against this; the load, data and delete commands take
// any index.
constexpr int kRampSlots = 8;

}  // namespace

BoardDevice::BoardDevice(int board_type) : BoardSim(board_type) {}

// Board type 1 counts down from 4095 and type 7 from 3685. Every other type gives 0, meaning the
// level goes on the wire as one byte.
int BoardDevice::light_top() const { return board_type() == 1 ? 4095 : board_type() == 7 ? 3685 : 0; }

// Every accessor takes m_, the lock that answer holds while it reads and changes the same state.
void BoardDevice::set_eeprom(const Eeprom &e) {
  std::lock_guard l(m_);
  ee_ = e;
}
BoardDevice::Eeprom BoardDevice::eeprom() const {
  std::lock_guard l(m_);
  return ee_;
}
void BoardDevice::set_status(const std::string &name, std::uint8_t value) {
  std::lock_guard l(m_);
  status_[name] = value;
}
void BoardDevice::set_light_level(int level) {
  std::lock_guard l(m_);
  level_ = level;
}
int BoardDevice::light_level() const {
  std::lock_guard l(m_);
  return level_;
}
void BoardDevice::set_io(int address, std::uint8_t value) {
  std::lock_guard l(m_);
  io_[address] = value;
}
std::uint8_t BoardDevice::io(int address) const {
  std::lock_guard l(m_);
  auto it = io_.find(address);
  return it == io_.end() ? 0 : it->second;
}
BoardDevice::RampSlot BoardDevice::ramp_slot(int slot) const {
  std::lock_guard l(m_);
  auto it = slots_.find(slot);
  return it == slots_.end() ? RampSlot{} : it->second;
}
void BoardDevice::set_moving_polls(int polls) {
  std::lock_guard l(m_);
  moving_polls_ = polls;
}
// Only one name is refused at a time. It is compared with the name without its prefix, and an
// empty name refuses nothing.
void BoardDevice::refuse_command(const std::string &name) {
  std::lock_guard l(m_);
  refused_ = name;
}

// From the nth moving read on, counting AV and RS reads together, the reply is 0xFE; n of 0 or
// less turns this off.
void BoardDevice::refuse_moving_reads_from(int n) {
  std::lock_guard l(m_);
  refuse_from_ = n;
}
int BoardDevice::moving_reads() const {
  std::lock_guard l(m_);
  return moving_reads_;
}
void BoardDevice::set_ramp_status(Bytes bytes) {
  std::lock_guard l(m_);
  ramp_status_ = std::move(bytes);
}
void BoardDevice::set_position(std::int32_t position, std::uint8_t s1, std::uint8_t s2) {
  std::lock_guard l(m_);
  position_ = position;
  pos_status_[0] = s1;
  pos_status_[1] = s2;
}
Bytes BoardDevice::compensation() const {
  std::lock_guard l(m_);
  return compensation_;
}
// This replaces the queue and restarts it at its first reply. Once the queue is used up,
// PC_ADC_READ falls through to the status bytes and the base class.
void BoardDevice::queue_adc_reads(std::vector<Bytes> replies) {
  std::lock_guard l(m_);
  adc_reads_ = std::move(replies);
  adc_read_next_ = 0;
}
Bytes BoardDevice::adc_setting() const {
  std::lock_guard l(m_);
  return adc_;
}

Bytes BoardDevice::ack() const { return board_frame(0xFF, std::span<const std::uint8_t>()); }

// The data is padded with zeros or cut to cmd.reply less 2 bytes; a reply length of 6 gives 4 data
// bytes.
Bytes BoardDevice::reply(const BoardCommandSpec &cmd, Bytes data) const {
  data.resize(static_cast<std::size_t>(cmd.reply - 2), 0);
  return board_frame(static_cast<std::uint8_t>(cmd.code), data);
}

Bytes BoardDevice::answer(const BoardCommandSpec &cmd, std::span<const std::uint8_t> frame) {
  const std::string_view f = function_of(cmd);
  // Request data: after the code, without the checksum.
  const auto d = frame.subspan(2, frame.size() - 3);
  const auto u8 = [](int v) { return static_cast<std::uint8_t>(v & 0xFF); };
  std::unique_lock l(m_);
  // A refused command gets 0xFE before any state changes.
  if (!refused_.empty() && f == refused_) return board_frame(0xFE, std::span<const std::uint8_t>());
  // Identity EEPROM.
  if (f == "EE_SERIAL_SET_CMD") { ee_.serial = (std::uint32_t{be16(d, 0)} << 16) | be16(d, 2); return ack(); }
  if (f == "EE_SERIAL_READ_CMD")
    return reply(cmd, {u8(ee_.serial >> 24), u8(ee_.serial >> 16), u8(ee_.serial >> 8), u8(ee_.serial)});
  if (f == "EE_CAMERA_SET_CMD") { ee_.camera = byte_at(d, 0); return ack(); }
  if (f == "EE_CAMERA_READ_CMD") return reply(cmd, {ee_.camera});
  if (f == "EE_LIGHT_SET_CMD") { ee_.light = byte_at(d, 0); return ack(); }
  if (f == "EE_LIGHT_READ_CMD") return reply(cmd, {ee_.light});
  if (f == "EE_SYSTEM_SET_CMD") { ee_.system = byte_at(d, 0); return ack(); }
  if (f == "EE_SYSTEM_READ_CMD") return reply(cmd, {ee_.system});
  if (f == "EE_SYSDATE_SET_CMD") { ee_.date = be16(d, 0); return ack(); }
  if (f == "EE_SYSDATE_READ_CMD") return reply(cmd, {u8(ee_.date >> 8), u8(ee_.date)});
  if (f == "EE_INSTRBD_SET_CMD") { ee_.board = byte_at(d, 0); return ack(); }
  if (f == "EE_INSTRBD_READ_CMD") return reply(cmd, {ee_.board});
  // Light level.
  if (f == "LLC_SET_CMD") {
    const int top = light_top();
    // The level is the top less the count: an XRHX count of 95 gives level 4000. HLX and ARV take
    // the first byte as the level.
    level_ = top != 0 ? top - be16(d, 0) : byte_at(d, 0);
    return ack();
  }
  if (f == "LLC_READ_CMD") {
    const int top = light_top();
    if (top == 0) return reply(cmd, {u8(level_)});
    // An FTP level of 685 gives count 3000, sent as 0x0B 0xB8.
    const int count = top - level_;
    return reply(cmd, {u8(count >> 8), u8(count)});
  }
  if (f == "LLC_MODE_SET_CMD") { llc_mode_ = byte_at(d, 0); return ack(); }
  if (f == "LLC_MODE_READ_CMD") return reply(cmd, {llc_mode_});
  // IO registers: the reply echoes the address, then the value.
  if (f == "READ_IO_CMD" || f == "WRITE_IO_CMD") {
    const int address = be16(d, 0);
    if (address < kIoFirst || address > kIoLast) return board_frame(0xFE, std::span<const std::uint8_t>());
    if (f == "WRITE_IO_CMD") { io_[address] = byte_at(d, 2); return ack(); }
    // The reply echoes the two address bytes as sent. An address never written reads 0 and is
    // added to io_.
    return reply(cmd, {byte_at(d, 0), byte_at(d, 1), io_[address]});
  }
  // Ramp slots.
  if (f == "RAMP_LOAD_CMD") {
    // Loading a slot again replaces it, which clears its samples. The data after the index byte is
    // kept with the slot.
    loading_ = byte_at(d, 0);
    slots_[loading_] = RampSlot{Bytes(d.begin() + 1, d.end()), {}, false};
    return ack();
  }
  if (f == "RAMP_DATA_CMD") {
    // The count comes from the first data word, and the samples start at frame offset 5. Pairs
    // past the end of the frame read as 0.
    const int n = be16(d, 0);
    // Data sent with no slot loading, before a load or after a complete, gets 1; stored data gets
    // 0.
    if (loading_ < 0) return reply(cmd, {1});
    for (int i = 0; i < n; ++i) slots_[loading_].samples.push_back(be16(frame, 5 + 2 * static_cast<std::size_t>(i)));
    return reply(cmd, {0});
  }
  if (f == "RAMP_COMPLETE_CMD") {
    if (loading_ >= 0) slots_[loading_].complete = true;
    // Clearing the loading slot makes any further data fail until the next load.
    loading_ = -1;
    return ack();
  }
  // Deleting an unknown slot still acks.
  if (f == "RAMP_DELETE_CMD") { slots_.erase(byte_at(d, 0)); return ack(); }
  if (f == "RAMP_REQUEST_CMD") return reply(cmd, ramp_status_);
  if (f == "RAMP_UPDATERATE_CMD") {
    // The board's "invalid ramp index" byte: 23 on XRHX, 19 on FTP.
    const bool bad = byte_at(d, 0) >= kRampSlots;
    return reply(cmd, {static_cast<std::uint8_t>(bad ? (board_type() == 1 ? 23 : 19) : 0)});
  }
  // Align view and ring spot: moving until the flag has been read enough times.
  if (f == "CHANGE_ALIGNVIEW_CMD") { av_left_ = moving_polls_; return ack(); }
  if (f == "CHANGE_RINGSPOT_CMD") { rs_left_ = moving_polls_; return ack(); }
  if (f == "AV_MOVING_CMD" || f == "RS_MOVING_CMD") {
    int &left = f == "AV_MOVING_CMD" ? av_left_ : rs_left_;
    // Refused reads are counted too, and a refused read leaves the countdown as it is.
    ++moving_reads_;
    if (refuse_from_ > 0 && moving_reads_ >= refuse_from_) return board_frame(0xFE, std::span<const std::uint8_t>());
    if (left > 0) --left;
    // With 2 polls, the first read answers 1 and the second answers 0. With 0 polls, the first
    // read already answers 0, and a negative count never reaches 0, so the flag stays 1.
    return reply(cmd, {static_cast<std::uint8_t>(left != 0 ? 1 : 0)});
  }
  // Position head.
  if (f == "TOLVAN_POS_CMD") {
    // A negative position goes out as its two's complement, high byte first, followed by the two
    // status bytes.
    const auto p = static_cast<std::uint32_t>(position_);
    return reply(cmd, {u8(p >> 24), u8(p >> 16), u8(p >> 8), u8(p), pos_status_[0], pos_status_[1]});
  }
  // PIFOC compensation and ADC.
  if (f == "RAMP_COMP_LOAD_CMD") { compensation_.assign(d.begin(), d.end()); return ack(); }
  if (f == "PC_ADC_SET_CMD") { adc_.assign(d.begin(), d.end()); return ack(); }
  // Only while queued replies remain; otherwise the command falls through.
  if (f == "PC_ADC_READ_CMD" && adc_read_next_ < adc_reads_.size()) return reply(cmd, adc_reads_[adc_read_next_++]);
  // Status and supply bytes.
  auto it = status_.find(std::string(f));
  // A status byte is looked up by the name without its prefix and answered only for commands that
  // have a reply.
  if (it != status_.end() && cmd.reply > 0) return reply(cmd, {it->second});
  // The base class handles every command not matched above, and it does so without m_ held.
  l.unlock();
  return BoardSim::answer(cmd, frame);
}

}  // namespace quem::sim
