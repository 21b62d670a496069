// The PDO decoder per system family: sequences of PDOs and the event codes
// they queue.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "can/decoder_state.h"
#include "can/events.h"
#include "platform/events.h"
#include "quem/canevents.h"

namespace {

// Feeds sequences of PDOs through the pass-through entry into the CAN decoder and checks which
// event codes it queues for each system family. Each table row resets the shared decoder state and
// fills a fresh system record with the row's board, system type and turret. It then passes the
// row's PDOs in order, runs one processing round and drains the decoded queue. The round's return
// value must match whether any code came out. The remaining tests read the decoder state directly:
// the ND wheel flags and named stop event after 0x2C0 PDOs, and the zoom position the decoder
// shares with other services.
struct Pdo {
  uint32_t cob;
  std::array<uint8_t, 8> data;
};

// One table row. codes lists the expected decoded codes in queue order; an empty list means the
// PDOs queue nothing and the round reports nothing pending.
struct Case {
  const char *name;
  int board;
  int sys_type;
  int turret;
  std::vector<Pdo> pdos;
  std::vector<int> codes;
};

std::vector<int> run(const Case &c) {
  // Resetting first makes each row start from the same unknown turret and zoom positions;
  // otherwise the previous row's last position could suppress this row's first report.
  quem::can::reset_decoder_state();
  sysInfo sys{};
  sys.instrBdType = c.board;
  sys.sysType = c.sys_type;
  sys.turret = c.turret;
  for (const Pdo &p : c.pdos) mc_vtx_pdo_passthrough(p.cob, 0, p.data.data());
  // All PDOs of a row are decoded in this one round, so change detection runs across them in the
  // order given.
  const bool pending = can_process_events(&sys);
  std::vector<int> codes;
  can_decoded_event d;
  while (can_take_decoded_event(&d)) codes.push_back(d.code);
  EXPECT_EQ(pending, !codes.empty());
  return codes;
}

constexpr int kCan = SB_BOARD_CAN;

TEST(CanEventDecode, BrushMotorFamily) {
  // Turret PDOs (0x1BF) report only changes: positions 3, 3, 4 give two codes. Zoom PDOs (0x2BF)
  // carry flag bits in byte 0 and a zoom code in byte 1. Codes above 7 are ignored, so 8 and 255
  // leave the position as it was and only 3 reports. Turret reports need turret 2 in these rows,
  // and none of this decodes for system 28 or off the CAN board.
  const Case cases[] = {
      {"turret position changes", kCan, 11, 2, {{0x1BF, {3}}, {0x1BF, {3}}, {0x1BF, {4}}}, {14, 14}},
      {"turret position 0 first", kCan, 35, 2, {{0x1BF, {0}}}, {14}},
      {"turret not encoded", kCan, 11, 1, {{0x1BF, {3}}}, {}},
      {"zoom move then finished",
       kCan, 13, 0,
       {{0x2BF, {0x08, 0}}, {0x2BF, {0x00, 0}}, {0x2BF, {0x20, 0}}, {0x2BF, {0x00, 1}}},
       {12, 4, 3, 4}},
      {"moving bit keeps the move going", kCan, 22, 0,
       {{0x2BF, {0x08, 2}}, {0x2BF, {0x08, 2}}, {0x2BF, {0x00, 2}}, {0x2BF, {0x00, 2}}},
       {12, 4, 12, 3}},
      {"stopping again while bit 5 set", kCan, 29, 0,
       {{0x2BF, {0x08, 0}}, {0x2BF, {0x20, 0}}, {0x2BF, {0x28, 0}}}, {12, 4, 12}},
      {"zoom code table", kCan, 31, 0,
       {{0x2BF, {0, 1}}, {0x2BF, {0, 6}}, {0x2BF, {0, 7}}, {0x2BF, {0, 0}}, {0x2BF, {0, 0}}},
       {4, 4, 4, 4}},
      {"zoom code above 7 is no change", kCan, 11, 0, {{0x2BF, {0, 8}}, {0x2BF, {0, 255}}, {0x2BF, {0, 3}}}, {4}},
      {"other node ignored", kCan, 11, 2, {{0x2C0, {0x08, 1}}, {0x1C0, {3}}, {0x1C8, {1}}}, {}},
      {"system 28 decodes no brush motor PDO", kCan, 28, 2, {{0x1BF, {3}}, {0x2BF, {0x08, 1}}}, {}},
      {"serial board decodes nothing", 1, 11, 2, {{0x1BF, {3}}, {0x2BF, {0x08, 1}}}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c), c.codes);
  }
}

TEST(CanEventDecode, FocusFamily) {
  // Wand keys arrive on 0x1C8 and 0x1C9 with the key in byte 0; keys 1 to 3 yield codes here, 4
  // and 0 none. Ring/spot keys are read from 0x2C4 only, and 0x1C0 queues the focus code once per
  // PDO, unchanged data included. System 25 lacks the focus code, 26 keeps only wand keys and 24
  // decodes none. Brush motor PDOs are ignored for these types.
  const Case cases[] = {
      {"wand keys", kCan, 23, 0,
       {{0x1C8, {1}}, {0x1C8, {2}}, {0x1C8, {3}}, {0x1C8, {4}}, {0x1C9, {2}}, {0x1C9, {0}}},
       {5, 8, 9, 8}},
      {"wand second PDO ignored", kCan, 30, 0, {{0x2C8, {1}}, {0x2C9, {3}}}, {}},
      {"ring/spot keys", kCan, 23, 0,
       {{0x2C4, {0, 0, 1}}, {0x2C4, {0, 0, 2}}, {0x2C4, {0x02, 0, 1}}, {0x2C4, {0, 0, 3}},
        {0x2C4, {0xFD, 0, 2}}},
       {6, 7, 7}},
      {"ring/spot first PDO ignored", kCan, 23, 0, {{0x1C4, {0, 0, 1}}}, {}},
      {"system 25 ring/spot, no focus code", kCan, 25, 0, {{0x2C4, {0, 0, 1}}, {0x1C0, {0}}}, {6}},
      {"system 26 neither ring/spot nor focus code", kCan, 26, 0,
       {{0x2C4, {0, 0, 1}}, {0x1C0, {0}}, {0x1C8, {1}}}, {5}},
      {"focus code on 30, 32, 33", kCan, 30, 0, {{0x1C0, {0}}}, {13}},
      {"focus code on 32", kCan, 32, 0, {{0x1C0, {9}}}, {13}},
      {"focus code on 33", kCan, 33, 0, {{0x1C0, {0}}, {0x1C0, {0}}}, {13, 13}},
      {"focus second PDO has no code", kCan, 23, 0, {{0x2C0, {0x02}}, {0x2C0, {0}}}, {}},
      {"brush motor ignored", kCan, 23, 2, {{0x1BF, {3}}, {0x2BF, {0x08, 1}}}, {}},
      {"other system type", kCan, 24, 0, {{0x1C8, {1}}, {0x1C0, {0}}, {0x2C4, {0, 0, 1}}}, {}},
      {"serial board", 2, 23, 0, {{0x1C8, {1}}}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c), c.codes);
  }
}

TEST(CanEventDecode, NdWheelStoppedSetOnceAfterMoving) {
  // Manual reset, so a set made during a round stays visible to the check until the loop resets
  // it.
  auto stopped = quem::platform::create_named_event(quem::can::kNdWheelStoppedEvent,
                                                    quem::platform::Event::Reset::manual, false);
  sysInfo sys{};
  sys.instrBdType = SB_BOARD_CAN;
  sys.sysType = 23;
  quem::can::reset_decoder_state();
  auto &state = quem::can::decoder_state();
  // After the final move the state shows this byte 0x1A split into home status 0x18 and moving
  // bits 0x02; the still byte 0x08 has no moving bits.
  const uint8_t moving[8] = {0x1A};
  const uint8_t still[8] = {0x08};

  struct Step {
    const uint8_t *data;
    bool set_after;
  };
  // Still before any move: nothing; moving twice, then still: set once;
  // still again: not set again.
  const Step steps[] = {{still, false}, {moving, false}, {moving, false}, {still, true}, {still, false}};
  for (const Step &s : steps) {
    mc_vtx_pdo_passthrough(0x2C0, 0, s.data);
    can_process_events(&sys);
    EXPECT_EQ(stopped->is_set(), s.set_after);
    // Cleared after each check so the next step sees only its own set.
    stopped->reset();
  }
  // After the last still PDO the state holds that byte's home status, no moving bits and a moving
  // flag cleared by the stop.
  EXPECT_EQ(state.ndw_home_status.load(), 0x08);
  EXPECT_EQ(state.ndw_moving.load(), 0);
  EXPECT_FALSE(state.ndw_was_moving.load());

  mc_vtx_pdo_passthrough(0x2C0, 0, moving);
  can_process_events(&sys);
  EXPECT_EQ(state.ndw_home_status.load(), 0x18);
  EXPECT_EQ(state.ndw_moving.load(), 0x02);
  EXPECT_TRUE(state.ndw_was_moving.load());
}

TEST(CanEventDecode, NdWheelStopWithoutTheEventClearsTheFlag) {
  // No named stop event is open in this process; the stop must still clear the moving flag.
  ASSERT_EQ(quem::platform::open_named_event(quem::can::kNdWheelStoppedEvent), nullptr);
  sysInfo sys{};
  sys.instrBdType = SB_BOARD_CAN;
  sys.sysType = 25;
  quem::can::reset_decoder_state();
  const uint8_t moving[8] = {0x02};
  const uint8_t still[8] = {0x00};
  mc_vtx_pdo_passthrough(0x2C0, 0, moving);
  mc_vtx_pdo_passthrough(0x2C0, 0, still);
  // Both PDOs are decoded in this one round; ND wheel PDOs queue no decoded event, so the round
  // reports nothing pending.
  EXPECT_FALSE(can_process_events(&sys));
  EXPECT_FALSE(quem::can::decoder_state().ndw_was_moving.load());
}

TEST(CanEventDecode, ZoomPositionSharedWithTheNodeServices) {
  sysInfo sys{};
  sys.instrBdType = SB_BOARD_CAN;
  sys.sysType = 11;
  quem::can::reset_decoder_state();
  // A position already known (read by a zoom service) is not reported again.
  quem::can::decoder_state().last_zoom = 6;
  const uint8_t code1[8] = {0, 1};
  mc_vtx_pdo_passthrough(0x2BF, 0, code1);
  // Zoom code 1 corresponds to the stored position 6, so nothing changes and nothing is queued.
  EXPECT_FALSE(can_process_events(&sys));
  const uint8_t code2[8] = {0, 2};
  mc_vtx_pdo_passthrough(0x2BF, 0, code2);
  // Code 2 differs, is reported and is stored as position 5.
  EXPECT_TRUE(can_process_events(&sys));
  EXPECT_EQ(quem::can::decoder_state().last_zoom.load(), 5);
}

}  // namespace
