/*
 * Turns the comma-separated port settings text into a PortSettings value, and spots stream-mode
 * words given in its place. parse_port_settings steps from field to field with strchr, reads each
 * field with c_atoi or c_atof and checks it. It fills a local copy and writes `out` only once
 * every field has passed.
 */
#include "serial/settings_text.h"

#include <cstring>

#include "core/numscan.h"
#include "quem/errors.h"

namespace quem::serial {

namespace {

using quem::c_atof;
using quem::c_atoi;

// The only baud rates accepted; any other first field gives ERR_INVALID_PARAM.
constexpr std::uint32_t kBaudRates[] = {150,  300,   600,   1200,  2400,  4800,
                                        9600, 19200, 38400, 57600, 115200};

}  // namespace

bool is_stream_mode_word(const char *text) {
  static constexpr const char *kWords[] = {"r", "r+", "w", "w+", "a", "a+"};
  if (text == nullptr) return false;
  for (const char *w : kWords) {
    if (std::strcmp(text, w) == 0) return true;
  }
  return false;
}

int parse_port_settings(const char *text, PortSettings &out, bool &report) {
  // Set first, so every return except the non-digit parity case leaves `report` true.
  report = true;
  PortSettings s;
  const char *field = text;
  long long baud = c_atoi(field);
  bool listed = false;
  for (std::uint32_t b : kBaudRates) listed = listed || baud == b;
  if (!listed) return ERR_INVALID_PARAM;
  s.baud = static_cast<std::uint32_t>(baud);

  // Finds the comma that ends the current field; the increment then moves to the start of the next
  // field.
  field = std::strchr(field, ',');
  if (field == nullptr) return ERR_INVALID_PARAM;
  ++field;
  long long bits = c_atoi(field);
  if (bits < 5 || bits > 8) return ERR_INVALID_PARAM;
  s.data_bits = static_cast<std::uint8_t>(bits);

  field = std::strchr(field, ',');
  if (field == nullptr) return ERR_INVALID_PARAM;
  ++field;
  // A parity field that starts with a sign, a blank or a letter is turned away here. A negative
  // parity therefore never reaches the upper-bound check below.
  if (*field < '0' || *field > '9') {
    report = false;
    return ERR_PARAM_OUT_OF_RANGE;
  }
  long long parity = c_atoi(field);
  if (parity > 2) return ERR_INVALID_PARAM;
  s.parity = static_cast<std::uint8_t>(parity);

  field = std::strchr(field, ',');
  if (field == nullptr) return ERR_INVALID_PARAM;
  ++field;
  // Exact compares work because 1.0, 1.5 and 2.0 are exact in float. For example, "1.50" reads as
  // 1.5 and gives stop_bits 1.
  const float stop = static_cast<float>(c_atof(field));
  if (stop == 1.0f) {
    s.stop_bits = 0;
  } else if (stop == 1.5f) {
    s.stop_bits = 1;
  } else if (stop == 2.0f) {
    s.stop_bits = 2;
  } else {
    return ERR_PARAM_OUT_OF_RANGE;
  }
  // Copied only on success, so `out` keeps its old value after any failure.
  out = s;
  return 0;
}

}  // namespace quem::serial
