// Moving the inbound queues into the outbound ones, and the PDO decoder per
// system family.
#include <cstdint>

#include "can/decoder_state.h"
#include "can/events.h"
#include "core/boundary.h"
#include "platform/events.h"
#include "quem/canevents.h"
#include "quem/sysinfo.h"

namespace quem::can {

// Keeps the decoder's memory across PDOs (last zoom and turret positions, zoom movement state,
// ND-wheel flags), shared by every call of can_process_events.
DecoderState &decoder_state() {
  static DecoderState state;  // atomics only: trivially usable until exit
  return state;
}

// Puts every field back to its starting value, so the next PDOs are judged as if none had come
// before.
void reset_decoder_state() {
  DecoderState &s = decoder_state();
  s.last_zoom = kNoPosition;
  s.zoom_move = kZoomIdle;
  s.ndw_home_status = 0;
  s.ndw_moving = 0;
  s.ndw_was_moving = false;
  s.last_turret = kNoPosition;
}

namespace {

constexpr std::uint32_t kFirstTxPdo = 3;   // function code of 0x180
constexpr std::uint32_t kSecondTxPdo = 5;  // function code of 0x280
constexpr std::uint32_t kBrushMotorNode = 63;
constexpr std::uint32_t kFocusNdwNode = 64;
constexpr std::uint32_t kRingSpotNode = 68;
constexpr std::uint32_t kWandNode = 72;
constexpr std::uint32_t kWand2Node = 73;

// The event codes of one PDO, in the order they are queued.
struct Codes {
  // The decoders add at most three codes for one PDO (zoom stopped, moving and changed), so four
  // slots are enough.
  std::int32_t code[4];
  int count = 0;
  void add(std::int32_t c) { code[count++] = c; }
};

// On these system types, PDOs are decoded only from the brush-motor node.
bool brush_motor_family(int sys_type) {
  switch (sys_type) {
    case 11: case 13: case 22: case 29: case 31: case 35: return true;
    default: return false;
  }
}

bool focus_family(int sys_type) {
  switch (sys_type) {
    case 23: case 25: case 26: case 30: case 32: case 33: return true;
    default: return false;
  }
}

void decode_brush_motor(const sysInfo &sys, std::uint32_t function, const std::uint8_t *data,
                        Codes &out) {
  DecoderState &s = decoder_state();
  // Turret changes are reported only when the system's turret value is 2, and a first transmit PDO
  // never goes on to the zoom checks.
  if (function == kFirstTxPdo && sys.turret == 2) {
    if (data[0] != s.last_turret.load()) {
      out.add(CAN_EV_TURRET_CHANGED);
      s.last_turret = data[0];
    }
    return;
  }
  if (function != kSecondTxPdo) return;
  // Zoom movement runs Idle, Moving, Stopping, Idle. While bit 0x08 is set the state is Moving,
  // and the first PDO with it clear switches to Stopping. A later PDO in Stopping with bit 0x20
  // clear gives ZOOM_STOPPED and returns to Idle, so first bytes 0x08, 0x20, 0x00 yield MOVING,
  // nothing, STOPPED.
  const bool moving = (data[0] & 0x08) != 0;
  const std::uint8_t move = s.zoom_move.load();
  if (move == kZoomStopping && (data[0] & 0x20) == 0) {
    out.add(CAN_EV_ZOOM_STOPPED);
    s.zoom_move = kZoomIdle;
  } else if (move == kZoomMoving) {
    s.zoom_move = moving ? kZoomMoving : kZoomStopping;
  }
  if (moving) {
    out.add(CAN_EV_ZOOM_MOVING);
    s.zoom_move = kZoomMoving;
  }
  // A code above 7 has no position: no change.
  if (data[1] < kZoomCodeTable.size()) {
    const std::uint8_t position = kZoomCodeTable[data[1]];
    // A position is reported only when it differs from the stored one, so repeated PDOs at one
    // zoom step make no event.
    if (position != s.last_zoom.load()) {
      s.last_zoom = position;
      out.add(CAN_EV_ZOOM_CHANGED);
    }
  }
}

void decode_focus_family(const sysInfo &sys, std::uint32_t node, std::uint32_t function,
                         const std::uint8_t *data, Codes &out) {
  DecoderState &s = decoder_state();
  // Keys 1 to 3 from either wand node become key events; other values are ignored.
  if ((node == kWandNode || node == kWand2Node) && function == kFirstTxPdo) {
    switch (data[0]) {
      case 1: out.add(CAN_EV_WAND_KEY1); break;
      case 2: out.add(CAN_EV_WAND_KEY2); break;
      case 3: out.add(CAN_EV_WAND_KEY3); break;
      default: break;
    }
  }
  if (node == kFocusNdwNode && function == kSecondTxPdo) {
    // Home status (bits 0x18) and moving (bit 0x02) are stored on every PDO. The stopped event is
    // set once on the falling edge, because exchange clears the flag, and is skipped when the
    // named event cannot be opened.
    s.ndw_home_status = static_cast<std::uint8_t>(data[0] & 0x18);
    s.ndw_moving = static_cast<std::uint8_t>(data[0] & 0x02);
    if ((data[0] & 0x02) != 0) {
      s.ndw_was_moving = true;
    } else if (s.ndw_was_moving.exchange(false)) {
      if (auto stopped = platform::open_named_event(kNdWheelStoppedEvent)) stopped->set();
    }
  }
  // Ring/spot keys count only while bit 0x02 of the first byte is clear, and never on system type
  // 26.
  if (sys.sysType != 26 && node == kRingSpotNode && function == kSecondTxPdo &&
      (data[0] & 0x02) == 0) {
    if (data[2] == 1) out.add(CAN_EV_RINGSPOT_KEY1);
    if (data[2] == 2) out.add(CAN_EV_RINGSPOT_KEY2);
  }
  // Every first transmit PDO from the focus node is a focus event, except on system types 25 and
  // 26.
  if (sys.sysType != 25 && sys.sysType != 26 && node == kFocusNdwNode && function == kFirstTxPdo)
    out.add(CAN_EV_FOCUS);
}

Codes decode_pdo(const sysInfo *sys, const can_pdo_record &pdo) {
  Codes out;
  // Nothing is decoded unless the system record exists and its instrument board is the CAN type;
  // the caller has still removed the PDO from the inbound queue.
  if (sys == nullptr || sys->instrBdType != SB_BOARD_CAN) return out;
  // The low seven bits of the COB-ID are the node and the next four bits the function: 0x2C0 gives
  // node 64, function 5, the focus node's second transmit PDO.
  const std::uint32_t node = pdo.cobId & 0x7F;
  const std::uint32_t function = (pdo.cobId >> 7) & 0x0F;
  if (brush_motor_family(sys->sysType)) {
    if (node == kBrushMotorNode) decode_brush_motor(*sys, function, pdo.data, out);
  } else if (focus_family(sys->sysType)) {
    decode_focus_family(*sys, node, function, pdo.data, out);
  }
  return out;
}

}  // namespace
}  // namespace quem::can

extern "C" bool can_process_events(sysInfo *sys) try {
  using namespace quem::can;
  // The CAN event lock is held for the whole pass and is always taken before an inbound lock,
  // while the handlers take only an inbound lock, so the locks are always taken in one order.
  QueueLock events(LockId::can_event);

  {
    // The emergency lock is given back around each append, so a handler
    // never waits behind the outbound queue.
    QueueLock inbound(LockId::emcy_queue);
    can_emcy_record emcy;
    while (pop_emcy_locked(emcy)) {
      inbound.give();
      append_event_locked(emcy);
      inbound.take();
    }
  }
  // Sampled after the emergencies have moved and before any decoded event is added.
  const bool have_events = events_pending_locked();

  {
    QueueLock inbound(LockId::pdo_queue);
    can_pdo_record pdo;
    while (pop_pdo_locked(pdo)) {
      inbound.give();
      // Decoding runs with the PDO lock given back, and each code is queued with its own copy of
      // the whole PDO.
      const Codes codes = decode_pdo(sys, pdo);
      for (int i = 0; i < codes.count; ++i) append_decoded_locked(codes.code[i], pdo);
      inbound.take();
    }
  }
  // True when either outbound queue holds a record, including records left over from earlier
  // passes.
  return have_events || decoded_pending_locked();
} QUEM_CATCH(false)
