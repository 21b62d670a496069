// Fuzz target: the temperature sensor's answer reader on arbitrary sensor
// bytes.
//
// The input is
//   [selector] [sensor bytes...]
// selector % 4 picks the operation: temp_comm_read of kind 1, of kind 2, of
// an unknown kind, or a read request "PV" through temp_comm_write (which
// checks the answer's mnemonic and copies its text back). The sensor bytes
// are readable on an in-memory line before the operation starts; once they
// run out the reader waits for nothing on a virtual clock.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "platform/clock.h"
#include "platform/serial_line.h"
#include "quem/errors.h"
#include "quem/tempsensor.h"

namespace qp = quem::platform;

namespace {

constexpr const char *kPort = "/fuzz/tempsensor";

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool known_code(int rc) {
  return rc == 0 || rc == ERR_TEMP_SENSOR_CHECKSUM || rc == ERR_TEMP_SENSOR_COMM || rc == ERR_TEMP_SENSOR_READ ||
         rc == ERR_TEMP_SENSOR_TIMEOUT;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1) return 0;
  static qp::VirtualClock vc;
  static const bool ready = [] {
    qp::set_clock(&vc);
    u_print = u_print_none;
    return true;
  }();
  (void)ready;

  auto line = std::make_shared<qp::MemoryLine>();
  qp::register_memory_port(kPort, line);
  line->deliver(std::span<const std::uint8_t>(data + 1, size - 1));
  quem_handle h = INVALID_HANDLE_VALUE;
  if (temp_comm_open(&h, kPort) == 0) {
    // A guard byte after the destination shows a write past its end.
    char dest[TEMP_STR_MAX_LEN + 1];
    std::memset(dest, 0x5A, sizeof dest);
    int rc = 0;
    switch (data[0] % 4) {
      case 0: rc = temp_comm_read(h, dest, TEMP_RESP_WRITE); break;
      case 1: rc = temp_comm_read(h, dest, TEMP_RESP_READ); break;
      case 2: rc = temp_comm_read(h, dest, 3); break;
      default:
        std::memcpy(dest, "PV", 3);
        rc = temp_comm_write(h, dest, 2, TEMP_RESP_READ);
        break;
    }
    check(known_code(rc));
    check(dest[TEMP_STR_MAX_LEN] == 0x5A);
    if (rc == 0 && data[0] % 4 != 2) check(std::memchr(dest, 0, TEMP_STR_MAX_LEN) != nullptr);
    temp_comm_close(&h);
  }
  qp::unregister_memory_port(kPort);
  return 0;
}
