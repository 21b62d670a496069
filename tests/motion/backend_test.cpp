// The back-end table: entries nobody filled answer ERR_MC_NOT_AVAIL (with
// the three exceptions), the selection by device name, the PMAC table, and
// the feature table by kind and firmware revision.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fake_controller.h"
#include "motion/backend.h"
#include "quem/errors.h"
#include "quem/motion.h"

namespace mb = quem::motion;

namespace {

struct EntryCase {
  const char *name;
  std::function<int(mci *)> call;
};

// One call of every public operation that goes through the table; each
// entry of an empty table answers ERR_MC_NOT_AVAIL.
const EntryCase kEntries[] = {
    {"get_axis_config", [](mci *m) { return mc_get_axis_config(m, 0); }},
    {"set_accel", [](mci *m) { return mc_set_accel(m, 0, 5); }},
    {"set_velocity", [](mci *m) { return mc_set_velocity(m, 0, 5); }},
    {"set_ss_vel", [](mci *m) { return mc_set_ss_vel(m, 0, 5); }},
    {"set_mode", [](mci *m) { return mc_set_mode(m, 0, 1); }},
    {"enable_fkey", [](mci *m) { return mc_enable_fkey(m); }},
    {"disable_fkey", [](mci *m) { return mc_disable_fkey(m); }},
    {"enable_joy", [](mci *m) { return mc_enable_joy(m, 8); }},
    {"disable_joy", [](mci *m) { return mc_disable_joy(m, 8); }},
    {"enable_pos_report", [](mci *m) { return mc_enable_pos_report(m); }},
    {"disable_pos_report", [](mci *m) { return mc_disable_pos_report(m); }},
    {"move", [](mci *m) { return mc_move(m, 0, 1); }},
    {"stop", [](mci *m) { return mc_stop(m, 8); }},
    {"get_status", [](mci *m) { int s; return mc_get_status(m, 0, &s); }},
    {"get_error", [](mci *m) { int e; return mc_get_error(m, 0, &e); }},
    {"get_ipos", [](mci *m) { int32_t p; return mc_get_ipos(m, 0, &p); }},
    {"get_revision", [](mci *m) { return mc_get_revision(m); }},
    {"fkey_label", [](mci *m) { return mc_fkey_label(m, 1, "F1"); }},
    {"z_home", [](mci *m) { return mc_z_home(m, 2); }},
    {"find_home", [](mci *m) { return mc_find_home(m, 0); }},
    {"get_event", [](mci *m) { int e, a; int32_t v; return mc_get_event(m, &e, &a, &v); }},
    {"get_config", [](mci *m) { char n[16]; uint16_t v[2]; return mc_get_config(m, n, v); }},
    {"home_state", [](mci *m) { int h; return mc_home_state(m, 0, &h); }},
    {"axis_pos_report", [](mci *m) { return mc_axis_pos_report(m, 0, 1); }},
    {"vect_motion", [](mci *m) { return mc_vect_motion(m, 1); }},
    {"get_vect_motion", [](mci *m) { int on; return mc_get_vect_motion(m, &on); }},
    {"queue_joystick", [](mci *m) { return mc_queue_joystick(m, 0, 0); }},
    {"delay_motion", [](mci *m) { return mc_delay_motion(m, 1); }},
    {"get_delay_motion", [](mci *m) { int h; return mc_get_delay_motion(m, &h); }},
    {"home_multiple_axes", [](mci *m) { const int axes[] = {0, 1}; return mc_home_multiple_axes(m, axes, 2, 0); }},
    {"cancel_delayed_motion", [](mci *m) { return mc_cancel_delayed_motion(m); }},
    {"clamp_stage", [](mci *m) { return mc_clamp_stage(m); }},
    {"unclamp_stage", [](mci *m) { return mc_unclamp_stage(m); }},
    {"enable_auto_clamp", [](mci *m) { return mc_enable_auto_clamp(m); }},
    {"disable_auto_clamp", [](mci *m) { return mc_disable_auto_clamp(m); }},
    {"enable_auto_focus", [](mci *m) { return mc_enable_auto_focus(m); }},
    {"disable_auto_focus", [](mci *m) { return mc_disable_auto_focus(m); }},
    {"auto_focus_zero_set", [](mci *m) { return mc_auto_focus_zero_set(m); }},
    {"auto_focus_zero_clear", [](mci *m) { return mc_auto_focus_zero_clear(m); }},
    {"is_auto_focus_enabled", [](mci *m) { int y; return mc_is_auto_focus_enabled(m, &y); }},
    {"is_auto_focus_zero_set", [](mci *m) { int y; return mc_is_auto_focus_zero_set(m, &y); }},
    {"is_stage_clamped", [](mci *m) { int y; return mc_is_stage_clamped(m, &y); }},
    {"supports_ecl", [](mci *m) { int y; return mc_get_supports_external_closed_loop(m, 2, &y); }},
    {"get_ecl_enabled", [](mci *m) { int y; return mc_get_external_closed_loop_enabled(m, 2, &y); }},
    {"set_ecl_enabled", [](mci *m) { return mc_set_external_closed_loop_enabled(m, 2, 1); }},
    {"ecl_amp_fault", [](mci *m) { int y; return mc_get_external_closed_loop_amp_fault(m, 2, &y); }},
    {"align_view", [](mci *m) { return mc_set_align_view_indicator(m, 1); }},
    {"close_comm", [](mci *m) { return mc_close_comm(m); }},
    {"open_comm", [](mci *m) { return mc_open_comm(m, "/dev/null", 0, 0); }},
    {"flush_input", [](mci *m) { return mc_flush_input(m); }},
};

// Resets every table to empty, then tries kinds 0, serial, PMAC and wrapper, plus 7, which is none
// of them. For each kind every entry of kEntries answers ERR_MC_NOT_AVAIL, and so does the
// unused13 slot reached through mb::backend(kind). The event drain is the one call here that
// answers 0 instead.
TEST(MotionBackend, EmptyEntriesAnswerNotAvailableForEveryKind) {
  mb::reset_backends();
  for (int kind : {0, MC_KIND_SERIAL, MC_KIND_PMAC, MC_KIND_WRAPPER, 7}) {
    // `mci m{}` zeroes the record, so only the kind differs between rounds.
    mci m{};
    m.kind = kind;
    for (const EntryCase &c : kEntries) EXPECT_EQ(c.call(&m), ERR_MC_NOT_AVAIL) << c.name << " kind " << kind;
    // unused13 has no public wrapper in kEntries, so it is called straight from the table that
    // mb::backend returns, which exists even for kind 7.
    EXPECT_EQ(mb::backend(kind).unused13(&m), ERR_MC_NOT_AVAIL);
    // Draining events on an empty table reports 0 events rather than an error, so callers that
    // loop until the queue is empty stop at once.
    EXPECT_EQ(mc_drain_events(&m), 0) << "kind " << kind;
  }
}

// The kind and axis-count queries are the other two exceptions: with empty tables both still
// succeed. Every kind answers 8 axes. Only the PMAC entry answers its own kind; the serial and
// wrapper entries answer 0.
TEST(MotionBackend, KindAndAxisCountAnswersOfEachTable) {
  mb::reset_backends();
  struct Case {
    int kind, answered_kind, axes;
  };
  for (const Case c : {Case{0, 0, 8}, Case{MC_KIND_SERIAL, 0, 8}, Case{MC_KIND_PMAC, MC_KIND_PMAC, 8},
                       Case{MC_KIND_WRAPPER, 0, 8}}) {
    mci m{};
    m.kind = c.kind;
    // Both outputs start at -1, so an answer of 0 proves the call wrote them.
    int kind = -1, axes = -1;
    EXPECT_EQ(mc_controller_kind(&m, &kind), 0);
    EXPECT_EQ(mc_axis_count(&m, &axes), 0);
    EXPECT_EQ(kind, c.answered_kind) << c.kind;
    EXPECT_EQ(axes, c.axes) << c.kind;
  }
}

// The same calls with a null record must each answer ERR_MC_NOT_AVAIL; no table is reset first.
TEST(MotionBackend, NullRecordAnswersNotAvailable) {
  for (const EntryCase &c : kEntries) EXPECT_EQ(c.call(nullptr), ERR_MC_NOT_AVAIL) << c.name;
}

// While the FakeController lives, a serial-kind record reaches it. Once its scope ends, the same
// move answers ERR_MC_NOT_AVAIL again.
TEST(MotionBackend, RegisteredTableIsUsedAndResetForgetsIt) {
  {
    quem::test::FakeController fake;
    mci m{};
    m.kind = MC_KIND_SERIAL;
    EXPECT_EQ(mc_move(&m, 3, -42), 0);
    // The fake logs each call as a text line; "move 3 -42" is axis 3 and distance -42.
    EXPECT_EQ(fake.calls, std::vector<std::string>({"move 3 -42"}));
    // The fake also marks the axis it moved, which shows the record passed in is the one it
    // received.
    EXPECT_EQ(m.axis[3].moved, 1);
  }
  mci m{};
  m.kind = MC_KIND_SERIAL;
  EXPECT_EQ(mc_move(&m, 3, -42), ERR_MC_NOT_AVAIL);
  // Kinds 0 and 4 cannot take a table; both refusals answer ERR_INVALID_PARAM.
  EXPECT_EQ(mb::register_backend(0, {}), ERR_INVALID_PARAM);
  EXPECT_EQ(mb::register_backend(4, {}), ERR_INVALID_PARAM);
}

// The wrapper name matches in any letter case but only as the whole name; one extra letter falls
// back to serial. "PMAC" works as a prefix ("pmac0"), but "PMA" is too short. Every other name,
// the empty one included, selects serial.
TEST(MotionBackend, SelectionByDeviceName) {
  struct Case {
    const char *device;
    int kind;
  };
  const Case cases[] = {{"VantorisX", MC_KIND_WRAPPER}, {"vantorisx", MC_KIND_WRAPPER},
                        {"VantorisXY", MC_KIND_SERIAL}, {"PMAC", MC_KIND_PMAC},
                        {"pmac0", MC_KIND_PMAC},        {"PMA", MC_KIND_SERIAL},
                        {"COM1", MC_KIND_SERIAL},       {"/dev/ttyS0", MC_KIND_SERIAL},
                        {"", MC_KIND_SERIAL}};
  for (const Case &c : cases) {
    mci m{};
    EXPECT_EQ(mc_select_backend(&m, c.device), 0);
    EXPECT_EQ(m.kind, c.kind) << c.device;
  }
  // With a null record there is nowhere to store the kind, so selection answers ERR_MC_NOT_AVAIL.
  EXPECT_EQ(mc_select_backend(nullptr, "COM1"), ERR_MC_NOT_AVAIL);
}

// Each row sets the kind and the firmware major/minor in fwRevision[0] and [1], then asks one
// feature number with a serial number. Example: serial feature 0 is off at 0.3 and on at 0.4, so
// its threshold is 0.4. Feature 2 ignores the revision and goes by serial: 52999 yes and 53000 no;
// 680000 yes and 690000 no. Features 7 and -1, and kind 0, always answer no.
TEST(MotionBackend, FeaturesByKindAndRevision) {
  mb::reset_backends();
  struct Case {
    int kind, major, minor, feature, serial;
    bool yes;
  };
  const Case cases[] = {
      // serial controller thresholds
      {MC_KIND_SERIAL, 0, 3, 0, 0, false}, {MC_KIND_SERIAL, 0, 4, 0, 0, true},
      {MC_KIND_SERIAL, 1, 0, 1, 0, true},  {MC_KIND_SERIAL, 2, 0, 3, 0, false},
      {MC_KIND_SERIAL, 2, 1, 3, 0, true},  {MC_KIND_SERIAL, 9, 9, 4, 0, false},
      {MC_KIND_SERIAL, 2, 2, 5, 0, false}, {MC_KIND_SERIAL, 2, 3, 6, 0, true},
      {MC_KIND_SERIAL, 3, 0, 5, 0, true},
      // PMAC thresholds
      {MC_KIND_PMAC, 0, 4, 0, 0, false}, {MC_KIND_PMAC, 0, 5, 3, 0, true},
      {MC_KIND_PMAC, 0, 6, 4, 0, true},  {MC_KIND_PMAC, 1, 7, 5, 0, false},
      {MC_KIND_PMAC, 1, 8, 6, 0, true},
      // smart Z home by serial number
      {MC_KIND_SERIAL, 0, 0, 2, 50000, true},  {MC_KIND_SERIAL, 0, 0, 2, 52999, true},
      {MC_KIND_SERIAL, 0, 0, 2, 53000, false}, {MC_KIND_PMAC, 0, 0, 2, 659999, true},
      {MC_KIND_SERIAL, 0, 0, 2, 680000, true}, {MC_KIND_SERIAL, 0, 0, 2, 690000, false},
      // other features and kinds
      {MC_KIND_SERIAL, 9, 9, 7, 0, false}, {MC_KIND_SERIAL, 9, 9, -1, 0, false},
      {0, 9, 9, 0, 0, false},
  };
  for (const Case &c : cases) {
    // A fresh fake per row installs the serial table. The empty serial table answers kind 0 (see
    // KindAndAxisCountAnswersOfEachTable), so the serial rows need it.
    quem::test::FakeController fake;  // answers kind 1 for the serial table
    mci m{};
    m.kind = c.kind;
    m.fwRevision[0] = static_cast<uint16_t>(c.major);
    m.fwRevision[1] = static_cast<uint16_t>(c.minor);
    EXPECT_EQ(mc_supports(&m, c.feature, c.serial), c.yes)
        << "kind " << c.kind << " rev " << c.major << "." << c.minor << " feature " << c.feature
        << " serial " << c.serial;
  }
  // The wrapper library offers all of them.
  mb::Backend wrapper;
  // Only the kind entry is filled; every other entry of this wrapper table stays empty.
  wrapper.kind = [](mci *) { return MC_KIND_WRAPPER; };
  mb::register_backend(MC_KIND_WRAPPER, wrapper);
  mci m{};
  m.kind = MC_KIND_WRAPPER;
  // The wrapper kind answers yes for features 0 to 6 at revision 0.0 and serial 0, and no for 7.
  for (int f = 0; f <= 6; ++f) EXPECT_TRUE(mc_supports(&m, f, 0)) << f;
  EXPECT_FALSE(mc_supports(&m, 7, 0));
  // Drops the wrapper table so later tests start with empty entries.
  mb::reset_backends();
}

// At firmware 2.3, ctrlState 0 passes, 1 answers ERR_MC_NEEDS_RESET and 2 answers
// ERR_MC_KILL_SWITCH. Any other nonzero state, 5 here, answers ERR_MC_MISC. At 2.2 the state is
// not checked, so even state 2 answers 0.
TEST(MotionBackend, ControllerStateCheck) {
  quem::test::FakeController fake;
  struct Case {
    uint16_t major, minor;
    int state, code;
  };
  const Case cases[] = {{2, 3, 0, 0},
                        {2, 3, 1, ERR_MC_NEEDS_RESET},
                        {2, 3, 2, ERR_MC_KILL_SWITCH},
                        {2, 3, 5, ERR_MC_MISC},
                        {2, 2, 2, 0}};  // no state tracking: passes
  for (const Case &c : cases) {
    mci m{};
    m.kind = MC_KIND_SERIAL;
    m.fwRevision[0] = c.major;
    m.fwRevision[1] = c.minor;
    m.ctrlState = c.state;
    EXPECT_EQ(mc_check_state(&m), c.code) << c.state;
  }
  // A null record is refused with ERR_MC_NOT_AVAIL before any state is read.
  EXPECT_EQ(mc_check_state(nullptr), ERR_MC_NOT_AVAIL);
}

}  // namespace
