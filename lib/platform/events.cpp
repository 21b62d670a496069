#include "platform/events.h"

#include <condition_variable>
#include <map>
#include <mutex>

namespace quem::platform {

namespace {

// The one lock and condition variable of all events.
struct EventLock {
  std::mutex mutex;
  std::condition_variable changed;
};

EventLock &event_lock() {
  // Never destroyed: threads may still wait while statics are torn down.
  static EventLock *lock = new EventLock;
  return *lock;
}

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<Event>> events;
};

Registry &registry() {
  static Registry *r = new Registry;
  return *r;
}

}  // namespace

Event::Event(Reset reset, bool initially_set) : reset_(reset), set_(initially_set) {}

void Event::set() {
  EventLock &l = event_lock();
  {
    std::lock_guard<std::mutex> lock(l.mutex);
    set_ = true;
  }
  l.changed.notify_all();
}

void Event::reset() {
  std::lock_guard<std::mutex> lock(event_lock().mutex);
  set_ = false;
}

bool Event::is_set() const {
  std::lock_guard<std::mutex> lock(event_lock().mutex);
  return set_;
}

bool Event::take_locked() {
  if (!set_) return false;
  if (reset_ == Reset::automatic) set_ = false;
  return true;
}

bool Event::wait(Nanos timeout) {
  EventLock &l = event_lock();
  std::unique_lock<std::mutex> lock(l.mutex);
  if (take_locked()) return true;
  if (timeout == 0) return false;
  bool signalled = clock().wait(l.changed, lock, timeout, [this] { return set_; });
  return signalled && take_locked();
}

int Event::wait_any(std::span<Event *const> events, Nanos timeout) {
  if (events.empty()) return -1;
  EventLock &l = event_lock();
  std::unique_lock<std::mutex> lock(l.mutex);
  auto first_set = [&events]() -> int {
    for (std::size_t i = 0; i < events.size(); ++i)
      if (events[i]->set_) return static_cast<int>(i);
    return -1;
  };
  int index = first_set();
  if (index < 0 && timeout != 0) {
    clock().wait(l.changed, lock, timeout, [&] { return first_set() >= 0; });
    index = first_set();
  }
  if (index >= 0) events[static_cast<std::size_t>(index)]->take_locked();
  return index;
}

std::shared_ptr<Event> create_named_event(const std::string &name, Event::Reset reset,
                                          bool initially_set, bool *created) {
  Registry &r = registry();
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.events.find(name);
    if (it != r.events.end()) {
      if (auto existing = it->second.lock()) {
        if (created != nullptr) *created = false;
        return existing;
      }
    }
  }
  // Made outside the registry's lock: when the shared pointer cannot
  // allocate its count it calls the deleter, which takes that lock. The
  // deleter holds the name through a shared pointer, so copying it cannot
  // throw. It forgets the name with the last holder.
  auto key = std::make_shared<const std::string>(name);
  std::shared_ptr<Event> event(new Event(reset, initially_set), [key](Event *e) {
    Registry &reg = registry();
    {
      std::lock_guard<std::mutex> guard(reg.mutex);
      auto it = reg.events.find(*key);
      if (it != reg.events.end() && it->second.expired()) reg.events.erase(it);
    }
    delete e;
  });
  std::lock_guard<std::mutex> lock(r.mutex);
  auto &slot = r.events[name];
  if (auto existing = slot.lock()) {  // made meanwhile by another thread
    if (created != nullptr) *created = false;
    return existing;
  }
  slot = event;
  if (created != nullptr) *created = true;
  return event;
}

std::shared_ptr<Event> open_named_event(const std::string &name) {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.events.find(name);
  if (it == r.events.end()) return nullptr;
  return it->second.lock();
}

}  // namespace quem::platform
