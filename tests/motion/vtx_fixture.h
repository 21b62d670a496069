// The simulated wrapper library for the wrapper back end's tests: points the
// back end at one build of sim/mwi (QUEM_MWI_LIBRARY), reaches its sim_mwi_*
// control interface, runs on a virtual clock (the open polls once a
// second), and unloads the back end's library at the end so the
// next case (or variant) loads afresh.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "motion/backend.h"
#include "motion/vtx.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "quem/errors.h"
#include "quem/motion.h"

namespace quem::test {

class SimMwi {
 public:
  explicit SimMwi(const char *path) : path_(path) {
    ::setenv("QUEM_MWI_LIBRARY", path, 1);
    std::string error;
    lib_ = platform::DynLib::open(path, error);
    EXPECT_NE(lib_, nullptr) << error;
    if (lib_ == nullptr) return;
    bind("sim_mwi_reset", reset);
    bind("sim_mwi_axis", axis);
    bind("sim_mwi_axis_state", axis_state);
    bind("sim_mwi_fail", fail);
    bind("sim_mwi_can_answers", can_answers);
    bind("sim_mwi_config_file", config_file);
    bind("sim_mwi_slow_open", slow_open);
    bind("sim_mwi_open_waiting", open_waiting);
    bind("sim_mwi_release_open", release_open);
    bind("sim_mwi_estop_after", estop_after);
    bind("sim_mwi_is_open", is_open);
    bind("sim_mwi_init_calls", init_calls);
    bind("sim_mwi_send_can", send_can);
    bind("sim_mwi_transcript", transcript_fn);
    bind("sim_mwi_event", event);
    bind("sim_mwi_clear_transcript", clear_transcript);
    reset();
    motion::register_backend(MC_KIND_WRAPPER, motion::vtx::table());
  }
  ~SimMwi() {
    motion::vtx::unload_library();
    ::unsetenv("QUEM_MWI_LIBRARY");
  }
  SimMwi(const SimMwi &) = delete;
  SimMwi &operator=(const SimMwi &) = delete;

  std::string transcript() const {
    std::string text(static_cast<std::size_t>(transcript_fn(nullptr, 0)) + 1, '\0');
    transcript_fn(text.data(), static_cast<int>(text.size()));
    text.resize(text.size() - 1);
    return text;
  }
  bool saw(const std::string &line) const {
    return ("\n" + transcript()).find("\n" + line + "\n") != std::string::npos;
  }

  void (*reset)() = nullptr;
  void (*axis)(int, char, double, double, double, int) = nullptr;
  void (*axis_state)(int, int, int, std::int32_t, std::int32_t) = nullptr;
  void (*fail)(const char *, int) = nullptr;
  void (*can_answers)(int, int) = nullptr;
  void (*config_file)(const char *) = nullptr;
  void (*slow_open)(int) = nullptr;
  int (*open_waiting)() = nullptr;
  void (*release_open)() = nullptr;
  void (*estop_after)(int) = nullptr;
  int (*is_open)() = nullptr;
  int (*init_calls)() = nullptr;
  int (*send_can)(std::uint32_t, std::uint32_t, const std::uint8_t *, std::uint32_t,
                  std::uint32_t, std::uint32_t, std::uint8_t, const std::uint8_t *,
                  std::uint8_t) = nullptr;
  int (*transcript_fn)(char *, int) = nullptr;
  void (*event)(int, int, std::int32_t) = nullptr;
  void (*clear_transcript)() = nullptr;

 private:
  template <class F>
  void bind(const char *name, F &slot) {
    std::string error;
    slot = lib_->function<F>(name, error);
    ASSERT_NE(slot, nullptr) << error;
  }
  platform::VirtualClock clock_;
  platform::ScopedClock scoped_{clock_};
  std::string path_;
  std::unique_ptr<platform::DynLib> lib_;

 public:
  platform::VirtualClock &clock() { return clock_; }
};

// A wrapper record, closed, with no axis roles.
inline mci wrapper_record() {
  mci m{};
  m.handle = -1;
  m.kind = MC_KIND_WRAPPER;
  m.x_axis = m.y_axis = m.z_axis = MC_AXIS_NOT_FOUND;
  m.roll_axis = m.pitch_axis = m.theta_axis = MC_AXIS_NOT_FOUND;
  for (auto &role : m.aux_axis) role = MC_AXIS_NOT_FOUND;
  return m;
}

// The text with every "Error: <number> in" made "Error: N in" (the system
// error number depends on the loader).
inline std::string without_errno(std::string text) {
  const std::string head = "Error: ";
  for (std::size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
    std::size_t end = at + head.size();
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end > at + head.size()) text.replace(at + head.size(), end - at - head.size(), "N");
  }
  return text;
}

}  // namespace quem::test
