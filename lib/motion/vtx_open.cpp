// Opening and closing the controller through the wrapper library, the CAN
// pass-through (the library hands CAN events to the CAN event queues'
// mc_vtx_pdo_passthrough and mc_vtx_emcy_passthrough) and the device event
// manager's wrapper hook.
//
// The open runs on a thread of its own (default stack) while the calling
// thread calls u_idle and sleeps a second between looks at an atomic done
// flag; the thread is joined on every path, and when it cannot be started
// (no thread or no memory for it) the open runs on the caller's thread. The
// open thread is not attached to the clock: it only waits inside the
// library, never on the clock.
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "motion/vtx.h"
#include "platform/clock.h"
#include "quem/canevents.h"
#include "quem/devevent.h"
#include "quem/errors.h"

namespace quem::motion::vtx {
namespace {

constexpr int kConfigTextSize = 512;

thread_local OpenContext current_context;

// What the open leaves for the close: the system it opened for and whether
// the pass-through is registered with the library.
struct OpenState {
  std::mutex lock;
  sysInfo *sip = nullptr;
  bool passthrough = false;
};

OpenState &open_state() {
  static OpenState s;
  return s;
}

bool can_board(const sysInfo *sip) {
  return sip != nullptr && sip->instrBdType == SB_BOARD_CAN;
}

// Gives the CAN events back to the program's own handlers (CAN board only).
void restore_can_handlers(sysInfo *sip) {
  if (!can_board(sip)) return;
  if (can_register_events(sip, 1) != 0)
    u_print("Error registering for VT processing of CAN events\n");
  else
    u_print("VT registered for processing of CAN events\n");
}

// The bridge MAC for the open: the configured one on a CAN system, else zero.
void bridge_mac(const sysInfo *sip, std::uint8_t mac[6]) {
  std::memset(mac, 0, 6);
  if (can_board(sip) && sip->canInfo != nullptr) std::memcpy(mac, sip->canInfo->macAddress, 6);
}

// The device event manager's check of a wrapper controller: an event waits.
int poll_wrapper(quem_handle handle, void *) {
  return has_event(static_cast<std::int32_t>(handle)) ? 1 : 0;
}

void register_poll_hook() {
  static std::once_flag once;
  std::call_once(once, [] { dev_set_poll_hook(DEV_POLL_WRAPPER, poll_wrapper); });
}

std::thread start_thread(void (*entry)(void *), void *arg) { return std::thread(entry, arg); }

std::atomic<ThreadStarter> g_starter{start_thread};

// One open on its thread (or the caller's): what it needs, its result and
// its completion flag.
struct OpenJob {
  mci *m;
  std::string configFile;
  int flag;
  OpenContext context;
  int result = 0;
  std::atomic<bool> done{false};

  static void run(void *self) {
    auto *job = static_cast<OpenJob *>(self);
    int code = ERR_MC_COMM;
    try {
      code = open_comm_now(job->m, job->configFile, job->flag, job->context);
    } catch (...) {
      code = ERR_NO_MEM;
    }
    job->result = code;
    job->done.store(true);
  }
};

int open_failure(int code) {
  switch (code) {
    case ERR_MC_CONFIG_CORRUPT:
    case ERR_MC_CONFIG_MISSING:
    case ERR_MC_CONFIRM_INIT: return code;
    case ERR_MC_KILL_SWITCH: return ERR_MC_KILL_SWITCH_DURING_INIT;
    default: return ERR_MC_COMM;
  }
}

}  // namespace

ScopedOpenContext::ScopedOpenContext(const OpenContext &context) : previous_(current_context) {
  current_context = context;
}
ScopedOpenContext::~ScopedOpenContext() { current_context = previous_; }

int open_comm_now(mci *m, const std::string &configFile, int flag, const OpenContext &context) {
  if (m->kind != MC_KIND_WRAPPER) return ERR_MC_WRONG_MC;
  if (int code = load_library(); code != 0) return code;
  if (m->handle != INVALID_HANDLE_VALUE) close_comm(m);
  init_library();  // after a close too: the close took the library down

  const Api &a = api();
  std::uint8_t mac[6];
  bridge_mac(context.sip, mac);
  std::int32_t handle = -1;
  std::int32_t library_code;
  const auto flag_byte = static_cast<std::uint8_t>(flag);
  if (a.OpenCommFlagValue != nullptr)
    library_code = a.OpenCommFlagValue(configFile.c_str(), mac, flag_byte, 1, &handle);
  else if (a.OpenCommFlag != nullptr)
    library_code = a.OpenCommFlag(configFile.c_str(), mac, flag_byte, &handle);
  else
    library_code = a.OpenComm(configFile.c_str(), mac, &handle);

  int code = convert_code(library_code);
  if (code != 0) {
    u_print("mc_open_comm_vtx() error opening %s err=%d\n", configFile.c_str(), code);
    u_print("mc_open_comm_vtx() error message\n%s\n", error_text(handle).c_str());
    restore_can_handlers(context.sip);
    return open_failure(code);
  }

  m->handle = handle;
  {
    OpenState &s = open_state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.sip = context.sip;
    s.passthrough = false;
  }
  char effective[kConfigTextSize] = {};
  if (a.GetConfigurationFile != nullptr &&
      a.GetConfigurationFile(handle, effective, kConfigTextSize) == 0) {
    effective[kConfigTextSize - 1] = 0;
    u_print("  Effective motion config file: %s\n", effective);
  } else {
    u_print("  Effective motion config file: %s\n", "Unknown - Look in SystemInfo.config");
  }
  if (a.RegisterCanEvents != nullptr) {
    if (a.RegisterCanEvents(handle, mc_vtx_pdo_passthrough, mc_vtx_emcy_passthrough) == 0) {
      u_print("mc_open_comm_vtx() failed to register for PDO and EMCY events\n%s\n",
              error_text(handle).c_str());
      restore_can_handlers(context.sip);
    } else {
      OpenState &s = open_state();
      std::lock_guard<std::mutex> guard(s.lock);
      s.passthrough = true;
    }
  }
  register_poll_hook();
  return 0;
}

void set_thread_starter(ThreadStarter starter) { g_starter.store(starter != nullptr ? starter : start_thread); }

int open_comm(mci *m, const char *name, int flag1, int /*flag2*/) {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  const OpenContext context = current_context;
  OpenJob job{m, context.configPath != nullptr ? context.configPath : (name != nullptr ? name : ""), flag1,
              context};
  std::thread opener;
  try {
    opener = g_starter.load()(OpenJob::run, &job);
  } catch (const std::system_error &) {
    OpenJob::run(&job);  // no thread: open on the caller's thread
    return job.result;
  } catch (const std::bad_alloc &) {
    OpenJob::run(&job);
    return job.result;
  }
  // Joined on every path, also when the idle hook throws.
  struct Joiner {
    std::thread &thread;
    ~Joiner() {
      if (thread.joinable()) platform::join_thread(thread);
    }
  } joiner{opener};
  while (!job.done.load()) {
    if (u_idle != nullptr) u_idle();
    platform::clock().sleep(1000 * platform::kNanosPerMilli);
  }
  platform::join_thread(opener);
  return job.result;
}

int close_comm(mci *m) {
  if (m == nullptr) return ERR_MC_NOT_AVAIL;
  if (m->kind != MC_KIND_WRAPPER) return ERR_MC_WRONG_MC;
  if (m->handle == INVALID_HANDLE_VALUE) return 0;
  if (!library_loaded()) {
    m->handle = INVALID_HANDLE_VALUE;
    return 0;
  }
  const Api &a = api();
  const auto handle = static_cast<std::int32_t>(m->handle);
  sysInfo *sip;
  bool passthrough;
  {
    OpenState &s = open_state();
    std::lock_guard<std::mutex> guard(s.lock);
    sip = s.sip;
    passthrough = s.passthrough;
    s.passthrough = false;
  }
  if (a.UnregisterCanEvents != nullptr && passthrough) {
    a.UnregisterCanEvents(handle);
    if (std::string text = error_text(handle); !text.empty())
      u_print("mc_close_comm_vtx() error unregistering PDO and EMCY events\n%s\n", text.c_str());
  }
  if (int code = convert_code(a.CloseComm(handle)); code != 0) {
    report("mc_close_comm_vtx", code, m->handle);
    restore_can_handlers(sip);
    return code;
  }
  m->handle = INVALID_HANDLE_VALUE;
  close_library();
  restore_can_handlers(sip);
  return 0;
}

}  // namespace quem::motion::vtx
