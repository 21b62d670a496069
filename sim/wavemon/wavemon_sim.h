// A wave monitor on the far end of a serial line: it takes ASCII commands
// ending in CR and answers each as the monitor does (ACK 0x06 / NAK 0x15,
// or the reply bytes followed by ACK), keeps the device state behind the
// commands (laser, status words, calibration, OPD, system gain), and plays
// scripted protocol faults.
//
// The command table (name, reply length) is the monitor's own description
// (wavemon_sim.cpp), not the library's tables.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "serial_peer.h"

namespace quem::sim {

class WaveMonSim : public SerialPeer {
 public:
  static constexpr std::uint8_t kAck = 0x06;
  static constexpr std::uint8_t kNak = 0x15;
  static constexpr std::uint32_t kCalibrated = 0x1u;
  static constexpr std::uint32_t kFullCal = 0x40000000u;
  static constexpr std::uint32_t kOtherKind = 0x80000000u;
  static constexpr std::uint32_t kLaserBit = 0x8000u;

  WaveMonSim();

  void on_receive(std::span<const std::uint8_t> bytes) override;

  // ---- device state ----
  // The nine words of the MS? reply (word 0 the status word); starts the
  // count of MS? reads again and drops a later status word.
  void set_status_words(const std::array<std::uint32_t, 9> &words);
  std::array<std::uint32_t, 9> status_words() const;
  // Words 3, 4, 5 as the monitor's float MHz values.
  void set_tune_limits_mhz(float upper_range, float lower_rate, float upper_rate);
  // Word 0 of every MS? after the first (a monitor whose kind bits show
  // only on the second read); CC? then answers by this word's kind.
  void set_later_status_word(std::uint32_t word0);
  // The calibration: CC? answers the system gain alone unless bit 30 of the
  // status word is set, then all 40 bytes.
  void set_calibration(const std::array<float, 4> &adc_gain, float sys_gain, const std::array<std::uint16_t, 4> &adc_offset,
                       const std::array<float, 3> &phase_offset);
  // Laser: the state and the other bits of the LO? value; after LO=d the
  // laser bit follows after `reads` LO? reads (0: at once; -1: never).
  void set_laser(bool on, std::uint32_t other_bits = 0);
  void set_laser_delay(int reads);
  bool laser_on() const;
  int laser_reads() const;
  // RR=a,b answers these two words; the last a, b received.
  void set_ramp_pair(std::int32_t first, std::int32_t second);
  std::pair<long, long> last_ramp_request() const;
  // Last CL= value and SS= text received ("" / 0 before any).
  long long monitor_opd() const;
  std::string sys_gain_text() const;
  // The answer to a command, replacing the monitor's own (for any text,
  // known or not; raw bytes, nothing added).
  void set_answer(const std::string &command, Bytes reply);

  // ---- faults, each for the next `times` answers, in call order ----
  void nak(int times);                                   // the closing ACK becomes NAK
  void bad_closing_byte(std::uint8_t byte, int times);   // the closing ACK becomes `byte`

  // Commands received (text without the CR), in order.
  std::vector<std::string> commands() const;
  // Commands it did not know (answered with NAK).
  int unknown_commands() const;

 private:
  Bytes answer(const std::string &command, bool &raw);
  void handle(const std::string &command);

  mutable std::mutex mutex_;
  std::string partial_;
  std::vector<std::string> commands_;
  int unknown_ = 0;
  std::array<std::uint32_t, 9> status_{};
  std::vector<std::uint32_t> later_word0_;
  int status_reads_ = 0;
  std::array<float, 4> adc_gain_{};
  float sys_gain_ = 0.0f;
  std::array<std::uint16_t, 4> adc_offset_{};
  std::array<float, 3> phase_offset_{};
  bool laser_ = false;
  bool laser_target_ = false;
  std::uint32_t laser_bits_ = 0;
  int laser_delay_ = 0;
  int laser_pending_ = 0;
  int laser_reads_ = 0;
  std::int32_t ramp_first_ = 0, ramp_second_ = 0;
  long ramp_a_ = 0, ramp_b_ = 0;
  long long opd_ = 0;
  std::string gain_text_;
  std::map<std::string, Bytes> answers_;
  struct Pending {
    std::uint8_t closing;
    int times;
  };
  std::vector<Pending> pending_;
};

}  // namespace quem::sim
