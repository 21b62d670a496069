// The four queues and the three locks of the CAN events. The locks are named
// auto-reset events, made set (free): a wait takes the lock, a set gives it
// back. Once made they stay for the life of the process, so a handler that
// runs on a library thread never finds its lock gone or replaced.
#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

#include "can/events.h"
#include "core/boundary.h"
#include "platform/events.h"
#include "quem/canevents.h"
#include "quem/errors.h"

namespace quem::can {

namespace {

using platform::Event;

struct Queues {
  std::mutex create;  // making a lock
  std::array<std::shared_ptr<Event>, kLockCount> holders;  // keep the names registered
  std::array<std::atomic<Event *>, kLockCount> locks{};
  std::atomic<QueueObserver> observer{nullptr};
  std::deque<can_pdo_record> pdo;            // QuemPdoQueueMutex
  std::deque<can_emcy_record> emcy;          // QuemEmcyQueueMutex
  std::deque<can_event_record> events;       // QuemCanEventMutex
  std::deque<can_decoded_event> decoded;     // QuemCanEventMutex
};

Queues &queues() {
  // Never destroyed: library threads may still call a handler at exit.
  static Queues *q = new Queues;
  return *q;
}

// The lock's event, made when it does not exist yet (std::bad_alloc when it
// cannot be).
Event &lock_event(LockId id) {
  Queues &q = queues();
  const auto i = static_cast<std::size_t>(id);
  if (Event *e = q.locks[i].load(std::memory_order_acquire)) return *e;
  std::lock_guard<std::mutex> guard(q.create);
  if (Event *e = q.locks[i].load(std::memory_order_acquire)) return *e;
  q.holders[i] = platform::create_named_event(kLockNames[i], Event::Reset::automatic, true);
  q.locks[i].store(q.holders[i].get(), std::memory_order_release);
  return *q.holders[i];
}

void observe(QueueStep step, LockId id) {
  if (QueueObserver fn = queues().observer.load(std::memory_order_acquire)) fn(step, id);
}

}  // namespace

QueueLock::QueueLock(LockId id) : id_(id) { take(); }

QueueLock::~QueueLock() {
  if (held_) give();
}

void QueueLock::take() {
  lock_event(id_).wait(-1);
  held_ = true;
  observe(QueueStep::take, id_);
}

void QueueLock::give() {
  observe(QueueStep::give, id_);
  held_ = false;
  lock_event(id_).set();
}

void set_queue_observer(QueueObserver observer) { queues().observer.store(observer); }

void append_event_locked(const can_emcy_record &emcy) {
  observe(QueueStep::append_outbound, LockId::can_event);
  queues().events.push_back(can_event_record{CAN_EVENT_EMERGENCY, emcy});
}

void append_decoded_locked(std::int32_t code, const can_pdo_record &pdo) {
  observe(QueueStep::append_outbound, LockId::can_event);
  queues().decoded.push_back(can_decoded_event{code, pdo});
}

void append_decoded_event(std::int32_t code, const can_pdo_record *pdo) {
  QueueLock lock(LockId::can_event);
  append_decoded_locked(code, pdo != nullptr ? *pdo : can_pdo_record{});
}

bool pop_pdo_locked(can_pdo_record &out) {
  auto &q = queues().pdo;
  if (q.empty()) return false;
  out = q.front();
  q.pop_front();
  return true;
}

bool pop_emcy_locked(can_emcy_record &out) {
  auto &q = queues().emcy;
  if (q.empty()) return false;
  out = q.front();
  q.pop_front();
  return true;
}

void push_pdo_locked(const can_pdo_record &pdo) { queues().pdo.push_back(pdo); }
void push_emcy_locked(const can_emcy_record &emcy) { queues().emcy.push_back(emcy); }
bool events_pending_locked() { return !queues().events.empty(); }
bool decoded_pending_locked() { return !queues().decoded.empty(); }

}  // namespace quem::can

using quem::can::LockId;
using quem::can::QueueLock;

extern "C" int CanCreateSyncObjects(void) try {
  static const char *const kFailures[quem::can::kLockCount] = {
      "CanCreateSyncObjects: Cannot create CanEventMutex\n",
      "CanCreateSyncObjects: Cannot create PdoQueueMutex\n",
      "CanCreateSyncObjects: Cannot create EmcyQueueMutex\n"};
  for (int i = 0; i < quem::can::kLockCount; ++i) {
    try {
      quem::can::lock_event(static_cast<LockId>(i));
    } catch (const std::bad_alloc &) {
      u_print("%s", kFailures[i]);
      return ERR_UNKNOWN;
    }
  }
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" bool can_take_event(can_event_record *out) try {
  if (out == nullptr) return false;
  QueueLock lock(LockId::can_event);
  auto &q = quem::can::queues().events;
  if (q.empty()) return false;
  *out = q.front();
  q.pop_front();
  return true;
} QUEM_CATCH(false)

extern "C" bool can_take_decoded_event(can_decoded_event *out) try {
  if (out == nullptr) return false;
  QueueLock lock(LockId::can_event);
  auto &q = quem::can::queues().decoded;
  if (q.empty()) return false;
  *out = q.front();
  q.pop_front();
  return true;
} QUEM_CATCH(false)
