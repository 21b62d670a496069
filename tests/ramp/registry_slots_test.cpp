// The registry's instrument slots on a simulated board: loading a ramp,
// eviction of the ramp used longest ago when every slot is taken, deleting
// slots, and the ramp IDs.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "registry_fixture.h"

namespace qs = quem::sim;
namespace qr = quem::ramp;
using quem::test::CapturePrint;
using quem::test::RampFileBuilder;
using quem::test::RegistryTest;
using quem::test::kPifocSerial;

namespace {

// Five SWLI ramps a..e (sorted in that order by scan length) on a board.
void five_ramps(RegistryTest &, const std::function<void(const std::string &, const RampFileBuilder &)> &add) {
  const char *names[] = {"a.b12345", "b.b12345", "c.b12345", "d.b12345", "e.b12345"};
  // Scan lengths run 10, 20, ... 50 in name order, which sorts a..e into indexes 0..4.
  for (int i = 0; i < 5; ++i) add(names[i], RampFileBuilder::usable(RR_TYPE_SWLI, kPifocSerial, 10.0f * (i + 1)));
}

class RegistrySlots : public RegistryTest {
 protected:
  void build(int board_type) {
    start_board(board_type);
    five_ramps(*this, [this](const std::string &n, const RampFileBuilder &b) { ramp_file(n, b); });
    // With five ramps, index 4 is the one that forces an eviction on a four-slot board.
    ASSERT_EQ(rr_get_ramp_info(&rec()), 0);
    ASSERT_EQ(rr_ramp_count(&rec()), 5);
  }
  // The ID as the board compares it: its low byte only.
  int id_of(int index) {
    rr_ramp_hdr_t h{};
    EXPECT_EQ(rr_ramp_header(&rec(), index, &h), 0);
    return h.rampID & 0xFF;
  }
};

TEST_F(RegistrySlots, LoadSendsTheRampIntoTheLowestFreeSlotOnce) {
  build(SB_BOARD_XRHX);
  // Built like ramp b (scan length 20) so its samples can be compared with what the slot holds.
  const RampFileBuilder b = RampFileBuilder::usable(RR_TYPE_SWLI, kPifocSerial, 20.0f);
  ASSERT_EQ(rr_load_ramp(&rec(), 1), 0);
  EXPECT_EQ(rr_ramp_slot(&rec(), 1), 0);
  // Slot 0 and the ramp agree on the ID. The board's copy of the slot is complete and has that ID
  // as its first header byte.
  EXPECT_EQ(rr_slot_ramp_id(&rec(), 0), id_of(1));
  const qs::BoardDevice::RampSlot slot = board().dev().ramp_slot(0);
  EXPECT_TRUE(slot.complete);
  ASSERT_FALSE(slot.header.empty());
  EXPECT_EQ(slot.header[0], id_of(1));
  EXPECT_EQ(slot.header[1], 'b');
  RampFileBuilder copy = b;
  EXPECT_EQ(slot.samples, copy.samples());

  // Loaded already: nothing is sent.
  const std::size_t before = board().sent();
  // A ramp already in a slot sends no frames at all.
  ASSERT_EQ(rr_load_ramp(&rec(), 1), 0);
  EXPECT_EQ(board().sent(), before);
  // Ramp 3 takes slot 1, the lowest slot still free.
  ASSERT_EQ(rr_load_ramp(&rec(), 3), 0);
  EXPECT_EQ(rr_ramp_slot(&rec(), 3), 1);

  CapturePrint cap;
  // Index 5 is one past the five ramps.
  EXPECT_EQ(rr_load_ramp(&rec(), 5), ERR_INVALID_RAMP_INDEX);
  EXPECT_EQ(cap.text(), "rr_load_ramp failed: ERR_INVALID_RAMP_INDEX\n");
}

TEST_F(RegistrySlots, FifthRampEvictsTheOldestLastUseNotAfterNow) {
  const std::int64_t now = 1'700'000'000;  // the virtual clock's wall time
  // In row 1, 50 is the lowest last use, so index 1 goes. Ties pick the lower index, and all-equal
  // or all-zero rows pick index 0. In the last row only index 1 has a use not after now.
  struct Row {
    const char *what;
    std::int64_t lastUse[4];
    int victim;  // index (and slot) that makes room
  } rows[] = {
      {"oldest", {100, 50, 60, 200}, 1},
      {"ties: the first", {now - 9, now - 20, now - 20, now - 1}, 1},
      {"all within the same second", {now, now, now, now}, 0},
      {"never started", {0, 0, 0, 0}, 0},
      {"a use after now does not count", {now + 100, now - 5, now + 300, now + 50}, 1},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    build(SB_BOARD_HLX);  // four slots
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(rr_load_ramp(&rec(), i), 0);
      ASSERT_EQ(rr_ramp_slot(&rec(), i), i);
      // The last use is set for each ramp right after its load into slot i.
      ASSERT_EQ(rr_set_ramp_last_use(&rec(), i, row.lastUse[i]), 0);
    }
    ASSERT_EQ(rr_load_ramp(&rec(), 4), 0);
    // The fifth ramp takes the victim's slot, the victim loses it, and the slot now names the new
    // ramp.
    EXPECT_EQ(rr_ramp_slot(&rec(), 4), row.victim);
    EXPECT_EQ(rr_ramp_slot(&rec(), row.victim), RR_NO_SLOT);
    EXPECT_EQ(rr_slot_ramp_id(&rec(), row.victim), id_of(4));
    // Every other ramp keeps its slot.
    for (int i = 0; i < 4; ++i) {
      if (i != row.victim) {
        EXPECT_EQ(rr_ramp_slot(&rec(), i), i);
      }
    }
    // The board's slot is rewritten with the new ramp's ID.
    const qs::BoardDevice::RampSlot slot = board().dev().ramp_slot(row.victim);
    ASSERT_FALSE(slot.header.empty());
    EXPECT_EQ(slot.header[0], id_of(4));
    // Cleanup before the next row.
    rr_free_ramp_info(&rec());
    board_.reset();
  }
}

TEST_F(RegistrySlots, EveryUseInTheFutureLeavesNoVictim) {
  build(SB_BOARD_HLX);
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(rr_load_ramp(&rec(), i), 0);
    // 1,800,000,000 is past the virtual clock's 1,700,000,000, so no use qualifies and no slot can
    // be freed.
    ASSERT_EQ(rr_set_ramp_last_use(&rec(), i, 1'800'000'000), 0);
  }
  CapturePrint cap;
  EXPECT_EQ(rr_load_ramp(&rec(), 4), ERR_RAMP_LOAD);
  EXPECT_EQ(cap.text(), "rr_load_ramp failed: ERR_RAMP_LOAD\n");
  // The failed load leaves ramp 4 without a slot.
  EXPECT_EQ(rr_ramp_slot(&rec(), 4), RR_NO_SLOT);
}

TEST_F(RegistrySlots, DeleteFreesTheSlotOfItsEntry) {
  build(SB_BOARD_XRHX);
  ASSERT_EQ(rr_load_ramp(&rec(), 2), 0);
  ASSERT_EQ(rr_ramp_slot(&rec(), 2), 0);
  // The argument is the slot: ramp 2 sits in slot 0. Deleting it clears both sides and sends
  // command 37 with the slot byte.
  ASSERT_EQ(rr_ramp_delete(&rec(), 0), 0);
  EXPECT_EQ(rr_ramp_slot(&rec(), 2), RR_NO_SLOT);
  EXPECT_EQ(rr_slot_ramp_id(&rec(), 0), RR_NO_SLOT);
  EXPECT_EQ(board().last(), qs::board_frame(37, qs::Bytes{0}));
}

TEST_F(RegistryTest, AssignRampIdTakesTheLowestFreeValue) {
  start_board(SB_BOARD_XRHX);
  // Entries are put into the registry by hand, with the target always last.
  rr_registry &reg = qr::ensure_registry(rec());
  struct Row {
    std::vector<int> others;  // IDs of the other entries
    int rc;
    int id;
  } rows[] = {
      {{0, 1, 3}, 0, 2},
      {{}, 0, 0},
      {{1, 2}, 0, 0},
      {{256, 1}, 0, 2},  // the board knows a ramp by the low byte: 256 is 0
  };
  for (const Row &row : rows) {
    reg.entries.clear();
    for (int id : row.others) {
      qr::RegistryEntry e;
      e.hdr.rampID = id;
      reg.entries.push_back(e);
    }
    qr::RegistryEntry target;
    // 99 is the target's own old value; only the other entries' IDs block a value.
    target.hdr.rampID = 99;
    reg.entries.push_back(target);
    const int index = static_cast<int>(reg.entries.size()) - 1;
    EXPECT_EQ(rr_assign_ramp_id(&rec(), index), row.rc);
    EXPECT_EQ(reg.entries.back().hdr.rampID, row.id);
  }
  // Every value 0..254 taken by another entry.
  reg.entries.clear();
  // All 255 values 0..254 are taken, so the target at index 255 finds none.
  for (int id = 0; id < 255; ++id) {
    qr::RegistryEntry e;
    e.hdr.rampID = id;
    reg.entries.push_back(e);
  }
  reg.entries.push_back(qr::RegistryEntry{});
  CapturePrint cap;
  EXPECT_EQ(rr_assign_ramp_id(&rec(), 255), ERR_PARAM_OUT_OF_RANGE);
  EXPECT_EQ(cap.text(), "rr_assign_ramp_id: no available ramp ID values\n");
  // 256 is one past the last entry, and -1 is below the first.
  EXPECT_EQ(rr_assign_ramp_id(&rec(), 256), ERR_INVALID_RAMP_INDEX);
  EXPECT_EQ(rr_assign_ramp_id(&rec(), -1), ERR_INVALID_RAMP_INDEX);
}

TEST_F(RegistryTest, SlotCountsByBoard) {
  struct Row {
    int board;
    int slots;
    const char *message;
  } rows[] = {
      {SB_BOARD_XRHX, 12, ""}, {SB_BOARD_FTP, 12, ""}, {SB_BOARD_HLX, 4, ""}, {SB_BOARD_ARV, 4, ""},
      {SB_BOARD_DORN, 4, ""},  {SB_BOARD_CAN, 4, ""},
      {SB_BOARD_ZQ, 0, "rr_get_max_num_instr_ramps: unknown instrBdType 2\n"},
  };
  // A bare record with no board: the count comes from the board type set on it here.
  sysInfo r{};
  for (const Row &row : rows) {
    r.instrBdType = row.board;
    // A fresh capture per row, so each row's message is checked alone.
    CapturePrint cap;
    EXPECT_EQ(rr_get_max_num_instr_ramps(&r), row.slots) << row.board;
    EXPECT_EQ(cap.text(), row.message);
  }
  // A CAN scanner of PIFOC type 1 or 2 reports its own count (none yet: 0).
  pifoc_info p{};
  p.type = 2;
  r.instrBdType = SB_BOARD_CAN;
  r.pifocInfo = &p;
  EXPECT_EQ(rr_get_max_num_instr_ramps(&r), 0);
  // Once the back end is registered, its slot_count answer, 7, becomes the count.
  qr::Backend can;
  can.slot_count = [](sysInfo *, int *n) {
    *n = 7;
    return 0;
  };
  ASSERT_EQ(qr::register_backend(qr::BackendKind::can, can), 0);
  EXPECT_EQ(rr_get_max_num_instr_ramps(&r), 7);
}

}  // namespace
