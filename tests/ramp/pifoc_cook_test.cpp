// The 12-second conditioning of the PIFOC drive on the virtual clock: the
// levels sent, the progress count-down, the abort hook and the level put
// back in every case.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pifoc_fixture.h"
#include "quem/errors.h"
#include "quem/pifoc.h"

using quem::test::be16_bytes;
using quem::test::CapturePrint;
using Call = quem::test::Call;
namespace qpf = quem::platform;

namespace {

// Collects each count-down value from the cook, together with the virtual time of the call.
struct Progress {
  std::vector<int> left;
  std::vector<qpf::Nanos> at;  // virtual time of each call
};

// The progress callback is a plain function, so it reaches the fixture's virtual clock through
// this pointer. The pointer is set in the constructor and cleared in the destructor.
qpf::Clock *g_clock = nullptr;
void record_progress(int seconds_left, void *user) {
  auto *p = static_cast<Progress *>(user);
  p->left.push_back(seconds_left);
  p->at.push_back(g_clock->now());
}

// The abort hook's answers, in order; asked counts the calls.
std::vector<int> g_answers;
int g_asked = 0;
// Returns the scripted answers in order, then 0 (carry on) once they run out. Each call increments
// g_asked.
int scripted_abort(int) {
  const int i = g_asked++;
  return i < static_cast<int>(g_answers.size()) ? g_answers[static_cast<std::size_t>(i)] : 0;
}

class PifocCook : public quem::test::PifocTest {
 protected:
  // Saves the library's abort hook and restores it in the destructor, so the scripted hook never
  // outlives one test.
  PifocCook() : saved_hook_(u_abort_check) {
    g_clock = &vc_;
    g_answers.clear();
    g_asked = 0;
    u_abort_check = scripted_abort;
  }
  ~PifocCook() override {
    u_abort_check = saved_hook_;
    g_clock = nullptr;
  }
  int (*saved_hook_)(int);
};

constexpr qpf::Nanos kS = qpf::kNanosPerSecond, kMs = qpf::kNanosPerMilli;

// The cook sends 50000, then 10000, then the working level 30000. It takes 12 s of holding plus
// the 131 ms settling of the return. Without a progress function the abort hook is never
// consulted.
TEST_F(PifocCook, HoldsTwoLevelsForTwelveSecondsThenComesBack) {
  const std::size_t first = board_.sent();
  const auto t0 = vc_.now();
  ASSERT_EQ(xr_pifoc_cook(&rec(), nullptr, nullptr), 0);
  EXPECT_EQ(calls_from(first), (std::vector<Call>{{kLevelCode, be16_bytes(50000)},
                                                  {kLevelCode, be16_bytes(10000)},
                                                  {kLevelCode, be16_bytes(30000)}}));
  EXPECT_EQ(vc_.now() - t0, 12 * kS + 131 * kMs);  // and the settling of the working level
  EXPECT_EQ(pifoc().cooked, 1);
  EXPECT_EQ(pifoc().level, 30000);
  EXPECT_EQ(g_asked, 0);  // without a progress function nobody is asked
}

// The count-down runs from 12 to 0, one call each second starting at 0 s, 13 calls in all. A full
// cook asks the abort hook twice.
TEST_F(PifocCook, CountsDownOnceASecondAndAsksTwice) {
  Progress p;
  const auto t0 = vc_.now();
  ASSERT_EQ(xr_pifoc_cook(&rec(), record_progress, &p), 0);
  EXPECT_EQ(p.left, (std::vector<int>{12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
  for (std::size_t i = 0; i < p.at.size(); ++i) EXPECT_EQ(p.at[i] - t0, static_cast<qpf::Nanos>(i) * kS) << i;
  EXPECT_EQ(g_asked, 2);
  EXPECT_EQ(pifoc().cooked, 1);
}

// The first scripted answer is read 3 s in and the second 10 s in. An abort returns
// ERR_RIZEVAZA_ABORTED. It still sends 30000 and waits its 131 ms, it leaves cooked at 0, and the
// number of progress calls equals the seconds held.
TEST_F(PifocCook, AnAbortEndsTheCookAndPutsTheLevelBack) {
  struct Case {
    const char *name;
    std::vector<int> answers;
    qpf::Nanos held;
    std::vector<Call> calls;
  } cases[] = {
      {"after the third second", {1}, 3 * kS, {{kLevelCode, be16_bytes(50000)}, {kLevelCode, be16_bytes(30000)}}},
      {"after the fifth second of the second level",
       {0, 1},
       10 * kS,
       {{kLevelCode, be16_bytes(50000)}, {kLevelCode, be16_bytes(10000)}, {kLevelCode, be16_bytes(30000)}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    g_answers = c.answers;
    g_asked = 0;
    pifoc().cooked = 0;
    Progress p;
    const std::size_t first = board_.sent();
    const auto t0 = vc_.now();
    EXPECT_EQ(xr_pifoc_cook(&rec(), record_progress, &p), ERR_RIZEVAZA_ABORTED);
    EXPECT_EQ(calls_from(first), c.calls);
    EXPECT_EQ(vc_.now() - t0, c.held + 131 * kMs);
    EXPECT_EQ(static_cast<qpf::Nanos>(p.left.size()) * kS, c.held);
    EXPECT_EQ(pifoc().cooked, 0);
  }
}

// With every exchange refused, the cook fails before 12 s have passed and does not mark the drive
// cooked.
TEST_F(PifocCook, AFailedLevelEndsTheCookUncooked) {
  board_.dev().nak(1000);
  CapturePrint cap;
  const auto t0 = vc_.now();
  EXPECT_NE(xr_pifoc_cook(&rec(), nullptr, nullptr), 0);
  EXPECT_EQ(pifoc().cooked, 0);
  EXPECT_LT(vc_.now() - t0, 12 * kS);
}

}  // namespace
