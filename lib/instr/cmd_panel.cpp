// Operator panel, align view and ring spot, shutters. None of these tests
// the record's board first: a board without the function skips it.
#include "core/boundary.h"
#include "instr/commands.h"
#include "platform/clock.h"
#include "quem/errors.h"
#include "quem/instrcmd.h"

namespace qi = quem::instr;
namespace qp = quem::platform;
using qi::kSkip;

namespace {

//                              XRHX  HLX  ARV    FTP
constexpr qi::Op kWand{{kSkip, 31, 27, kSkip}, false, kSkip};
constexpr qi::Op kWandMotion{{kSkip, 38, 32, kSkip}, false, kSkip};
constexpr qi::Op kAvMode{{kSkip, 39, 33, kSkip}, false, kSkip};
constexpr qi::Op kLockPos{{kSkip, 37, 31, kSkip}, false, kSkip};
constexpr qi::Op kVideoPr{{kSkip, 36, 30, kSkip}, false, kSkip};
constexpr qi::Op kWandMode2{{kSkip, 60, kSkip, kSkip}, false, kSkip};
constexpr qi::Op kChangeAlignView{{kSkip, 59, kSkip, kSkip}, false, kSkip};
constexpr qi::Op kAvMoving{{kSkip, 61, kSkip, kSkip}, false, kSkip};
constexpr qi::Op kChangeRingSpot{{kSkip, 58, kSkip, kSkip}, false, kSkip};
constexpr qi::Op kRsMoving{{kSkip, 62, kSkip, kSkip}, false, kSkip};
constexpr qi::Op kShutterState{{kSkip, kSkip, 2, kSkip}, false, kSkip};
constexpr qi::Op kShutterOutput{{kSkip, kSkip, 42, kSkip}, false, kSkip};

// Board software that moves the align view and ring spot itself.
constexpr int kMovingVersion = 13;
constexpr qp::Nanos kMovingPoll = 250 * qp::kNanosPerMilli;
constexpr int kMovingPolls = 500;  // a time-out once more polls than this found it moving

using MovingRead = int (*)(sysInfo *, int *);

// Sends the change; with wait, polls the moving flag until it clears. The
// flag is looked at before the poll count, so a flag that clears on the
// last poll is not taken for a time-out.
int change_view(sysInfo *rec, const qi::Op &op, int on, int wait, MovingRead moving, int timeout,
                bool needs_ring_spot) {
  int code = 0;
  const int p = qi::pick(rec, op, code);
  if (p != qi::kSend) return p == qi::kSkipped ? 0 : p;
  if (on != 0 && on != 1) return ERR_INVALID_PARAM;
  if (rec->instrBdSwVersion < kMovingVersion) return ERR_NOT_IMPLEMENTED;
  if (needs_ring_spot && rec->ringSpot == 0) return 0;
  int rc = qi::exchange(rec, code, {qi::u8(on)});
  if (rc != 0 || wait == 0) return rc;
  int m = 1;
  for (int i = 0;; ++i) {
    if (m == 0) break;
    if (i > kMovingPolls) return timeout;
    qp::clock().sleep(kMovingPoll);
    rc = moving(rec, &m);
    if (rc != 0) return rc;
  }
  return rc;
}

int moving_flag(sysInfo *rec, const qi::Op &op, int *moving, bool needs_ring_spot) {
  if (moving == nullptr) return ERR_INVALID_PARAM;
  int code = 0;
  const int p = qi::pick(rec, op, code);
  if (p != qi::kSend) return p == qi::kSkipped ? 0 : p;
  if (needs_ring_spot && rec->ringSpot == 0) return 0;
  if (rec->instrBdSwVersion < kMovingVersion) return ERR_NOT_IMPLEMENTED;
  uint8_t reply[UR_FRAME_SIZE] = {};
  const int rc = qi::exchange(rec, code, {}, reply);
  if (rc == 0) *moving = reply[1];
  return rc;
}

}  // namespace

int uz_wand(sysInfo *rec, int value) try { return qi::run(rec, kWand, {qi::u8(value)}); }
QUEM_CATCH(ERR_NO_MEM)
int uz_wand_motion(sysInfo *rec, int *value) try { return qi::run_byte(rec, kWandMotion, value); }
QUEM_CATCH(ERR_NO_MEM)
int uz_av_mode(sysInfo *rec, int *value) try { return qi::run_byte(rec, kAvMode, value); }
QUEM_CATCH(ERR_NO_MEM)
int uz_lock_pos(sysInfo *rec, int value) try { return qi::run(rec, kLockPos, {qi::u8(value)}); }
QUEM_CATCH(ERR_NO_MEM)
int uz_video_pr(sysInfo *rec) try { return qi::run(rec, kVideoPr, {}); }
QUEM_CATCH(ERR_NO_MEM)

int uz_wand_mode2(sysInfo *rec, int *value) try {
  if (value == nullptr) return ERR_INVALID_PARAM;
  if (rec != nullptr && rec->ringSpot == 0) return 0;
  return qi::run_byte(rec, kWandMode2, value);
} QUEM_CATCH(ERR_NO_MEM)

int uz_change_alignview(sysInfo *rec, int on, int wait) try {
  return change_view(rec, kChangeAlignView, on, wait, uz_av_moving, ERR_AV_TIMEOUT, false);
} QUEM_CATCH(ERR_NO_MEM)

int uz_av_moving(sysInfo *rec, int *moving) try { return moving_flag(rec, kAvMoving, moving, false); }
QUEM_CATCH(ERR_NO_MEM)

int uz_change_ringspot(sysInfo *rec, int on, int wait) try {
  return change_view(rec, kChangeRingSpot, on, wait, uz_rs_moving, ERR_RS_TIMEOUT, true);
} QUEM_CATCH(ERR_NO_MEM)

int uz_rs_moving(sysInfo *rec, int *moving) try {
  if (moving != nullptr) *moving = 0;
  return moving_flag(rec, kRsMoving, moving, true);
} QUEM_CATCH(ERR_NO_MEM)

int uz_shutter_state(sysInfo *rec, int value) try { return qi::run(rec, kShutterState, {qi::u8(value)}); }
QUEM_CATCH(ERR_NO_MEM)
int uz_shutter_output(sysInfo *rec, int value) try { return qi::run(rec, kShutterOutput, {qi::u8(value)}); }
QUEM_CATCH(ERR_NO_MEM)
