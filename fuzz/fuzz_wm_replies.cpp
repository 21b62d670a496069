// Fuzz target: the wave monitor's reply reader and its status and
// calibration parsers on arbitrary monitor bytes.
//
// The input is
//   [selector] [n] [k] [monitor bytes...]
// selector % 6 picks the reply kind handed to wm_comm_read (0 to 5, so 0
// and 5 are kinds the reader does not know); n and k are the reply lengths
// (n as a signed byte). The monitor bytes are readable on an in-memory line
// before the read starts; once they run out the reader waits for nothing on
// a virtual clock. The same bytes then go to the MS? and CC? parsers, and
// a successful status parse to the status step of the start-up.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "instr/wavemon_internal.h"
#include "platform/clock.h"
#include "platform/serial_line.h"
#include "quem/alloc.h"
#include "quem/errors.h"
#include "quem/wavemon.h"

namespace qp = quem::platform;
namespace wm = quem::instr::wm;

namespace {

constexpr const char *kPort = "/fuzz/wavemon";

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool known_code(int rc) {
  return rc == 0 || rc == ERR_WM_NAK || rc == ERR_WM_READ || rc == ERR_WM_TIMEOUT;
}

void parsers(std::span<const std::uint8_t> bytes) {
  wm_status st{};
  if (wm::parse_status(bytes, st)) {
    check(bytes.size() == 36);
    wm_calibration cal{};
    wm::apply_status(st, 1'700'000'000, cal);
    check(cal.kindBits == (st.word[0] & WM_STATUS_KIND_MASK));
    check(cal.calibrated == (st.word[0] & 1u));
    check(cal.calibrated != 0 || cal.calTime == 0);
    check(cal.monitorLimits[0] == 0.0);
  }
  wm_calibration cal{};
  float gain = -1.0f;
  if (wm::parse_calibration(bytes, cal, gain)) {
    check(bytes.size() == 4 || bytes.size() == 40);
    if (bytes.size() == 4) check(cal.adcGain[0] == 0.0f && cal.adcOffset[3] == 0 && cal.phaseOffset[2] == 0.0);
  } else {
    check(gain == -1.0f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 3) return 0;
  static qp::VirtualClock vc;
  static const bool ready = [] {
    qp::set_clock(&vc);
    u_print = u_print_none;
    return true;
  }();
  (void)ready;

  const int kind = data[0] % 6;
  const int n = static_cast<std::int8_t>(data[1]);
  const int k = data[2];
  const std::span<const std::uint8_t> bytes(data + 3, size - 3);

  auto line = std::make_shared<qp::MemoryLine>();
  qp::register_memory_port(kPort, line);
  line->deliver(bytes);
  quem_handle h = INVALID_HANDLE_VALUE;
  if (wm_comm_open_fd(&h, kPort) == 0) {
    std::uint8_t *reply = nullptr;
    const int rc = wm_comm_read(&h, &reply, n, k, kind, 1);
    check(known_code(rc));
    check((rc == 0) == (reply != nullptr));
    if (rc == 0 && kind == WM_RESP_SIZE_READ_ACK) {
      // The block holds the count and the body it announced, within bounds.
      const std::uint32_t count = wm::u32_at(std::span<const std::uint8_t>(reply, 4), 0);
      check(static_cast<std::uint64_t>(n) + static_cast<std::uint64_t>(k) * count <= WM_MAX_REPLY_BYTES);
      check(bytes.size() >= 4 + static_cast<std::size_t>(n) + static_cast<std::size_t>(k) * count + 1);
    }
    u_free(reply);
    wm_comm_close(&h);
  }
  qp::unregister_memory_port(kPort);
  parsers(bytes);
  return 0;
}
