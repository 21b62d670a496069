// The motion back-end tables, the back-end selection and the device event
// manager's motion-kind hook.
#include "motion/backend.h"

#include <array>
#include <mutex>

#include "core/chars.h"
#include "motion/nova_entries.h"
#include "quem/devevent.h"
#include "quem/errors.h"

namespace quem::motion {
namespace {

// Matches any operation signature: fill instantiates it with the slot's own argument types, so the
// stub's pointer type equals the slot's.
template <class... A>
int not_avail(A...) {
  return ERR_MC_NOT_AVAIL;
}
// A is deduced from the slot's pointer type; the slot is taken by reference so the copy in filled
// is changed in place, and a slot already set is kept.
template <class... A>
void fill(int (*&op)(A...)) {
  if (op == nullptr) op = &not_avail<A...>;
}

int no_drain(mci *) { return 0; }
int no_kind(mci *) { return 0; }
int no_axis_count(mci *) { return 8; }

// Works on a copy: the stored tables keep their null slots, so each backend() call fills them
// again.
Backend filled(Backend b) {
  if (b.drain_events == nullptr) b.drain_events = no_drain;
  if (b.kind == nullptr) b.kind = no_kind;
  if (b.axis_count == nullptr) b.axis_count = no_axis_count;
  fill(b.get_axis_config);
  fill(b.set_accel);
  fill(b.set_velocity);
  fill(b.set_ss_vel);
  fill(b.set_mode);
  fill(b.enable_fkey);
  fill(b.disable_fkey);
  fill(b.enable_joy);
  fill(b.disable_joy);
  fill(b.enable_pos_report);
  fill(b.disable_pos_report);
  fill(b.move);
  fill(b.unused13);
  fill(b.stop);
  fill(b.get_status);
  fill(b.get_error);
  fill(b.get_ipos);
  fill(b.get_revision);
  fill(b.fkey_label);
  fill(b.z_home);
  fill(b.find_home);
  fill(b.get_event);
  fill(b.get_config);
  fill(b.home_state);
  fill(b.axis_pos_report);
  fill(b.vect_motion);
  fill(b.get_vect_motion);
  fill(b.queue_joystick);
  fill(b.delay_motion);
  fill(b.get_delay_motion);
  fill(b.home_multiple_axes);
  fill(b.cancel_delayed_motion);
  fill(b.clamp_stage);
  fill(b.unclamp_stage);
  fill(b.enable_auto_clamp);
  fill(b.disable_auto_clamp);
  fill(b.enable_auto_focus);
  fill(b.disable_auto_focus);
  fill(b.auto_focus_zero_set);
  fill(b.auto_focus_zero_clear);
  fill(b.is_auto_focus_enabled);
  fill(b.is_auto_focus_zero_set);
  fill(b.is_stage_clamped);
  fill(b.get_supports_external_closed_loop);
  fill(b.get_external_closed_loop_enabled);
  fill(b.set_external_closed_loop_enabled);
  fill(b.get_external_closed_loop_amp_fault);
  fill(b.set_align_view_indicator);
  fill(b.close_comm);
  fill(b.open_comm);
  fill(b.flush_input);
  return b;
}

int pmac_kind(mci *) { return MC_KIND_PMAC; }
int pmac_axis_count(mci *) { return 8; }

// One table per kind, indexed by kind, with one mutex guarding both arrays; the constructor
// installs the PMAC table but leaves its registered flag false.
struct Tables {
  std::mutex lock;
  std::array<Backend, 4> kinds{};  // index = kind; 0 is the empty table
  std::array<bool, 4> registered{};  // a table was registered since the last reset
  Tables() { kinds[MC_KIND_PMAC] = pmac_backend(); }
};

Tables &tables() {
  // Built on first use, so the tables exist before any registration whatever order start-up code
  // runs in.
  static Tables t;
  return t;
}

int kind_of_record(const void *record) {
  const auto *m = static_cast<const mci *>(record);
  // A null record or a kind outside serial..wrapper gives 0, the same answer as an empty table's
  // kind.
  if (m == nullptr || m->kind < MC_KIND_SERIAL || m->kind > MC_KIND_WRAPPER) return 0;
  return m->kind;
}

bool equal_nocase(const char *a, const char *b) {
  for (; *a != 0 && *b != 0; ++a, ++b)
    if (chars::to_upper(*a) != chars::to_upper(*b)) return false;
  // Both strings must end together: "vantorisx" matches, while "VantorisX2" leaves a on '2' when b
  // ends, so it fails.
  return *a == 0 && *b == 0;
}

}  // namespace

Backend pmac_backend() {
  Backend b;
  b.kind = pmac_kind;
  b.axis_count = pmac_axis_count;
  return b;
}

int register_backend(int kind, const Backend &ops) {
  if (kind < MC_KIND_SERIAL || kind > MC_KIND_WRAPPER) return ERR_INVALID_PARAM;
  Tables &t = tables();
  std::lock_guard<std::mutex> guard(t.lock);
  t.kinds[static_cast<std::size_t>(kind)] = ops;
  t.registered[static_cast<std::size_t>(kind)] = true;
  return 0;
}

Backend backend(int kind) {
  Tables &t = tables();
  Backend b;
  // A kind outside the range keeps the all-null table, which filled turns into the all-default
  // one; the copy is taken under the lock and filled after it.
  if (kind >= MC_KIND_SERIAL && kind <= MC_KIND_WRAPPER) {
    std::lock_guard<std::mutex> guard(t.lock);
    b = t.kinds[static_cast<std::size_t>(kind)];
  }
  return filled(b);
}

void reset_backends() {
  Tables &t = tables();
  std::lock_guard<std::mutex> guard(t.lock);
  t.kinds = {};
  t.registered = {};
  t.kinds[MC_KIND_PMAC] = pmac_backend();
}

void ensure_serial_backend() {
  Tables &t = tables();
  std::lock_guard<std::mutex> guard(t.lock);
  // A flag set by register_backend keeps nova_backend from replacing that table; reset_backends
  // clears the flags so the next call installs it again.
  if (t.registered[MC_KIND_SERIAL]) return;
  t.kinds[MC_KIND_SERIAL] = nova_backend();
  t.registered[MC_KIND_SERIAL] = true;
}

int kind_for_device(const char *device) {
  if (device == nullptr) return MC_KIND_SERIAL;
  if (equal_nocase(device, "VantorisX")) return MC_KIND_WRAPPER;
  const char *pmac = "PMAC";
  int i = 0;
  // Case-insensitive prefix test: "pmac2" selects PMAC, while "PMA" stops at its end with pmac[3]
  // unmatched and falls back to serial.
  for (; pmac[i] != 0; ++i)
    if (device[i] == 0 || chars::to_upper(device[i]) != pmac[i]) break;
  return pmac[i] == 0 ? MC_KIND_PMAC : MC_KIND_SERIAL;
}

void register_kind_hook() {
  static std::once_flag once;
  std::call_once(once, [] { dev_set_motion_kind_hook(kind_of_record); });
}

}  // namespace quem::motion
