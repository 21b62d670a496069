// Fuzz target: the serial port settings text ("baud,databits,parity,stop").
// A failure leaves the record as it was; a success holds only values the
// port can take.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "quem/errors.h"
#include "serial/settings_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string text = quem::fuzz::input_text(data, size);
  (void)quem::serial::is_stream_mode_word(text.c_str());
  quem::serial::PortSettings out;
  out.baud = 1;  // a value no parse gives, to see that a failure leaves it
  out.data_bits = 99;
  out.parity = 99;
  out.stop_bits = 99;
  bool report = false;
  int code = quem::serial::parse_port_settings(text.c_str(), out, report);
  if (code == 0) {
    // The rates the settings text may name.
    static const std::uint32_t kBauds[] = {150, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    bool listed = false;
    for (std::uint32_t b : kBauds) listed = listed || out.baud == b;
    if (!listed || out.data_bits < 5 || out.data_bits > 8 || out.parity > 2 || out.stop_bits > 2)
      __builtin_trap();
  } else {
    if (code != ERR_INVALID_PARAM && code != ERR_PARAM_OUT_OF_RANGE) __builtin_trap();
    if (out.baud != 1 || out.data_bits != 99 || out.parity != 99 || out.stop_bits != 99) __builtin_trap();
  }
  return 0;
}
