// Helpers shared by the role operations (set-up, moves, adjustments, waits,
// zeros and homing): role lookups, the mode switch and the wait pattern.
#pragma once

#include "motion/internal.h"
#include "quem/motion.h"

namespace quem::motion {

// A coordinate or delta below the largest float is given.
inline bool given(double value) { return value < MC_NO_COORD; }

// The axis of a role: ERR_MC_INVALID_AXIS when the role has none,
// ERR_MC_AXIS_INACTIVE when its axis is inactive.
int role_axis(const mci *m, int role, int *axis);

// Sets the axis's mode (entry 5) unless it already has it.
int ensure_mode(mci *m, int axis, int mode);

// Prints "<op> failed: <error name>" when code is a failure; returns code.
int report_failure(const char *op, int code);

// Sleeps the settle time of the record.
void settle(const mci *m);

// The joystick and position reports around a move. With `wait`: both are
// pushed (joystick mask 0, reports off) and popped again by finish(), also
// after a failure. Without: the joystick of every axis and the position
// reports are switched off and nothing is restored.
class WaitPattern {
 public:
  WaitPattern(mci *m, bool wait) : m_(m), wait_(wait) {}
  WaitPattern(const WaitPattern &) = delete;
  WaitPattern &operator=(const WaitPattern &) = delete;
  ~WaitPattern() { finish(0); }
  int begin();
  // Pops what begin() pushed; returns `code`, or the pop's failure when
  // `code` is 0.
  int finish(int code);
  bool waits() const { return wait_; }

 private:
  mci *m_;
  bool wait_;
  bool joystick_ = false;
  bool reports_ = false;
};

}  // namespace quem::motion
