// The joystick and position-report stacks: a push applies a new joystick
// mask or report flag and keeps the previous one; a pop goes back to it.
// Only what a successful push stored is ever popped.
#include <cstdint>

#include "core/boundary.h"
#include "motion/internal.h"
#include "quem/alloc.h"
#include "quem/errors.h"
#include "quem/motion.h"

namespace quem::motion {
namespace {

// Each growth adds ten entries, so a stack's size goes 0, 10, 20 and so on.
constexpr int kGrowBy = 10;

// Holds references into the controller's own fields, so helpers that take a Stack by value still
// change m's items, top and size.
struct Stack {
  const char *op;
  std::uint8_t *&items;
  std::int16_t &top;
  std::int16_t &size;
};

Stack joystick_stack(mci *m, const char *op) { return {op, m->joyStack, m->joyStackTop, m->joyStackSize}; }
Stack report_stack(mci *m, const char *op) {
  return {op, m->posReportStack, m->posReportStackTop, m->posReportStackSize};
}

// Room for one more entry. *skip when the top index was invalid (reset).
int make_room(Stack s, bool *skip) {
  *skip = false;
  // A top below -1 is reset to the empty index -1 and the push is skipped: the caller returns 0
  // without applying anything or storing an entry.
  if (s.top < -1) {
    u_print("%s: invalid stack index %d\n", s.op, s.top);
    s.top = -1;
    *skip = true;
    return 0;
  }
  // There is room when the next index fits; for example, top 8 with size 10 can use slot 9, but
  // top 9 needs to grow.
  if (s.top + 1 < s.size) return 0;
  // Keeps the grown size inside int16: any size above INT16_MAX - 10 fails with ERR_NO_MEM before
  // reallocating.
  if (s.size > INT16_MAX - kGrowBy) return ERR_NO_MEM;
  const int grown = s.size + kGrowBy;
  // The size message is printed only when an existing buffer grows, not on the first allocation.
  const bool existed = s.items != nullptr;
  auto *p = static_cast<std::uint8_t *>(u_realloc(s.items, static_cast<std::size_t>(grown)));
  // On failure, items and size are left untouched, so the stack keeps its old contents.
  if (p == nullptr) return ERR_NO_MEM;
  s.items = p;
  s.size = static_cast<std::int16_t>(grown);
  if (existed) u_print("%s: stack size has increased to %d\n", s.op, grown);
  return 0;
}

// The top entry, taken off. *empty when there was none (not an error).
int take_top(Stack s, const char *null_text, std::uint8_t *value, bool *empty) {
  *empty = false;
  // An empty stack prints a message but returns 0 with *empty set, so popping too often is not
  // reported as an error.
  if (s.top < 0) {
    u_print("%s: invalid stack index %d\n", s.op, s.top);
    *empty = true;
    return 0;
  }
  if (s.top >= s.size) {
    u_print("%s: stack index %d >= stack size %d\n", s.op, s.top, s.size);
    return ERR_INTERNAL_TQ;
  }
  if (s.items == nullptr) {
    u_print("%s: %s\n", s.op, null_text);
    return ERR_INTERNAL_TQ;
  }
  *value = s.items[s.top];
  --s.top;
  return 0;
}

// Clamps the controller's axis count to 0..MC_MAX_AXES and falls back to MC_MAX_AXES when the
// count can't be read. For example, with a maximum of 8, a count of 12 gives 8 and a count of -1
// gives 0.
int axis_limit(mci *m) {
  int count = MC_MAX_AXES;
  if (mc_axis_count(m, &count) != 0 || count > MC_MAX_AXES) count = MC_MAX_AXES;
  return count < 0 ? 0 : count;
}

// Queues enable/disable for the axes given and executes the queue; on a
// failure after something was queued the queue is cleared.
int run_queue(mci *m, const char *op, const bool want[MC_MAX_AXES], const bool change[MC_MAX_AXES]) {
  bool queued = false;
  int code = 0;
  const int count = axis_limit(m);
  // Only axes marked in change are queued, and the loop stops at the first axis whose queue call
  // fails.
  for (int axis = 0; axis < count && code == 0; ++axis) {
    if (!change[axis]) continue;
    code = mc_queue_joystick(m, axis, want[axis] ? MC_QJOY_ENABLE : MC_QJOY_DISABLE);
    if (code != 0)
      u_print("%s: error queuing joysticks, axis %d\n", op, axis);
    else
      queued = true;
  }
  if (code == 0) {
    // Execute runs only when every queue call succeeded, and it runs even when no axis was queued.
    code = mc_queue_joystick(m, 0, MC_QJOY_EXECUTE);
    if (code != 0) u_print("%s: error executing queue_joystick\n", op);
  }
  // joyOn is updated only after execute succeeds, and only for changed axes below the clamped
  // count.
  if (code == 0) {
    for (int axis = 0; axis < count; ++axis)
      if (change[axis]) m->axis[axis].joyOn = want[axis] ? 1 : 0;
    return 0;
  }
  u_print("%s() failed - %s\n", op, err_name(code));
  // The queue is cleared only if at least one axis was queued before the failure.
  if (queued) {
    const int cleared = mc_queue_joystick(m, 0, MC_QJOY_CLEAR);
    if (cleared != 0) u_print("%s() failed clearing joystick queue - %s\n", op, err_name(cleared));
  }
  return code;
}

int apply_mask(mci *m, const char *op, std::uint8_t mask) {
  int code = 0;
  // A mask equal to the current one returns at once without any library call.
  if (mask == m->joyMask) return 0;
  // All-off and all-on masks use one call for all axes instead of queueing each axis.
  if (mask == 0 || mask == MC_JOY_ALL) {
    code = mask == 0 ? mc_disable_joy(m, MC_ALL_AXES) : mc_enable_joy(m, MC_ALL_AXES);
    if (code != 0) u_print("%s() failed - %s\n", op, err_name(code));
    return code;
  }
  bool want[MC_MAX_AXES], change[MC_MAX_AXES];
  for (int axis = 0; axis < MC_MAX_AXES; ++axis) {
    // For example, new mask 0b0101 over old mask 0b0001 gives want for axes 0 and 2, but change
    // only for axis 2.
    want[axis] = ((mask >> axis) & 1u) != 0;
    change[axis] = want[axis] != (((m->joyMask >> axis) & 1u) != 0);
  }
  code = run_queue(m, op, want, change);
  // joyMask follows the new mask only when the whole queue succeeded.
  if (code == 0) m->joyMask = mask;
  return code;
}

}  // namespace
}  // namespace quem::motion

using namespace quem::motion;

extern "C" int mc_push_joystick(mci *m, int mask) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  const char *op = "mc_push_joystick";
  Stack s = joystick_stack(m, op);
  bool skip = false;
  int code = make_room(s, &skip);
  if (code != 0) {
    u_print("%s() failed - %s\n", op, err_name(code));
    return code;
  }
  // The stack index was invalid and has been reset, so nothing is applied or stored.
  if (skip) return 0;
  // The mask is saved before apply_mask can change m->joyMask.
  const std::uint8_t previous = m->joyMask;
  if ((code = apply_mask(m, op, static_cast<std::uint8_t>(mask))) != 0) return code;
  // The previous mask is stored only after the new one is applied, so a failed push leaves the
  // stack as it was; make_room has already ensured that top + 1 is in range.
  s.items[++s.top] = previous;
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_pop_joystick(mci *m) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  const char *op = "mc_pop_joystick";
  std::uint8_t mask = 0;
  bool empty = false;
  int code = take_top(joystick_stack(m, op), "joystick_stack is NULL", &mask, &empty);
  // An empty stack and an error both return here; for an empty stack the code is 0.
  if (code != 0 || empty) return code;
  // The entry is already removed, so if reapplying it fails the pop is not undone.
  return apply_mask(m, op, mask);
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_restore_joystick(mci *m, const uint8_t flags[MC_MAX_AXES]) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  if (flags == nullptr) return ERR_INVALID_PARAM;
  const char *op = "mc_restore_joystick";
  bool all = true;
  // Any zero flag turns off the all-axes path.
  for (int axis = 0; axis < MC_MAX_AXES; ++axis) all = all && flags[axis] != 0;
  if (all) {
    int code = mc_enable_joy(m, MC_ALL_AXES);
    if (code != 0) u_print("%s() failed - %s\n", op, err_name(code));
    return code;
  }
  bool want[MC_MAX_AXES], change[MC_MAX_AXES];
  // Only axes whose flag is set are changed, and they are only enabled; axes with a zero flag are
  // left as they are.
  for (int axis = 0; axis < MC_MAX_AXES; ++axis) want[axis] = change[axis] = flags[axis] != 0;
  int code = run_queue(m, op, want, change);
  if (code == 0) {
    // The mask is rebuilt from the current one (starting from 0 when it was MC_JOY_ALL), then the
    // bit of every axis whose joyOn is set is added.
    std::uint8_t mask = m->joyMask == MC_JOY_ALL ? 0 : m->joyMask;
    for (int axis = 0; axis < MC_MAX_AXES; ++axis)
      if (m->axis[axis].joyOn != 0) mask = static_cast<std::uint8_t>(mask | (1u << axis));
    m->joyMask = mask;
  }
  return code;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_push_pos_report(mci *m, int on) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  const char *op = "mc_push_pos_report";
  Stack s = report_stack(m, op);
  bool skip = false;
  int code = make_room(s, &skip);
  // Follows the same rule as the joystick push: the previous flag is stored only when make_room
  // and the enable or disable call both succeed.
  if (code == 0 && !skip) {
    const std::uint8_t previous = m->posReport;
    code = on != 0 ? mc_enable_pos_report(m) : mc_disable_pos_report(m);
    if (code == 0) s.items[++s.top] = previous;
  }
  // One message covers both a failure to grow and a failure to switch reports.
  if (code != 0) u_print("%s() failed - %s\n", op, err_name(code));
  return code;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int mc_pop_pos_report(mci *m) try {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  const char *op = "mc_pop_pos_report";
  std::uint8_t flag = 0;
  bool empty = false;
  int code = take_top(report_stack(m, op), "stack is NULL", &flag, &empty);
  if (code != 0 || empty) return code;
  // The popped flag is reapplied; a failure here does not put it back on the stack.
  code = flag != 0 ? mc_enable_pos_report(m) : mc_disable_pos_report(m);
  if (code != 0) u_print("%s() failed - %s\n", op, err_name(code));
  return code;
} QUEM_CATCH(ERR_NO_MEM)
