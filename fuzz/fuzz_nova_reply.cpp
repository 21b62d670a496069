// Fuzz target: the serial motion controller's reply reading, from the field
// readers to the link's line reader.
//
// The input is [selector] [bytes...]. selector % 9 picks:
//   0-5  a field reader on the bytes as a reply text (RS and RE words,
//        positions, an axis pair, the configuration reply, the Z-home and
//        function-key replies); a reader that succeeds must read back the
//        same values from the text it would format, and one that fails must
//        leave its outputs as they were;
//   6-8  the link on the bytes as what the controller sends (readable on an
//        in-memory line before the read starts, then silence on a virtual
//        clock): a reply read, an event read, a whole query.
#include <cstddef>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "motion/nova_link.h"
#include "motion/nova_reply.h"
#include "platform/clock.h"
#include "platform/serial_line.h"
#include "quem/errors.h"
#include "quem/serial.h"

namespace qm = quem::motion;
namespace qp = quem::platform;

namespace {

constexpr const char *kPort = "/fuzz/motion-serial";

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool link_code(int rc) {
  return rc == 0 || rc == ERR_MC_RECV_FAILED || rc == ERR_MC_RECV_TIMEOUT || rc == ERR_MC_SEND_FAILED;
}

template <typename Values>
std::string format(std::string_view code, const Values &values) {
  std::string s(code);
  for (const auto v : values) s += " " + std::to_string(v);
  return s;
}

void parsers(int which, std::string_view text) {
  switch (which) {
    case 0:
    case 1: {
      const char *code = which == 0 ? "RS" : "RE";
      const qm::AxisWords sentinel{1, 2, 3, 4, 5, 6, 7};
      qm::AxisWords w = sentinel, again{};
      const int rc = qm::parse_axis_words(text, code, w);
      check(rc == 0 || rc == ERR_MC_RECV_FAILED);
      if (rc != 0) check(w == sentinel);
      else check(qm::parse_axis_words(format(code, w), code, again) == 0 && again == w);
      break;
    }
    case 2: {
      const qm::AxisSteps sentinel{-1, -2, -3, -4, -5, -6};
      qm::AxisSteps p = sentinel, again{};
      const int rc = qm::parse_positions(text, p);
      check(rc == 0 || rc == ERR_MC_RECV_FAILED);
      if (rc != 0) check(p == sentinel);
      else check(qm::parse_positions(format("RP", p), again) == 0 && again == p);
      break;
    }
    case 3: {
      std::uint16_t a = 11, b = 12;
      const int rc = qm::parse_pair(text, "GC", a, b);
      check(rc == 0 || rc == ERR_MC_RECV_FAILED);
      if (rc != 0) check(a == 11 && b == 12);
      std::uint16_t a2 = 0, b2 = 0;
      if (rc == 0) check(qm::parse_pair(format("GC", std::array{a, b}), "GC", a2, b2) == 0 && a2 == a && b2 == b);
      break;
    }
    case 4: {
      std::string name = "kept";
      std::uint16_t major = 5, minor = 6;
      const int rc = qm::parse_config(text, name, major, minor);
      check(rc == 0 || rc == ERR_MC_RECV_FAILED);
      if (rc != 0) check(name == "kept" && major == 5 && minor == 6);
      else check(!name.empty() && name.find_first_of(" \t") == std::string::npos);
      break;
    }
    default: {
      std::uint16_t z = 77;
      const int rz = qm::parse_z_home(text, z);
      check(rz == 0 || (rz == ERR_MC_RECV_FAILED && z == 77));
      int key = -5;
      const int rk = qm::parse_function_key(text, key);
      check(rk == 0 ? key >= 1 && key <= 3 : rk == ERR_MC_RECV_FAILED && key == -5);
      break;
    }
  }
}

void on_link(int which, std::span<const std::uint8_t> bytes) {
  auto line = std::make_shared<qp::MemoryLine>();
  qp::register_memory_port(kPort, line);
  line->deliver(bytes);
  quem_handle h = INVALID_HANDLE_VALUE;
  if (sio_open(kPort, &h) == 0 && sio_init(h, nullptr, 0) == 0) {
    qm::NovaLink link(h);
    qm::NovaHooks hooks;
    hooks.controller_state = [](int s) { check(s == qm::kStateNeedsReset || s == qm::kStateKillSwitch); };
    link.set_hooks(std::move(hooks));
    std::string text = "untouched";
    int rc = 0;
    switch (which) {
      case 6:
        rc = link.read_reply(qm::ReadMode::reply, "RS", text);
        check(link_code(rc));
        if (rc == 0) check(text.compare(0, 2, "RS") == 0 && text.size() < qm::kMaxLine);
        break;
      case 7: {
        qm::NovaEvent e;
        rc = link.read_event(e);
        check(link_code(rc));
        if (rc == 0) {
          check(e.kind == qm::kEventNone || e.kind == qm::kEventPositions || e.kind == qm::kEventFunctionKey ||
                e.kind == qm::kEventReset || e.kind == qm::kEventEstop);
          if (e.kind == qm::kEventFunctionKey) check(e.value >= 1 && e.value <= 3);
        }
        break;
      }
      default:
        rc = link.query("RP ", "RP", text);
        check(link_code(rc));
        if (rc == 0) check(text.compare(0, 2, "RP") == 0);
        // At most five sends of "RP ", its checksum and LF went out.
        check(line->received().size() <= 5u * 5u && line->received().size() % 5 == 0);
        break;
    }
  }
  if (h != INVALID_HANDLE_VALUE) sio_close(&h);
  qp::unregister_memory_port(kPort);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1) return 0;
  // One virtual clock for the whole run: nothing but the reader waits on it.
  static qp::VirtualClock vc;
  static const bool ready = [] {
    qp::set_clock(&vc);
    u_print = u_print_none;
    return true;
  }();
  (void)ready;
  const int which = data[0] % 9;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  if (which < 6) parsers(which, std::string_view(reinterpret_cast<const char *>(rest.data()), rest.size()));
  else on_link(which, rest);
  return 0;
}
