// A fake motion controller for the motion core's tests: a back-end table
// registered as the serial controller's, whose operations record each call
// as a line ("move 0 1000") and answer from values a test sets. Statuses
// can be scripted per axis (a queue of values; the last one stays). The CAN
// closed-loop services reach the CAN simulator (sim/can) through the bridge
// layer: the fake connects a bridge with the amplifier nodes (16 to 24) and
// the distance-measuring node (48), sets their objects from `objects`, makes
// them refuse from `fail`, and takes the simulator's SDO transfers into
// `calls` in the order they happened.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "quem/motion.h"

namespace quem::test {

class FakeController;
class SimCan;

// The recorded calls. Reading the log first takes in the SDO transfers the
// CAN simulator saw since the last read, so the order across both is kept.
class CallLog {
 public:
  explicit CallLog(FakeController &owner) : owner_(owner) {}
  const std::vector<std::string> &lines() const;
  operator const std::vector<std::string> &() const { return lines(); }
  bool empty() const { return lines().empty(); }
  std::size_t size() const { return lines().size(); }
  const std::string &front() const { return lines().front(); }
  const std::string &back() const { return lines().back(); }
  const std::string &operator[](std::size_t i) const { return lines()[i]; }
  std::vector<std::string>::const_iterator begin() const { return lines().begin(); }
  std::vector<std::string>::const_iterator end() const { return lines().end(); }
  void clear();
  void push_back(std::string line);
  friend bool operator==(const CallLog &log, const std::vector<std::string> &v) { return log.lines() == v; }
  friend std::ostream &operator<<(std::ostream &os, const CallLog &log);

 private:
  FakeController &owner_;
  mutable std::vector<std::string> lines_;
};

// Answer codes by call line or operation name. "sdo_read", "sdo_write" (1:
// the amplifier nodes refuse, so the caller's failure code comes back) and
// "home_required" (the distance-measuring node refuses) are set in the CAN
// simulator as they are assigned; 0 lets the nodes answer again.
class FailTable {
 public:
  explicit FailTable(FakeController &owner) : owner_(owner) {}
  class Slot {
   public:
    Slot(FailTable &table, std::string key) : table_(table), key_(std::move(key)) {}
    Slot &operator=(int code);
    operator int() const;

   private:
    FailTable &table_;
    std::string key_;
  };
  Slot operator[](const std::string &key) { return Slot(*this, key); }
  void clear();
  const std::map<std::string, int> &codes() const { return codes_; }

 private:
  FakeController &owner_;
  std::map<std::string, int> codes_;
};

// Object values of the simulated CAN nodes: objects[{node, index}] = value
// sets sub-index 0 as the device would hold it.
class CanObjects {
 public:
  explicit CanObjects(FakeController &owner) : owner_(owner) {}
  class Slot {
   public:
    Slot(FakeController &owner, std::pair<int, int> key) : owner_(owner), key_(key) {}
    Slot &operator=(std::int32_t value);

   private:
    FakeController &owner_;
    std::pair<int, int> key_;
  };
  Slot operator[](std::pair<int, int> key) { return Slot(owner_, key); }

 private:
  FakeController &owner_;
};

class FakeController {
 public:
  FakeController();  // registers itself (one at a time)
  ~FakeController();  // puts the back-end tables and the CAN seam back
  FakeController(const FakeController &) = delete;
  FakeController &operator=(const FakeController &) = delete;

  // The recorded calls, in order; clear() forgets them.
  CallLog calls{*this};
  void clear() { calls.clear(); }
  // Only the calls whose first word is one of `names`.
  std::vector<std::string> only(std::initializer_list<const char *> names) const;

  // Answers: a code per whole call line ("queue_joystick 0 2") or per
  // operation name ("move"); default 0.
  FailTable fail{*this};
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
  // `calls` as "sdo_read node index size" / "sdo_write node index size value",
  // a read of the distance-measuring node's status as "home_required".
  CanObjects objects{*this};
  // The distance-measuring node's home-required flag (status bit 22).
  void set_home_required(bool required);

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

  // The simulator's SDO transfers since the last call, as call lines.
  std::vector<std::string> take_can_transfers();
  // Sets the refusals of the simulated nodes for a `fail` key.
  void apply_can_fail(const std::string &key, int code);
  // Sets sub-index 0 of an object.
  void set_can_object(int node, int index, std::int32_t value);

 private:
  std::unique_ptr<SimCan> sim_;
  int transcript_seen_ = 0;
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
