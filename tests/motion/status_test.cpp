// Status texts, short names and the axis listing.
#include <gtest/gtest.h>

#include <string>

#include "fake_controller.h"
#include "quem/errors.h"
#include "quem/motion.h"
#include "support/capture.h"

using quem::test::CapturePrint;

namespace {

// Statuses 1 to 7 have texts; status 5 appends a reason picked by the second argument, an unlisted
// reason gives "no error ?", 255 has its own text and other values outside 1 to 7 are bad.
TEST(MotionStatus, Texts) {
  struct Case {
    int status, kind;
    const char *text;
  };
  const Case cases[] = {
      {1, 0, "Axis is moving"},
      {2, 0, "Axis is not moving"},
      {3, 0, "Axis not moving error"},
      {4, 0, "Axis unavailable"},
      {5, 12, "Invalid axis move: axis busy"},
      {5, 17, "Invalid axis move: no home"},
      {5, 22, "Invalid axis move: joystick enabled"},
      {5, 23, "Invalid axis move: move too large"},
      {5, 18, "Invalid axis move: no error ?"},
      {6, 0, "Axis under joystick control"},
      {7, 0, "Kill switch"},
      {255, 0, "unknown status value"},
      {0, 0, "bad status value"},
      {8, 0, "bad status value"},
      {-1, 0, "bad status value"},
  };
  for (const Case &c : cases) EXPECT_STREQ(mc_status_text(c.status, c.kind), c.text) << c.status;
}

TEST(MotionStatus, ShortNames) {
  const char *names[] = {"Unknown", "Moving", "Not Moving", "Not Moving Error", "Unavailable",
                         "Invalid Move", "Joystick Cntrl", "Kill Switch"};
  // Short names cover 0 to 7, with 0 as "Unknown"; values on either side are bad.
  for (int s = 0; s < 8; ++s) EXPECT_STREQ(mc_status_name(s), names[s]) << s;
  EXPECT_STREQ(mc_status_name(8), "bad status value");
  EXPECT_STREQ(mc_status_name(-1), "bad status value");
}

// mc_print_axes lists all eight axes in order: an inactive axis prints one line, an active one
// prints every field, with floats to six decimals.
TEST(MotionStatus, PrintAxesListing) {
  mci m;
  quem::test::fresh_record(m);
  quem::test::ready_axis(m, 1, 'Z', 400, -0.5f, 2.25f);
  mc_axis &a = m.axis[1];
  a.microsteps = 8;
  a.pitch = 40.0f;
  a.steps = 200;
  a.limitSwitch = 1;
  a.homeType = 3;
  a.zero = 0.125f;
  a.userZero = -1.5f;
  // Mode 0 prints "rel" and MC_MODE_ABSOLUTE prints "abs".
  a.mode = 0;
  a.moved = 1;
  a.posReport = 1.75f;
  a.joyOn = 1;
  a.homeFound = 0;
  // Axis 7 is made active by hand without ready_axis, so its other fields print as the zeros
  // fresh_record left.
  m.axis[7].active = 1;
  m.axis[7].label = 'b';
  m.axis[7].mode = MC_MODE_ABSOLUTE;
  m.axis[7].homeFound = 1;
  CapturePrint capture;
  mc_print_axes(&m);
  const std::string inactive = " not active\n";
  EXPECT_EQ(capture.text(),
            "axis 0\n" + inactive +
            "axis 1\n"
            "     label: Z\n"
            "     steps: 200\n"
            "microsteps: 8\n"
            "     pitch: 40.000000\n"
            "  limit sw: yes\n"
            " home type: 3\n"
            "       min: -0.500000\n"
            "       max: 2.250000\n"
            "      zero: 0.125000\n"
            " user zero: -1.500000\n"
            "      mode: rel\n"
            "      home: no\n"
            "     moved: yes\n"
            "   pos rep: 1.750000\n"
            "    joy on: yes\n"
            "axis 2\n" + inactive + "axis 3\n" + inactive + "axis 4\n" + inactive + "axis 5\n" +
            inactive + "axis 6\n" + inactive +
            "axis 7\n"
            "     label: b\n"
            "     steps: 0\n"
            "microsteps: 0\n"
            "     pitch: 0.000000\n"
            "  limit sw: no\n"
            " home type: 0\n"
            "       min: 0.000000\n"
            "       max: 0.000000\n"
            "      zero: 0.000000\n"
            " user zero: 0.000000\n"
            "      mode: abs\n"
            "      home: yes\n"
            "     moved: no\n"
            "   pos rep: 0.000000\n"
            "    joy on: no\n");
}

}  // namespace

namespace {

// mc_show_status prints the controller's status and then each active axis's status text, whose
// reason comes from that axis's error number.
TEST(MotionStatus, ShowStatusListsTheControllerAndActiveAxes) {
  quem::test::FakeController fake;
  mci m;
  quem::test::fresh_record(m);
  quem::test::ready_axis(m, 0, 'X', 1, 0, 0);
  quem::test::ready_axis(m, 3, 'P', 1, 0, 0);
  fake.status[MC_CONTROLLER] = {21};
  fake.status[0] = {1};
  fake.status[3] = {5};
  // Status 5 with error 17 gives "Invalid axis move: no home".
  fake.error[3] = 17;
  CapturePrint capture;
  EXPECT_EQ(mc_show_status(&m), 0);
  EXPECT_EQ(capture.text(),
            "controller: 21 (kill switch)\n"
            "axis 0 (X): Axis is moving, error 0\n"
            "axis 3 (P): Invalid axis move: no home, error 17\n");
  capture.clear();
  // When the error read fails, the listing stops after the controller line, prints the failing
  // axis and returns the code.
  fake.fail["get_error"] = ERR_MC_COMM;
  EXPECT_EQ(mc_show_status(&m), ERR_MC_COMM);
  EXPECT_EQ(capture.text(), "controller: 21 (kill switch)\nmc_show_status: axis 0: ERR_MC_COMM\n");
  // Without a record the call refuses with ERR_MC_NOT_AVAIL.
  EXPECT_EQ(mc_show_status(nullptr), ERR_MC_NOT_AVAIL);
}

}  // namespace
