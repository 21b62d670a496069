// Inside the CAN event queues: the three locks, the outbound append used by
// the sleep-mode thread, the CAN device of the device event manager, and a
// way for tests to watch the lock steps.
#pragma once

#include <cstdint>

#include "quem/canevents.h"
#include "quem/common.h"
#include "quem/sysinfo.h"

namespace quem::can {

enum class LockId : int { can_event = 0, pdo_queue = 1, emcy_queue = 2 };
inline constexpr int kLockCount = 3;
// The names of the locks in the process-wide registry of named events.
inline constexpr const char *kLockNames[kLockCount] = {"QuemCanEventMutex", "QuemPdoQueueMutex",
                                                       "QuemEmcyQueueMutex"};
// The named manual-reset event set when the ND wheel stops moving.
inline constexpr const char kNdWheelStoppedEvent[] = "CAN_NDWHEEL_STOPPED";

// Holds one of the locks for a scope; take() and give() in between for the
// loops that hand an inbound lock back around each record. Made only through
// the lock's process-lived event, so it throws std::bad_alloc only when the
// lock did not exist yet and cannot be made.
class QueueLock {
 public:
  explicit QueueLock(LockId id);
  ~QueueLock();
  QueueLock(const QueueLock &) = delete;
  QueueLock &operator=(const QueueLock &) = delete;
  void take();
  void give();

 private:
  LockId id_;
  bool held_ = false;
};

// The steps a test may watch: a lock taken or given back, a record appended
// to an outbound queue. Called on the thread that makes the step.
enum class QueueStep { take, give, append_outbound };
using QueueObserver = void (*)(QueueStep step, LockId lock);
// nullptr: nobody watches. Set it while no queue operation runs.
void set_queue_observer(QueueObserver observer);

// Appends one decoded event (the PDO may be null: all zero) under the CAN
// event lock: the sleep-mode thread's code 10.
void append_decoded_event(std::int32_t code, const can_pdo_record *pdo);

// The outbound appends, for a caller that holds the CAN event lock.
void append_event_locked(const can_emcy_record &emcy);
void append_decoded_locked(std::int32_t code, const can_pdo_record &pdo);
// The inbound queues, for a caller that holds their lock.
bool pop_pdo_locked(can_pdo_record &out);
bool pop_emcy_locked(can_emcy_record &out);
void push_pdo_locked(const can_pdo_record &pdo);
void push_emcy_locked(const can_emcy_record &emcy);
// Whether the outbound queue holds a record (caller holds the CAN event lock).
bool events_pending_locked();
bool decoded_pending_locked();

// Registers the CAN device with the device event manager: sets the CAN poll
// hook (can_process_events with the device's record) and adds a device of
// type DEV_CAN under a reserved handle, its record `sys`. 0 or the code of
// the manager (ERR_DEV_CNTRL when it is not initialised). Adding twice
// keeps the one device.
int add_event_device(sysInfo *sys);
// Removes the CAN device and gives its handle back; 0 when none was added.
int remove_event_device();
// The handle of the CAN device, INVALID_HANDLE_VALUE when none is added.
quem_handle event_device_handle();

}  // namespace quem::can
