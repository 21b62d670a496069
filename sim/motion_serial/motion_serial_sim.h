// A six-axis serial motion controller on the far end of a serial line.
//
// It takes command lines (text, checksum character, LF), answers each good
// one with an ACK line (06 46 0A) and, for the queries, a reply line; a line
// with a wrong checksum, an unknown code or missing arguments gets a NAK line
// (15 55 0A). Axis state (positions, moving, home found, errors, joystick,
// settings) is enough for RS, RP, RR, RE, RC, MV, ST, FH, ZH, HS, GC, JE, JD.
// The command set is the controller's own transcription (the .cpp), apart
// from the library's table.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "serial_peer.h"

namespace quem::sim {

struct MotionCommand {
  const char *code;
  const char *name;
};

// The controller's command set in its numbering from 1 (67 commands).
std::span<const MotionCommand> motion_serial_commands();

// The line for a text: text, checksum character, LF.
std::string motion_line(std::string_view text);

class MotionSerialSim : public SerialPeer {
 public:
  static constexpr int kAxes = 6;

  // Axis statuses the controller reports (its status table: 1 moving,
  // 2 not moving, 3 not moving on an error, 6 under joystick).
  static constexpr std::uint16_t kMoving = 1;
  static constexpr std::uint16_t kNotMoving = 2;
  static constexpr std::uint16_t kStoppedOnError = 3;
  static constexpr std::uint16_t kJoystick = 6;

  struct Axis {
    std::int32_t position = 0;
    std::uint16_t status = kNotMoving;  // when not moving and not under joystick
    std::uint16_t error = 0;       // the RE number
    int moving_polls = 0;          // RS queries still answering "moving"
    std::uint16_t end_status = kNotMoving;  // status after the move ends
    std::uint16_t end_error = 0;       // error number after the move ends
    bool home_found = false;
    bool home_findable = true;  // FH answers found (1) or not (0)
    bool joystick = false;
    bool joystick_stuck = false;  // JE and JD leave `joystick` as it is
    std::uint16_t mode = 1;    // MM: 1 absolute, 0 relative (the controller starts absolute)
    std::uint16_t config = 0;  // GC
  };

  struct Line {
    std::string text;  // checksum character removed when it was right
    bool checksum_ok;
  };

  MotionSerialSim();

  void on_receive(std::span<const std::uint8_t> bytes) override;

  // --- state
  Axis axis(int index) const;
  void set_axis(int index, const Axis &axis);
  // RS queries that a move answers as moving before its end status.
  void set_move_polls(int polls);
  void set_revision(std::uint16_t major, std::uint16_t minor);
  void set_config(std::string name, std::uint16_t major, std::uint16_t minor);
  void set_controller_status(std::uint16_t status);
  // The controller's own error number, the last value of the RE reply.
  void set_controller_error(std::uint16_t error);
  void set_z_home_result(std::uint16_t result);
  // The last AA, AR, AS value of an axis (-1: none).
  long setting(std::string_view code, int axis) const;
  bool position_reports() const;

  // --- faults, each for the next `times` answers, in call order
  void nak(int times);           // answer with a NAK line
  void bad_checksum(int times);  // the answer's first line with a wrong checksum
  // Lines (texts; checksum and LF added) sent before the next answer's ACK,
  // or between its ACK and its reply.
  void inject_before_ack(std::string text);
  void inject_before_reply(std::string text);
  // A line of the controller's own, at once.
  void send_line(std::string_view text);
  void send_position_report();  // "RP" with the six positions
  void send_function_key(int key);
  void send_estop();  // "EP"
  void send_reset();  // "EL"

  // --- transcript
  std::vector<Line> lines() const;
  // Texts of the lines with a right checksum, in order.
  std::vector<std::string> commands() const;
  int bad_lines() const;

 private:
  enum class Kind { nak, bad_checksum };
  struct Pending {
    Kind kind;
    int times;
  };
  void handle_line(std::string raw);
  // The ACK and reply texts of a good command; empty for a refused one.
  std::vector<std::string> answer(std::string_view text);
  std::string status_reply();
  std::uint16_t status_of(Axis &axis, bool poll);

  mutable std::mutex mutex_;
  std::string partial_;
  std::vector<Line> lines_;
  int bad_lines_ = 0;
  std::array<Axis, kAxes> axes_{};
  std::map<std::pair<std::string, int>, long> settings_;
  int move_polls_ = 0;
  std::uint16_t major_ = 2, minor_ = 0;
  std::string config_name_ = "SIM.CFG";
  std::uint16_t config_major_ = 1, config_minor_ = 0;
  std::uint16_t controller_status_ = 0;
  std::uint16_t controller_error_ = 0;
  std::uint16_t z_home_result_ = 0;
  bool position_reports_ = false;
  std::vector<Pending> pending_;
  std::deque<std::string> before_ack_, before_reply_;
};

}  // namespace quem::sim
