// The board simulator: its command sets and its answers.
#include "board_sim.h"

#include <optional>
#include <string_view>

namespace quem::sim {
namespace {

using Command = BoardCommandSpec;

// The UZ1 command set, as the board describes it: code, name, request length, reply length.
const Command kUz1[] = {
    {0, "UZ1_INVALID_CMD", 0, 0},
    {1, "UZ1_MOTOR_MOVE_CMD", 5, 0},
    {2, "UZ1_MOTOR_READ_CMD", 3, 3},
    {3, "UZ1_PZT_SET_CMD", 8, 0},
    {4, "UZ1_PZT_POWER_CMD", 3, 0},
    {5, "UZ1_LLC_SET_CMD", 4, 0},
    {6, "UZ1_LLC_READ_CMD", 2, 4},
    {7, "UZ1_LLC_MODE_SET_CMD", 5, 0},
    {8, "UZ1_LLC_MODE_READ_CMD", 2, 3},
    {9, "UZ1_RAMP_REQUEST_CMD", 2, 14},
    {10, "UZ1_EE_SERIAL_SET_CMD", 6, 0},
    {11, "UZ1_EE_SERIAL_READ_CMD", 2, 6},
    {12, "UZ1_EE_CAMERA_SET_CMD", 3, 0},
    {13, "UZ1_EE_CAMERA_READ_CMD", 2, 3},
    {14, "UZ1_EE_LIGHT_SET_CMD", 3, 0},
    {15, "UZ1_EE_LIGHT_READ_CMD", 2, 3},
    {16, "UZ1_EE_SYSTEM_SET_CMD", 3, 0},
    {17, "UZ1_EE_SYSTEM_READ_CMD", 2, 3},
    {18, "UZ1_EE_SYSDATE_SET_CMD", 4, 0},
    {19, "UZ1_EE_SYSDATE_READ_CMD", 2, 4},
    {20, "UZ1_EE_INSTRBD_SET_CMD", 3, 0},
    {21, "UZ1_EE_INSTRBD_READ_CMD", 2, 3},
    {22, "UZ1_ADC_P12_READ_CMD", 2, 3},
    {23, "UZ1_ADC_N15_READ_CMD", 2, 3},
    {24, "UZ1_ADC_P15_READ_CMD", 2, 3},
    {25, "UZ1_ADC_P200_READ_CMD", 2, 3},
    {26, "UZ1_SYSERR_CMD", 2, 3},
    {27, "UZ1_PZT_CHK_CMD", 2, 3},
    {28, "UZ1_RESET_UART_CMD", 2, 0},
    {29, "UZ1_READ_IO_CMD", 4, 5},
    {30, "UZ1_WRITE_IO_CMD", 5, 0},
    {31, "UZ1_SW_VERSION_CMD", 2, 3},
    {32, "UZ1_RAMP_LOAD_CMD", 15, 0},
    {33, "UZ1_RAMP_DAC_CMD", 4, 0},
    {34, "UZ1_RAMP_DATA_CMD", 4, 3},
    {35, "UZ1_RAMP_COMPLETE_CMD", 2, 0},
    {36, "UZ1_RAMP_ABORT_CMD", 2, 0},
    {37, "UZ1_RAMP_DELETE_CMD", 3, 0},
    {38, "UZ1_RAMP_IDLE_CMD", 2, 3},
    {39, "UZ1_RAMP_START_CMD", 3, 0},
    {40, "UZ1_PZT3_DISCONNECT_CMD", 3, 0},
    {41, "UZ1_POWER_CHK_CMD", 2, 3},
    {42, "UZ1_PIFOC_LEVEL_CMD", 4, 0},
    {43, "UZ1_PIFOC_RESET_CMD", 5, 0},
    {44, "UZ1_CAMERA_RES_CMD", 3, 0},
    {45, "UZ1_PZT_TYPE_CMD", 3, 0},
    {46, "UZ1_PC_READ_CMD", 2, 27},
    {47, "UZ1_PC_ADC_SET_CMD", 7, 0},
    {48, "UZ1_PC_ADC_READ_CMD", 3, 7},
    {49, "UZ1_RAMP_COMP_LOAD_CMD", 10, 0},
    {50, "UZ1_PC_RAMP_DONE_CMD", 2, 0},
    {51, "UZ1_EXPANSION_BD_CMD", 2, 3},
    {52, "UZ1_LCZDRIVE_CMD", 3, 0},
    {53, "UZ1_RAMP_UPDATERATE_CMD", 5, 3},
    {54, "UZ1_CUSTOM_CAMERA_CMD", 10, 0},
    {55, "UZ1_ZOOM_POSITION_CMD", 0, 3},
    {56, "UZ1_TURRET_POSITION_CMD", 0, 3},
    {57, "UZ1_ZOOMPOS_REPORT_CMD", 3, 0},
    {58, "UZ1_TURRETPOS_REPORT_CMD", 3, 0},
};

// The UZ2 command set, as the board describes it: code, name, request length, reply length.
const Command kUz2[] = {
    {0, "UZ2_INVALID_CMD", 0, 0},
    {1, "UZ2_PZT_SET_CMD", 8, 0},
    {2, "UZ2_PZT_POWER_CMD", 3, 0},
    {3, "UZ2_LLC_SET_CMD", 3, 0},
    {4, "UZ2_LLC_READ_CMD", 2, 3},
    {5, "UZ2_LLC_MODE_SET_CMD", 4, 0},
    {6, "UZ2_LLC_MODE_READ_CMD", 2, 3},
    {7, "UZ2_EE_SERIAL_SET_CMD", 6, 0},
    {8, "UZ2_EE_SERIAL_READ_CMD", 2, 6},
    {9, "UZ2_EE_CAMERA_SET_CMD", 3, 0},
    {10, "UZ2_EE_CAMERA_READ_CMD", 2, 3},
    {11, "UZ2_EE_LIGHT_SET_CMD", 3, 0},
    {12, "UZ2_EE_LIGHT_READ_CMD", 2, 3},
    {13, "UZ2_EE_SYSTEM_SET_CMD", 3, 0},
    {14, "UZ2_EE_SYSTEM_READ_CMD", 2, 3},
    {15, "UZ2_EE_SYSDATE_SET_CMD", 4, 0},
    {16, "UZ2_EE_SYSDATE_READ_CMD", 2, 4},
    {17, "UZ2_EE_INSTRBD_SET_CMD", 3, 0},
    {18, "UZ2_EE_INSTRBD_READ_CMD", 2, 3},
    {19, "UZ2_ADC_P12_READ_CMD", 2, 3},
    {20, "UZ2_ADC_N15_READ_CMD", 2, 3},
    {21, "UZ2_ADC_P15_READ_CMD", 2, 3},
    {22, "UZ2_ADC_P200_READ_CMD", 2, 3},
    {23, "UZ2_SYSERR_CMD", 2, 3},
    {24, "UZ2_PZT_CHK_CMD", 2, 3},
    {25, "UZ2_RESET_UART_CMD", 2, 0},
    {26, "UZ2_RAMP_START_CMD", 3, 0},
    {27, "UZ2_RAMP_REQUEST_CMD", 2, 6},
    {28, "UZ2_SW_VERSION_CMD", 2, 3},
    {29, "UZ2_RAMP_LOAD_CMD", 15, 0},
    {30, "UZ2_RAMP_DAC_CMD", 4, 0},
    {31, "UZ2_WAND_CMD", 3, 0},
    {32, "UZ2_TOLVAN_INIT_CMD", 2, 3},
    {33, "UZ2_TOLVAN_POS_CMD", 2, 8},
    {34, "UZ2_LLC_STABLE_CMD", 2, 3},
    {35, "UZ2_FKEY_CMD", 0, 3},
    {36, "UZ2_VIDEO_PR_CMD", 2, 0},
    {37, "UZ2_LOCK_POS_CMD", 3, 0},
    {38, "UZ2_WAND_MOTION_CMD", 2, 3},
    {39, "UZ2_WAND_MODE_CMD", 2, 3},
    {40, "UZ2_PZT3_CMD", 2, 3},
    {41, "UZ2_PZT3_RESET_CMD", 2, 0},
    {42, "UZ2_PZT3_STATUS_CMD", 2, 3},
    {43, "UZ2_PZT3_PWRCHK_CMD", 2, 3},
    {44, "UZ2_PZT3_RAMP_CMD", 8, 0},
    {45, "UZ2_RAMP_DATA_CMD", 4, 3},
    {46, "UZ2_RAMP_COMPLETE_CMD", 2, 0},
    {47, "UZ2_RAMP_DELETE_CMD", 3, 0},
    {48, "UZ2_RAMP_IDLE_CMD", 2, 3},
    {49, "UZ2_POWER_CHK_CMD", 2, 3},
    {50, "UZ2_TOLVAN_CMD", 2, 3},
    {51, "UZ2_DD_VOLTCHK_CMD", 2, 3},
    {52, "UZ2_READ_IO_CMD", 4, 5},
    {53, "UZ2_WRITE_IO_CMD", 5, 0},
    {54, "UZ2_CAMERA_RES_CMD", 3, 0},
    {55, "UZ2_ALIGN_VIEW_CMD", 0, 3},
    {56, "UZ2_CUSTOM_CAMERA_CMD", 4, 0},
    {57, "UZ2_RING_SPOT_CMD", 0, 3},
    {58, "UZ2_CHANGE_RINGSPOT_CMD", 3, 0},
    {59, "UZ2_CHANGE_ALIGNVIEW_CMD", 3, 0},
    {60, "UZ2_WAND_MODE2_CMD", 2, 3},
    {61, "UZ2_AV_MOVING_CMD", 2, 3},
    {62, "UZ2_RS_MOVING_CMD", 2, 3},
};

// The ARV command set, as the board describes it: code, name, request length, reply length.
const Command kArv[] = {
    {1, "ARV_PZT_SET_CMD", 4, 0},
    {2, "ARV_SHUTTER_STATE_CMD", 3, 0},
    {3, "ARV_LLC_SET_CMD", 3, 0},
    {4, "ARV_LLC_READ_CMD", 2, 3},
    {5, "ARV_EE_SERIAL_SET_CMD", 6, 0},
    {6, "ARV_EE_SERIAL_READ_CMD", 2, 6},
    {7, "ARV_EE_CAMERA_SET_CMD", 3, 0},
    {8, "ARV_EE_CAMERA_READ_CMD", 2, 3},
    {9, "ARV_EE_LIGHT_SET_CMD", 3, 0},
    {10, "ARV_EE_LIGHT_READ_CMD", 2, 3},
    {11, "ARV_EE_SYSTEM_SET_CMD", 3, 0},
    {12, "ARV_EE_SYSTEM_READ_CMD", 2, 3},
    {13, "ARV_EE_SYSDATE_SET_CMD", 4, 0},
    {14, "ARV_EE_SYSDATE_READ_CMD", 2, 4},
    {15, "ARV_EE_INSTRBD_SET_CMD", 3, 0},
    {16, "ARV_EE_INSTRBD_READ_CMD", 2, 3},
    {17, "ARV_ADC_P12_READ_CMD", 2, 3},
    {18, "ARV_ADC_N15_READ_CMD", 2, 3},
    {19, "ARV_ADC_P15_READ_CMD", 2, 3},
    {20, "ARV_SYSERR_CMD", 2, 3},
    {21, "ARV_RESET_UART_CMD", 2, 0},
    {22, "ARV_RAMP_START_CMD", 3, 0},
    {23, "ARV_RAMP_REQUEST_CMD", 2, 6},
    {24, "ARV_SW_VERSION_CMD", 2, 3},
    {25, "ARV_RAMP_LOAD_CMD", 15, 0},
    {26, "ARV_RAMP_DAC_CMD", 4, 0},
    {27, "ARV_WAND_CMD", 3, 0},
    {28, "ARV_LLC_STABLE_CMD", 2, 3},
    {29, "ARV_FKEY_CMD", 0, 3},
    {30, "ARV_VIDEO_PR_CMD", 2, 0},
    {31, "ARV_LOCK_POS_CMD", 3, 0},
    {32, "ARV_WAND_MOTION_CMD", 2, 3},
    {33, "ARV_WAND_MODE_CMD", 2, 3},
    {34, "ARV_RAMP_DATA_CMD", 4, 3},
    {35, "ARV_RAMP_COMPLETE_CMD", 2, 0},
    {36, "ARV_RAMP_DELETE_CMD", 3, 0},
    {37, "ARV_RAMP_IDLE_CMD", 2, 3},
    {38, "ARV_POWER_CHK_CMD", 2, 3},
    {39, "ARV_ALIGN_VIEW_CMD", 0, 3},
    {40, "ARV_READ_IO_CMD", 4, 5},
    {41, "ARV_WRITE_IO_CMD", 5, 0},
    {42, "ARV_SHUTTER_OUTPUT_CMD", 3, 0},
};

// The FTP command set, as the board describes it: code, name, request length, reply length.
const Command kFtp[] = {
    {0, "FTP_INVALID_CMD", 0, 0},
    {1, "FTP_MOTOR_MOVE_CMD", 3, 0},
    {2, "FTP_MOTOR_READ_CMD", 2, 3},
    {3, "FTP_LLC_SET_CMD", 4, 0},
    {4, "FTP_LLC_READ_CMD", 2, 4},
    {5, "FTP_READ_RDI_LOCKEDP_CMD", 2, 3},
    {6, "FTP_READ_RDI_MEASERR_CMD", 2, 3},
    {7, "FTP_RAMP_REQUEST_CMD", 2, 14},
    {8, "FTP_EE_SERIAL_SET_CMD", 6, 0},
    {9, "FTP_EE_SERIAL_READ_CMD", 2, 6},
    {10, "FTP_EE_CAMERA_SET_CMD", 3, 0},
    {11, "FTP_EE_CAMERA_READ_CMD", 2, 3},
    {12, "FTP_EE_LIGHT_SET_CMD", 3, 0},
    {13, "FTP_EE_LIGHT_READ_CMD", 2, 3},
    {14, "FTP_EE_SYSTEM_SET_CMD", 3, 0},
    {15, "FTP_EE_SYSTEM_READ_CMD", 2, 3},
    {16, "FTP_EE_SYSDATE_SET_CMD", 4, 0},
    {17, "FTP_EE_SYSDATE_READ_CMD", 2, 4},
    {18, "FTP_EE_INSTRBD_SET_CMD", 3, 0},
    {19, "FTP_EE_INSTRBD_READ_CMD", 2, 3},
    {20, "FTP_ADC_P12_READ_CMD", 2, 3},
    {21, "FTP_ADC_N15_READ_CMD", 2, 3},
    {22, "FTP_ADC_P15_READ_CMD", 2, 3},
    {23, "FTP_SYSERR_CMD", 2, 3},
    {24, "FTP_RESET_UART_CMD", 2, 0},
    {25, "FTP_READ_IO_CMD", 4, 5},
    {26, "FTP_WRITE_IO_CMD", 5, 0},
    {27, "FTP_SW_VERSION_CMD", 2, 3},
    {28, "FTP_RAMP_LOAD_CMD", 15, 0},
    {29, "FTP_RAMP_DAC_CMD", 4, 0},
    {30, "FTP_RAMP_DATA_CMD", 4, 3},
    {31, "FTP_RAMP_COMPLETE_CMD", 2, 0},
    {32, "FTP_RAMP_ABORT_CMD", 2, 0},
    {33, "FTP_RAMP_DELETE_CMD", 3, 0},
    {34, "FTP_RAMP_IDLE_CMD", 2, 3},
    {35, "FTP_RAMP_START_CMD", 3, 0},
    {36, "FTP_POWER_CHK_CMD", 2, 3},
    {37, "FTP_PIFOC_LEVEL_CMD", 4, 0},
    {38, "FTP_PIFOC_RESET_CMD", 5, 0},
    {39, "FTP_RESET_RDI_CMD", 2, 0},
    {40, "FTP_RAMP_UPDATERATE_CMD", 5, 3},
    {41, "FTP_CUSTOM_CAMERA_CMD", 10, 0},
};
// The acknowledgement and refusal both go out as code-only frames: board_frame(kAck, {}) gives [02
// FF FF] and board_frame(kNak, {}) gives [02 FE FE], since the checksum is then the code byte
// itself.
constexpr std::uint8_t kAck = 0xFF;
constexpr std::uint8_t kNak = 0xFE;

// Sums in an unsigned and keeps the low 8 bits, so the checksum is the byte sum modulo 256; for
// example 1D 10 00 gives 2D, and FF 02 gives 01. An empty span sums to 0.
std::uint8_t sum_of(std::span<const std::uint8_t> bytes) {
  unsigned sum = 0;
  for (std::uint8_t b : bytes) sum += b;
  return static_cast<std::uint8_t>(sum);
}

}  // namespace

// Only types 1, 3, 6 and 7 have a set. For any other type the empty span makes find() return
// nullptr for every code, so every received frame counts as bad and is answered with a NAK.
std::span<const BoardCommandSpec> board_commands(int board_type) {
  switch (board_type) {
    case 1: return kUz1;
    case 3: return kUz2;
    case 6: return kArv;
    case 7: return kFtp;
    default: return {};
  }
}

// The length byte counts the code, the data and the checksum, but not itself. The checksum covers
// the code and the data. For example, code 1F with data {05} gives [03 1F 05 24].
Bytes board_frame(std::uint8_t code, std::span<const std::uint8_t> data) {
  Bytes f;
  f.push_back(static_cast<std::uint8_t>(data.size() + 2));
  f.push_back(code);
  f.insert(f.end(), data.begin(), data.end());
  // subspan(1) leaves the length byte out of the sum, matching what handle_frame checks on
  // received frames.
  f.push_back(sum_of(std::span(f).subspan(1)));
  return f;
}

BoardSim::BoardSim(int board_type) : board_(board_type) {}

// Each fault call appends one entry, so faults are played strictly in call order. A later call
// waits until every earlier entry has used up its `times`.
void BoardSim::nak(int times) {
  std::lock_guard lock(mutex_);
  pending_.push_back({Kind::nak, times});
}
void BoardSim::bad_checksum(int times) {
  std::lock_guard lock(mutex_);
  pending_.push_back({Kind::bad_checksum, times});
}
void BoardSim::wrong_code(int times) {
  std::lock_guard lock(mutex_);
  pending_.push_back({Kind::wrong_code, times});
}
void BoardSim::empty_length(std::uint8_t length_byte, int times) {
  std::lock_guard lock(mutex_);
  pending_.push_back({Kind::empty_length, times, length_byte});
}
// The entry keeps count in `a` and code in `b` and is used once. Its value goes into
// report_value_, which handle_frame pops in step with the reports entries it meets.
void BoardSim::reports_before(int count, std::uint8_t code, std::uint8_t value) {
  std::lock_guard lock(mutex_);
  pending_.push_back({Kind::reports, 1, static_cast<std::uint8_t>(count), code});
  report_value_.push_back(value);
}
// This overwrites any earlier chatter rather than queueing it. While frames > 0 it takes
// precedence over every pending fault, and those faults stay unconsumed until chatter is set back
// to 0.
void BoardSim::chatter(int frames, std::uint8_t code, std::uint8_t value) {
  std::lock_guard lock(mutex_);
  chatter_frames_ = frames;
  chatter_code_ = code;
  chatter_value_ = value;
}

// Goes out at once through send_raw, without waiting for a command and without touching the fault
// queue.
void BoardSim::send_report(std::uint8_t code, std::uint8_t value) {
  const std::uint8_t data[] = {value};
  send_raw(board_frame(code, data));
}

// A second call for the same code replaces the first. answer() pads or cuts the data to the reply
// length only when it builds a reply.
void BoardSim::set_reply_data(int code, Bytes data) {
  std::lock_guard lock(mutex_);
  reply_data_[code] = std::move(data);
}

std::vector<Bytes> BoardSim::frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

int BoardSim::bad_frames() const {
  std::lock_guard lock(mutex_);
  return bad_frames_;
}

// Matches by name suffix, so the one test serves the ramp-data command of all four sets.
bool is_ramp_data(const BoardCommandSpec &cmd) {
  const std::string_view name = cmd.name;
  return name.ends_with("_RAMP_DATA_CMD");
}

// A linear scan of the board's set that returns the first entry with this code, or nullptr if none
// has it.
const BoardCommandSpec *BoardSim::find(int code) const {
  for (const BoardCommandSpec &c : board_commands(board_))
    if (c.code == code) return &c;
  return nullptr;
}

// The reply length counts code and checksum, so a data reply carries reply - 2 data bytes. For
// example, SW_VERSION_CMD with reply 3 carries one byte, and PC_READ_CMD with reply 27 carries 25.
Bytes BoardSim::answer(const BoardCommandSpec &cmd, std::span<const std::uint8_t>) {
  if (cmd.reply == 0) {
    const std::uint8_t none[1] = {};
    return board_frame(kAck, std::span(none, 0));
  }
  Bytes data;
  {
    std::lock_guard lock(mutex_);
    auto it = reply_data_.find(cmd.code);
    if (it != reply_data_.end()) data = it->second;
  }
  // Pads with zeros when no data was set or the data is too short, and cuts longer data down to
  // the length.
  data.resize(static_cast<std::size_t>(cmd.reply - 2), 0);
  return board_frame(static_cast<std::uint8_t>(cmd.code), data);
}

// Bytes are collected under the lock. The complete frames are then handled after the lock is
// released, because handle_frame and answer() lock mutex_ again, and a std::mutex cannot be locked
// twice by one thread.
void BoardSim::on_receive(std::span<const std::uint8_t> bytes) {
  std::vector<Bytes> whole;
  {
    std::lock_guard lock(mutex_);
    partial_.insert(partial_.end(), bytes.begin(), bytes.end());
    while (!partial_.empty()) {
      const std::uint8_t length = partial_[0];
      // A length byte of 0, 1 or 0x80 and above cannot start a frame. Each such byte counts as one
      // bad frame and is dropped alone, so the stream resynchronises byte by byte.
      if (length < 2 || length >= 0x80) {  // no frame starts here
        ++bad_frames_;
        partial_.erase(partial_.begin());
        continue;
      }
      // The frame is not complete yet; its bytes stay in partial_ until more arrive.
      if (partial_.size() < std::size_t{length} + 1u) break;
      // A ramp-data header is followed by its samples and their checksum.
      std::size_t whole_size = std::size_t{length} + 1u;
      const BoardCommandSpec *cmd = find(partial_[1]);
      if (cmd != nullptr && is_ramp_data(*cmd) && length == cmd->request)
        whole_size += 2u * ((std::size_t{partial_[2]} << 8) | partial_[3]) + 1u;
      if (partial_.size() < whole_size) break;
      whole.emplace_back(partial_.begin(), partial_.begin() + static_cast<std::ptrdiff_t>(whole_size));
      partial_.erase(partial_.begin(), partial_.begin() + static_cast<std::ptrdiff_t>(whole_size));
    }
  }
  for (const Bytes &f : whole) handle_frame(f);
}

// Frames reaching here hold at least 3 bytes, because on_receive only passes length bytes of 2 or
// more, so frame[1] and the checksum byte always exist.
void BoardSim::handle_frame(const Bytes &frame) {
  const std::uint8_t none[1] = {};
  const auto no_data = std::span<const std::uint8_t>(none, 0);
  const BoardCommandSpec *cmd = find(frame[1]);
  bool sum_ok = sum_of(std::span(frame).subspan(1, frame.size() - 2)) == frame.back();
  // For a ramp-data frame, the plain checksum over the whole frame is replaced by two sums. One
  // covers code and count against frame[4]; the other covers the sample bytes, from byte 5 up to
  // the last byte, against the final byte.
  if (cmd != nullptr && is_ramp_data(*cmd) && frame.size() >= 6 && frame[0] == cmd->request) {
    // Header sum over code and count, then the sum of the sample bytes.
    sum_ok = sum_of(std::span(frame).subspan(1, 3)) == frame[4] &&
             sum_of(std::span(frame).subspan(5, frame.size() - 6)) == frame.back();
  }
  // An unknown code or a length byte different from the command's request length makes the frame
  // malformed, just as a bad checksum does.
  const bool well_formed = sum_ok && cmd != nullptr && cmd->request == frame[0];

  Bytes out;
  Bytes before;
  std::optional<Pending> fault;
  bool chattering = false;
  {
    std::lock_guard lock(mutex_);
    // Every complete frame is recorded, including malformed ones.
    frames_.push_back(frame);
    if (!well_formed) ++bad_frames_;
    // Chatter answers with `chatter_frames_` copies of one report and nothing else. The early
    // return below skips both the NAK and the pending faults.
    if (chatter_frames_ > 0) {
      chattering = true;
      const std::uint8_t data[] = {chatter_value_};
      const Bytes report = board_frame(chatter_code_, data);
      for (int i = 0; i < chatter_frames_; ++i) before.insert(before.end(), report.begin(), report.end());
    } else if (!pending_.empty()) {
      Pending &p = pending_.front();
      // The entry is copied before its count drops, so `fault` still holds it after the entry is
      // erased.
      fault = p;
      if (p.kind == Kind::reports) {
        const std::uint8_t data[] = {report_value_.front()};
        report_value_.erase(report_value_.begin());
        const Bytes report = board_frame(p.b, data);
        for (int i = 0; i < p.a; ++i) before.insert(before.end(), report.begin(), report.end());
      }
      // An entry created with times 0 or less is still used once before it is removed.
      if (--p.times <= 0) pending_.erase(pending_.begin());
    }
  }
  if (chattering) {
    send_raw(before);
    return;
  }
  // Reports queued with reports_before go out ahead of the answer, as separate frames.
  if (!before.empty()) send_raw(before);

  // A malformed frame gets a NAK instead of answer(). A pending fault still applies to that NAK
  // afterwards; bad_checksum, for instance, turns it into [02 FE FF].
  if (!well_formed) {
    out = board_frame(kNak, no_data);
  } else {
    // Called without the lock held, so an override can take its own lock.
    out = answer(*cmd, frame);
  }
  if (fault) {
    switch (fault->kind) {
      case Kind::nak: out = board_frame(kNak, no_data); break;
      case Kind::bad_checksum: out.back() = static_cast<std::uint8_t>(out.back() + 1); break;
      // Raising the checksum along with the code keeps the frame's own sum valid, so only the code
      // is wrong. An ACK [02 FF FF] becomes [02 00 00].
      case Kind::wrong_code:
        out[1] = static_cast<std::uint8_t>(out[1] + 1);
        out.back() = static_cast<std::uint8_t>(out.back() + 1);
        break;
      // The whole answer is replaced by the single length byte the test chose.
      case Kind::empty_length: out = Bytes{fault->a}; break;
      case Kind::reports: break;
    }
  }
  reply(out);
}

}  // namespace quem::sim
