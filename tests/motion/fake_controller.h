// A fake motion controller for the motion core's tests: a back-end table
// registered as the serial controller's, whose operations record each call
// as a line ("move 0 1000") and answer from values a test sets. Statuses
// can be scripted per axis (a queue of values; the last one stays). The CAN
// axis seam gets a fake too, recording SDO transfers and answering from a
// table of object values.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "quem/motion.h"

namespace quem::test {

class FakeController {
 public:
  FakeController();  // registers itself (one at a time)
  ~FakeController();  // puts the back-end tables and the CAN seam back
  FakeController(const FakeController &) = delete;
  FakeController &operator=(const FakeController &) = delete;

  // The recorded calls, in order; clear() forgets them.
  std::vector<std::string> calls;
  void clear() { calls.clear(); }
  // Only the calls whose first word is one of `names`.
  std::vector<std::string> only(std::initializer_list<const char *> names) const;

  // Answers: a code per whole call line ("queue_joystick 0 2") or per
  // operation name ("move"); default 0.
  std::map<std::string, int> fail;
  // Status queues: index 0..7 axes, 9 the controller; the last value stays.
  std::deque<int> status[10];
  int error[10] = {};
  std::int32_t ipos[MC_MAX_AXES] = {};
  char configName[MC_CONFIG_NAME_SIZE] = "default";
  std::uint16_t configVersion[2] = {0, 0};
  std::uint16_t revision[2] = {2, 3};
  int axisCount = 6;
  int homed = 1;
  int supportsExternalClosedLoop = 0;
  int ampFault = 0;
  int readFd = -1, writeFd = -1;  // a pipe: the controller's handle

  // CAN objects: (node, index) -> value; SDO transfers are recorded in
  // `calls` as "sdo_read node index size" / "sdo_write node index size value".
  // A `fail` entry of 1 for them answers the caller's failure code; another
  // code is answered as it is.
  std::map<std::pair<int, int>, std::int32_t> objects;
  int homeRequired = 0;

  // Homing: find_home and z_home record "find_home axis" / "z_home serial"
  // and, on success, mark the axis (z_home: the Z role axis) home found.
  // home_multiple_axes records "home_multiple_axes a0 a1 ... serial".
  // home_state answers homedAxis[axis] when it is 0 or 1, else `homed`.
  int homedAxis[MC_MAX_AXES] = {-1, -1, -1, -1, -1, -1, -1, -1};
  // close_comm notes whether the handle was still registered with the
  // device event manager when it was closed.
  bool registeredAtClose = false;

  // The answer of an operation and the record of its call.
  int answer(const std::string &line);
  int next_status(int index);
};

// The fake in use (nullptr when none).
FakeController *fake_controller();

// A record with axes ready for moves: each axis active, absolute mode, home
// found, joystick off, the scale `steps` (steps x pitch x microsteps), travel
// range [min, max], kind serial.
void ready_axis(mci &m, int axis, char label, double scale, float min, float max);
// A fresh record (roles missing, stacks empty, kind serial).
void fresh_record(mci &m);
// Frees the joystick and position-report stacks a test's pushes grew.
void free_record_stacks(mci &m);

}  // namespace quem::test
