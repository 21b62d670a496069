// The device event manager: a table of devices with input to report, and one
// polling thread that looks at them on behalf of a reader.
//
// The reader and the thread hand control to each other through four
// manual-reset events, as the manager's users expect of its timing: a read
// starts the thread ("start"), waits up to 100 ms for a find ("done1"), then
// stops the thread ("stop") and waits until it has finished ("done2") before
// looking at what was found. The events belong to this process only.
//
// Unlike the bare hand-over, the table and the exchange values are guarded
// by a lock, reads are serialised, dev_close_cntrl ends and joins the thread,
// and the thread is ended when the process exits (before the statics of the
// modules that registered after it are torn down), so it never polls into a
// half-destroyed process and no joinable thread is left to std::terminate.
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <thread>

#include "platform/clock.h"
#include "platform/events.h"
#include "platform/serial_line.h"
#include "quem/devevent.h"
#include "quem/errors.h"
#include "core/boundary.h"

namespace {

namespace pf = quem::platform;
using pf::Event;

constexpr pf::Nanos kReadRound = 100 * pf::kNanosPerMilli;  // reader's wait for a find
constexpr pf::Nanos kWalkPause = 50 * pf::kNanosPerMilli;   // thread's pause between walks

// How an entry is polled. The hooks are looked up at every poll, so a hook
// set or replaced after the device was added is the one called.
enum class PollSource : std::uint8_t { none, serial, pmac, wrapper, can };

struct Entry {
  quem_handle handle = INVALID_HANDLE_VALUE;
  int32_t in_use = -1;  // 1 used, -1 free
  int32_t type = 0;
  int32_t event_state = 0;  // 1 polled, 0 not
  PollSource source = PollSource::none;
  void *record = nullptr;
};

struct Manager {
  std::mutex life;   // init, close and exit
  std::mutex read;   // one read at a time
  std::mutex table;  // everything below up to the events
  // Held while a hook is stored and while the polling thread calls one, so
  // that once dev_set_poll_hook returns the old hook is no longer running.
  std::mutex hooks;

  std::array<Entry, DEV_MAX_DEVICES> entries{};
  int used = 0;
  bool initialised = false;
  int mask = 0;
  bool single_pass = false;
  int found_type = 0;
  int found_index = -1;
  // Handles given out by dev_reserve_handle (kept across init and close).
  std::set<quem_handle> reserved;
  quem_handle next_reserved = DEV_RESERVED_HANDLE_HIGH;

  // Created by init, destroyed by close (after the thread and any reader
  // are done with them).
  std::unique_ptr<Event> start, stop, done1, done2;
  std::thread thread;
  std::atomic<bool> quit{false};
  bool exit_hook = false;
};

// Never destroyed: the exit handler and late callers may still use it.
Manager &manager() {
  static Manager *m = new Manager;
  return *m;
}

std::atomic<dev_poll_fn> g_pmac_hook{nullptr};
std::atomic<dev_poll_fn> g_wrapper_hook{nullptr};
std::atomic<dev_poll_fn> g_can_hook{nullptr};
std::atomic<dev_motion_kind_fn> g_motion_kind{nullptr};

// Serial input check: the status reads, bytes wait, no line error.
int serial_input_check(quem_handle handle, void *) {
  unsigned count = 0;
  bool line_error = false;
  return quem::platform::serial_input_status(handle, count, line_error) && count > 0 && !line_error
             ? 1
             : 0;
}

// The current hook of a source (nullptr: none).
dev_poll_fn hook_of(PollSource source) {
  switch (source) {
    case PollSource::pmac: return g_pmac_hook.load();
    case PollSource::wrapper: return g_wrapper_hook.load();
    case PollSource::can: return g_can_hook.load();
    default: return nullptr;
  }
}

// Polls one entry: 1 input, 0 none, -1 when its kind has no hook now.
int poll_entry(Manager &m, const Entry &e) {
  if (e.source == PollSource::serial) return serial_input_check(e.handle, e.record);
  std::lock_guard<std::mutex> lock(m.hooks);
  dev_poll_fn fn = hook_of(e.source);
  if (fn == nullptr) return -1;
  return fn(e.handle, e.record) == 1 ? 1 : 0;
}

void clear_table_locked(Manager &m) {
  m.entries.fill(Entry{});
  m.used = 0;
  m.found_type = 0;
  m.found_index = -1;
}

// One walk (or several, until stopped) over the table for the current read.
void walk(Manager &m) {
  int mask;
  bool single;
  {
    std::lock_guard<std::mutex> lock(m.table);
    mask = m.mask;
    single = m.single_pass;
  }
  for (;;) {
    int pollable = 0;
    for (int i = 0; i < DEV_MAX_DEVICES; ++i) {
      if (i > 0 && (m.quit.load() || m.stop->is_set())) return;
      Entry e;
      {
        std::lock_guard<std::mutex> lock(m.table);
        e = m.entries[static_cast<std::size_t>(i)];
      }
      if (e.in_use != 1 || e.event_state != 1 || (e.type & mask) == 0 || e.source == PollSource::none) continue;
      const int has_input = poll_entry(m, e);
      if (has_input < 0) continue;
      ++pollable;
      if (has_input == 1) {
        {
          std::lock_guard<std::mutex> lock(m.table);
          m.found_type = e.type;
          m.found_index = i;
        }
        m.done1->set();
        return;
      }
    }
    if (single) {
      m.done1->set();
      return;
    }
    if (pollable == 0) return;
    if (m.stop->wait(kWalkPause) || m.quit.load()) return;
  }
}

void thread_main(Manager *mp) {
  Manager &m = *mp;
  for (;;) {
    m.start->wait(-1);
    if (m.quit.load()) return;
    {
      std::lock_guard<std::mutex> lock(m.table);
      m.found_type = 0;
      m.found_index = -1;
    }
    walk(m);
    m.stop->wait(-1);
    if (m.quit.load()) return;
    m.start->reset();
    m.done2->set();
  }
}

// Ends the polling thread: asks it to quit, wakes it and any reader, joins.
void stop_thread(Manager &m) {
  m.quit.store(true);
  for (Event *e : {m.start.get(), m.stop.get(), m.done1.get(), m.done2.get()})
    if (e != nullptr) e->set();
  if (m.thread.joinable()) {
    if (m.thread.get_id() == std::this_thread::get_id()) m.thread.detach();  // exit from a poll hook
    else pf::join_thread(m.thread);  // an attached caller lets virtual time go on meanwhile
  }
}

void stop_at_exit() {
  Manager &m = manager();
  std::lock_guard<std::mutex> lock(m.life);
  stop_thread(m);
}

void report_failure(const char *name, int code) { u_print("%s failed: err=%s\n", name, err_name(code)); }

}  // namespace

extern "C" int dev_set_poll_hook(int hook, dev_poll_fn fn) try {
  std::atomic<dev_poll_fn> *slot = hook == DEV_POLL_PMAC      ? &g_pmac_hook
                                   : hook == DEV_POLL_WRAPPER ? &g_wrapper_hook
                                   : hook == DEV_POLL_CAN     ? &g_can_hook
                                                              : nullptr;
  if (slot == nullptr) return ERR_INVALID_PARAM;
  // Waits for a call of the old hook in progress on the polling thread.
  std::lock_guard<std::mutex> lock(manager().hooks);
  slot->store(fn);
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" quem_handle dev_reserve_handle(void) try {
  Manager &m = manager();
  {
    std::lock_guard<std::mutex> lock(m.table);
    try {
      // Round the range, so that a value released is not given out again at
      // once; skip the values still held.
      for (long i = 0; i < DEV_RESERVED_HANDLE_COUNT; ++i) {
        const quem_handle h = m.next_reserved;
        m.next_reserved = h == DEV_RESERVED_HANDLE_HIGH - (DEV_RESERVED_HANDLE_COUNT - 1) ? DEV_RESERVED_HANDLE_HIGH
                                                                                        : h - 1;
        if (m.reserved.insert(h).second) return h;
      }
    } catch (const std::bad_alloc &) {
    }
  }
  u_print("%s: no free handle\n", "dev_reserve_handle");
  return INVALID_HANDLE_VALUE;
} QUEM_CATCH(INVALID_HANDLE_VALUE)

extern "C" int dev_release_handle(quem_handle handle) try {
  Manager &m = manager();
  {
    std::lock_guard<std::mutex> lock(m.table);
    if (m.reserved.erase(handle) == 1) return 0;
  }
  report_failure("dev_release_handle", ERR_INVALID_PARAM);
  return ERR_INVALID_PARAM;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" void dev_set_motion_kind_hook(dev_motion_kind_fn fn) try { g_motion_kind.store(fn); } QUEM_CATCH_VOID

extern "C" int dev_init_cntrl(int reset) try {
  Manager &m = manager();
  std::lock_guard<std::mutex> life(m.life);
  {
    std::lock_guard<std::mutex> lock(m.table);
    if (m.initialised && reset == 0) return 0;
    clear_table_locked(m);
    m.initialised = false;
  }
  try {
    for (auto *event : {&m.start, &m.stop, &m.done1, &m.done2})
      if (*event == nullptr) *event = std::make_unique<Event>(Event::Reset::manual, false);
    if (!m.thread.joinable()) {
      m.quit.store(false);
      m.thread = pf::participant_thread(thread_main, &m);  // takes part in virtual time
      if (!m.exit_hook) m.exit_hook = std::atexit(stop_at_exit) == 0;
    }
  } catch (const std::exception &) {
    u_print("%s failed: %s\n", "dev_init_cntrl", err_name(ERR_DEV_CNTRL));
    return ERR_DEV_CNTRL;
  }
  std::lock_guard<std::mutex> lock(m.table);
  m.initialised = true;
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int dev_close_cntrl(void) try {
  Manager &m = manager();
  std::lock_guard<std::mutex> life(m.life);
  stop_thread(m);
  std::lock_guard<std::mutex> read(m.read);  // a running read has given up
  {
    std::lock_guard<std::mutex> lock(m.table);
    clear_table_locked(m);
    m.initialised = false;
  }
  m.start.reset();
  m.stop.reset();
  m.done1.reset();
  m.done2.reset();
  m.thread = std::thread();
  m.quit.store(false);
  return 0;
} QUEM_CATCH(0)

extern "C" bool dev_type_valid(int type) try {
  switch (type) {
    case DEV_MOTION: case DEV_INSTR_PORT: case DEV_SERIAL_4: case DEV_SERIAL_8:
    case DEV_SERIAL_16: case DEV_KEYBOARD: case DEV_CAN:
      return true;
    default:
      u_print("%s: dev_type=%d is invalid\n", "dev_type_valid", type);
      return false;
  }
} QUEM_CATCH(false)

extern "C" int dev_add_device(int type, quem_handle handle, void *record) try {
  static const char kName[] = "dev_add_device";
  Manager &m = manager();
  bool initialised;
  {
    std::lock_guard<std::mutex> lock(m.table);
    initialised = m.initialised;
  }
  if (!initialised || !dev_type_valid(type)) {
    report_failure(kName, ERR_DEV_CNTRL);
    return ERR_DEV_CNTRL;
  }
  int result = 0;
  bool full = false;
  {
    std::lock_guard<std::mutex> lock(m.table);
    int free_index = -1;
    for (int i = 0; i < DEV_MAX_DEVICES && free_index < 0; ++i)
      if (m.entries[static_cast<std::size_t>(i)].in_use != 1) free_index = i;
    PollSource poll = PollSource::none;
    if (!m.initialised) {
      result = ERR_DEV_CNTRL;
    } else if (m.used >= DEV_MAX_DEVICES || free_index < 0) {
      full = true;
      result = ERR_DEV_CNTRL;
    } else if (type == DEV_MOTION) {
      dev_motion_kind_fn kind_of = g_motion_kind.load();
      int kind = record != nullptr && kind_of != nullptr ? kind_of(record) : 0;
      if (record == nullptr) result = ERR_INVALID_PARAM;
      else if (kind == 1) poll = PollSource::serial;
      else if (kind == 2) poll = PollSource::pmac;
      else if (kind == 3) poll = PollSource::wrapper;
      else result = ERR_MC_NOT_AVAIL;
    } else if (type == DEV_KEYBOARD) {
      poll = PollSource::none;
    } else if (type == DEV_CAN) {
      poll = PollSource::can;
    } else {
      poll = PollSource::serial;
    }
    if (result == 0) {
      Entry &e = m.entries[static_cast<std::size_t>(free_index)];
      e = Entry{handle, 1, type, 1, poll, record};
      ++m.used;
    }
  }
  if (full) u_print("gl_DevInfo table is full\n");
  if (result != 0) report_failure(kName, result);
  return result;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int dev_remove_device(quem_handle handle) try {
  Manager &m = manager();
  int result = ERR_PARAM_OUT_OF_RANGE;
  {
    std::lock_guard<std::mutex> lock(m.table);
    if (!m.initialised) {
      result = ERR_DEV_CNTRL;
    } else if (handle == INVALID_HANDLE_VALUE) {
      result = ERR_INVALID_PARAM;
    } else if (m.used > 0) {
      for (int i = 0; i < DEV_MAX_DEVICES; ++i) {
        Entry &e = m.entries[static_cast<std::size_t>(i)];
        if (e.in_use == 1 && e.handle == handle) {
          e = Entry{};
          --m.used;
          if (m.found_index == i) {
            m.found_index = -1;
            m.found_type = 0;
          }
          result = 0;
          break;
        }
      }
    }
  }
  if (result != 0) report_failure("dev_remove_device", result);
  return result;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" bool dev_is_registered(quem_handle handle) try {
  Manager &m = manager();
  std::lock_guard<std::mutex> lock(m.table);
  if (!m.initialised || handle == INVALID_HANDLE_VALUE || m.used < 1) return false;
  for (const Entry &e : m.entries)
    if (e.in_use == 1 && e.handle == handle) return true;
  return false;
} QUEM_CATCH(false)

extern "C" int dev_device_count(int type_mask) try {
  Manager &m = manager();
  std::lock_guard<std::mutex> lock(m.table);
  if (!m.initialised) return 0;
  int count = 0;
  for (const Entry &e : m.entries)
    if (e.in_use == 1 && (e.type & type_mask) != 0) ++count;
  return count;
} QUEM_CATCH(0)

extern "C" int dev_set_event_state(quem_handle handle, int state) try {
  Manager &m = manager();
  int result = ERR_PARAM_OUT_OF_RANGE;
  {
    std::lock_guard<std::mutex> lock(m.table);
    if (!m.initialised) {
      result = ERR_DEV_CNTRL;
    } else if (handle == INVALID_HANDLE_VALUE || (state != 0 && state != 1)) {
      result = ERR_INVALID_PARAM;
    } else {
      for (Entry &e : m.entries) {
        if (e.in_use == 1 && e.handle == handle) {
          e.event_state = state;
          result = 0;
          break;
        }
      }
    }
  }
  if (result != 0) report_failure("dev_set_event_state", result);
  return result;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" int dev_data_read(int mask, dev_event *result, int wait) try {
  Manager &m = manager();
  std::lock_guard<std::mutex> read(m.read);
  bool initialised;
  {
    std::lock_guard<std::mutex> lock(m.table);
    m.found_type = 0;
    m.found_index = -1;
    initialised = m.initialised;
  }
  if (!initialised || (mask != DEV_ANY_TYPE && !dev_type_valid(mask))) {
    u_print("%s: %s\n", "dev_data_read", err_name(ERR_DEV_CNTRL));
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(m.table);
    m.mask = mask;
    m.single_pass = wait == 0;
  }
  for (;;) {
    m.done1->reset();
    m.done2->reset();
    m.stop->reset();
    // Checked after the resets: a close that comes later sets done2 again.
    if (m.quit.load()) return DEV_NO_INPUT;
    m.start->set();
    m.done1->wait(kReadRound);
    m.stop->set();
    while (!m.done2->wait(kReadRound)) {
      if (m.quit.load()) return DEV_NO_INPUT;
    }
    if (m.quit.load()) return DEV_NO_INPUT;
    {
      // The thread has finished: what it found stands (also a find that came
      // just after the reader stopped waiting).
      std::lock_guard<std::mutex> lock(m.table);
      if (m.found_type != 0 && m.found_index >= 0) {
        const Entry &e = m.entries[static_cast<std::size_t>(m.found_index)];
        if (result != nullptr) *result = dev_event{e.handle, e.in_use, e.type, e.record};
        return m.found_type;
      }
    }
    if (wait == 0) return DEV_NO_INPUT;
  }
} QUEM_CATCH(0)

extern "C" bool dev_key_pressed(void) try {
  if (isatty(0) != 1) return false;
  pollfd p{0, POLLIN, 0};
  return quem::platform::clock().poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
} QUEM_CATCH(false)
