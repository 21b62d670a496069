// A temperature sensor (process controller) on the far end of a serial line.
// Every frame starts with EOT and the address "0011":
//   write          EOT 0011 STX text ETX BCC  -> ACK (0x06), or NAK (0x15)
//   read request   EOT 0011 mnemonic ENQ      -> STX mnemonic value ETX BCC,
//                                                or EOT for an unknown mnemonic
//   error query    EOT 0011 E E               -> STX error text ETX BCC
// BCC is the exclusive-or of every byte after STX up to and including ETX.
// A write's text is a two-character mnemonic and its value; the sensor keeps
// the value, and a read request answers it. Parsing follows the device's
// own description (tempsensor_sim.cpp), not the library's code.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "serial_peer.h"

namespace quem::sim {

class TempSensorSim : public SerialPeer {
 public:
  static constexpr std::uint8_t kEot = 0x04, kStx = 0x02, kEtx = 0x03, kEnq = 0x05, kAck = 0x06, kNak = 0x15;

  // A text frame: STX text ETX BCC.
  static Bytes text_frame(const std::string &text);
  static std::uint8_t bcc(std::span<const std::uint8_t> after_stx_to_etx);

  void on_receive(std::span<const std::uint8_t> bytes) override;

  // ---- device state ----
  void set_value(const std::string &mnemonic, const std::string &value);
  std::string value(const std::string &mnemonic) const;  // "" when never set
  // The text the error query answers (default "E1").
  void set_error_text(const std::string &text);

  // ---- faults, each for the next `times` frames of its kind ----
  void nak_writes(int times);   // refuse writes with NAK
  void bad_bcc(int times);      // read answers with the BCC off by one
  void eot_reads(int times);    // read requests answered by EOT

  // Frames received whole, in order; the texts of the writes; frames that
  // were not understood (bytes before an EOT, a bad address, a bad BCC).
  std::vector<Bytes> frames() const;
  std::vector<std::string> writes() const;
  int bad_frames() const;
  int error_queries() const;

 private:
  // Takes one frame from the front of partial_; false when it is not whole.
  bool take_frame(Bytes &frame);
  Bytes answer(const Bytes &frame);

  mutable std::mutex mutex_;
  Bytes partial_;
  std::vector<Bytes> frames_;
  std::vector<std::string> writes_;
  std::map<std::string, std::string> values_;
  std::string error_text_ = "E1";
  int bad_ = 0;
  int error_queries_ = 0;
  int nak_writes_ = 0, bad_bcc_ = 0, eot_reads_ = 0;
};

}  // namespace quem::sim
