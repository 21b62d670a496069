// An instrument board on the far end of a serial line: it takes framed
// commands ([L][code][data][sum]) and answers each with an acknowledgement
// (0xFF) or a data reply of the command's reply length, as its command set
// says; it sends reports on demand and plays scripted protocol faults.
//
// The four command sets are the board's own transcription (board_sim.cpp),
// not the library's tables, so that a slip in one shows against the other.
// State for the board's commands (EEPROM, light level, ...) is to be added
// by overriding answer(); the base answers every known command with its
// acknowledgement or with the data set by set_reply_data (zeros by default).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <vector>

#include "serial_peer.h"

namespace quem::sim {

// One command of a board's set, as the board describes it.
struct BoardCommandSpec {
  int code;
  const char *name;
  int request;  // length byte of the request (0: only the board sends it)
  int reply;    // length byte of the data reply (0: acknowledged)
};

// The command set of a board type (1 XRHX, 3 HLX, 6 ARV, 7 FTP); empty for
// other types.
std::span<const BoardCommandSpec> board_commands(int board_type);

// True for the ramp-data command, whose 4-byte header ([L][code][n][sum])
// is followed by n 16-bit samples and the sum of their bytes.
bool is_ramp_data(const BoardCommandSpec &cmd);

// A whole frame: length byte, code, data, checksum.
Bytes board_frame(std::uint8_t code, std::span<const std::uint8_t> data);

class BoardSim : public SerialPeer {
 public:
  explicit BoardSim(int board_type);

  void on_receive(std::span<const std::uint8_t> bytes) override;

  // Protocol faults, each for the next `times` answers (in the order the
  // calls were made; a fault of SerialPeer::script shapes an answer too).
  void nak(int times);                   // refuse: [02 FE FE]
  void bad_checksum(int times);          // the answer with its checksum off by one
  void wrong_code(int times);            // a data reply echoing code + 1
  void empty_length(std::uint8_t length_byte, int times);  // only this length byte (0x00, 0x80..0xFF)
  // Before the next answer, `count` reports (code, value) go out.
  void reports_before(int count, std::uint8_t code, std::uint8_t value);
  // Endless chatter: every command is answered by `frames` reports and
  // nothing else (a board stuck sending). 0 ends it.
  void chatter(int frames, std::uint8_t code = 0x9B, std::uint8_t value = 0);

  // A report now: [03 code value sum].
  void send_report(std::uint8_t code, std::uint8_t value);
  // Data of the reply to a code (padded with zeros or cut to the reply length).
  void set_reply_data(int code, Bytes data);

  // Frames received whole, in order (checksum included).
  std::vector<Bytes> frames() const;
  // Frames whose checksum or request length was wrong.
  int bad_frames() const;
  int board_type() const { return board_; }

 protected:
  // The answer to a well-formed command (without faults): an ACK frame or a
  // data reply. A derived board keeps its device state here.
  virtual Bytes answer(const BoardCommandSpec &cmd, std::span<const std::uint8_t> frame);

 private:
  enum class Kind { nak, bad_checksum, wrong_code, empty_length, reports };
  struct Pending {
    Kind kind;
    int times;
    std::uint8_t a = 0, b = 0;
  };
  void handle_frame(const Bytes &frame);
  const BoardCommandSpec *find(int code) const;

  const int board_;
  mutable std::mutex mutex_;
  Bytes partial_;
  std::vector<Bytes> frames_;
  int bad_frames_ = 0;
  std::vector<Pending> pending_;
  int chatter_frames_ = 0;
  std::uint8_t chatter_code_ = 0, chatter_value_ = 0;
  std::vector<std::uint8_t> report_value_;  // value of each `reports` entry, in order
  std::map<int, Bytes> reply_data_;
};

}  // namespace quem::sim
