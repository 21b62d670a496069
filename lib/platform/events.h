// Events as the library's threads hand work to each other: manual-reset
// (stays set until reset) and auto-reset (a successful wait takes the signal),
// timed waits and a wait on several, and a process-wide registry of named
// events.
//
// Every timed wait goes through clock(), so tests run them in virtual time.
// All events share one lock and one condition variable: events are few and
// rarely set, and one lock keeps the wait on several simple and exact.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "platform/clock.h"

namespace quem::platform {

class Event {
 public:
  enum class Reset { manual, automatic };

  explicit Event(Reset reset = Reset::manual, bool initially_set = false);
  Event(const Event &) = delete;
  Event &operator=(const Event &) = delete;

  void set();
  void reset();
  // Whether the event is set, without waiting and without taking the signal.
  bool is_set() const;
  // Waits until the event is set or `timeout` has passed (negative: no
  // limit; 0: just look). True when it was set; an auto-reset event is then
  // reset.
  bool wait(Nanos timeout);

  // Waits until one of the events is set or `timeout` passed. Returns the
  // index of the first set event (an auto-reset one is reset), or -1 on a
  // time-out or for an empty list.
  static int wait_any(std::span<Event *const> events, Nanos timeout);

 private:
  bool take_locked();

  const Reset reset_;
  bool set_;
};

// The process-wide registry of named events. A name stands for one event as
// long as somebody holds it; the last holder's release forgets the name.
// Create: the event of that name, made (with the given reset kind and state)
// when absent; `created` tells which (may be null). Never null.
std::shared_ptr<Event> create_named_event(const std::string &name, Event::Reset reset,
                                          bool initially_set, bool *created = nullptr);
// Open: the event of that name when it exists, else null.
std::shared_ptr<Event> open_named_event(const std::string &name);

}  // namespace quem::platform
