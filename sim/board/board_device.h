// An instrument board with device state behind its commands: the identity
// EEPROM, status and supply bytes, the software version, the light level
// (counted downwards on XRHX and FTP), IO registers 4096..6143, ramp slots,
// the align-view and ring-spot moving flags, PIFOC compensation and ADC
// settings. Commands are told apart by the board's own names (board_sim.cpp),
// never by the library's tables.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "board_sim.h"

namespace quem::sim {

class BoardDevice : public BoardSim {
 public:
  explicit BoardDevice(int board_type);

  struct Eeprom {
    std::uint32_t serial = 0;
    std::uint8_t camera = 0, light = 0, system = 0, board = 0;
    std::uint16_t date = 0;
  };
  struct RampSlot {
    Bytes header;                      // the 12 bytes after the slot byte
    std::vector<std::uint16_t> samples;
    bool complete = false;
  };

  void set_eeprom(const Eeprom &e);
  Eeprom eeprom() const;
  // Status bytes by the board's command name without its prefix
  // ("SYSERR_CMD", "POWER_CHK_CMD", "ADC_P12_READ_CMD", "SW_VERSION_CMD", ...).
  void set_status(const std::string &name, std::uint8_t value);
  // The light level as the operator sees it (0 = dark), whatever the board's count.
  void set_light_level(int level);
  int light_level() const;
  void set_io(int address, std::uint8_t value);
  std::uint8_t io(int address) const;
  RampSlot ramp_slot(int slot) const;
  // The moving flags set by a change command clear after `polls` reads of
  // the flag; -1: never.
  void set_moving_polls(int polls);
  int moving_reads() const;
  // From the n-th read of a moving flag on (1: the first), the board refuses
  // the read (NAK); 0: never.
  void refuse_moving_reads_from(int n);
  // The board refuses (NAK) every request of this command (name without its
  // prefix, "LLC_MODE_SET_CMD"); an empty name refuses none.
  void refuse_command(const std::string &name);
  // Bytes the ramp-status request answers with (padded with zeros).
  void set_ramp_status(Bytes bytes);
  // Position head: 32-bit position and two status bytes.
  void set_position(std::int32_t position, std::uint8_t s1, std::uint8_t s2);
  Bytes compensation() const;
  Bytes adc_setting() const;
  // Reply data of the coming ADC reads (5 bytes each: 32-bit value, shift
  // byte), one per read in order; once they are used up, an ADC read answers
  // as set_reply_data says (zeros by default).
  void queue_adc_reads(std::vector<Bytes> replies);

 protected:
  Bytes answer(const BoardCommandSpec &cmd, std::span<const std::uint8_t> frame) override;

 private:
  Bytes reply(const BoardCommandSpec &cmd, Bytes data) const;
  Bytes ack() const;
  int light_top() const;  // 0: the board counts upwards

  mutable std::mutex m_;
  Eeprom ee_;
  std::map<std::string, std::uint8_t> status_;
  int level_ = 0;
  std::map<int, std::uint8_t> io_;
  std::map<int, RampSlot> slots_;
  int loading_ = -1;  // slot that ramp data goes to
  int moving_polls_ = 0;
  int av_left_ = 0, rs_left_ = 0;
  int moving_reads_ = 0;
  int refuse_from_ = 0;
  std::string refused_;
  Bytes ramp_status_;
  std::int32_t position_ = 0;
  std::uint8_t pos_status_[2] = {0, 0};
  Bytes compensation_;
  Bytes adc_;
  std::vector<Bytes> adc_reads_;
  std::size_t adc_read_next_ = 0;
  std::uint8_t llc_mode_ = 0;
};

}  // namespace quem::sim
