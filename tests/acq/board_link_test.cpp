// What the acquisition tells the instrument side about its cameras: the
// highest camera selector with a camera of its own, and the measurement
// geometry in the board link (image size, undersampling, grab mode and rate).
#include <string>

#include "acq_fixture.h"
#include "quem/errors.h"

namespace quem::test {
namespace {

struct Link {
  int32_t mode, under;
  int16_t width, height;
  float rate;
  bool operator==(const Link &) const = default;
};

Link link_of(const sysInfo &r) {
  const sb_instr_bd_link &l = r.instrBdLink;
  return {l.grabMode, l.grabUnder, l.imageWidth, l.imageHeight, l.grabRate};
}

std::ostream &operator<<(std::ostream &out, const Link &l) {
  return out << "mode " << l.mode << " under " << l.under << " " << l.width << "x" << l.height << " at "
             << l.rate;
}

TEST_F(AcqTest, CameraSelectorsAndMeasurementGeometryForTheBoardLink) {
  struct Case {
    const char *what;
    bool secondary;           // a second device with an alignment camera
    acq_meas_settings next;   // applied after start-up (mode index -1: none)
    int selectors;
    Link link;
  } cases[] = {
      // CID2220 measures on mode 0 (30 Hz, 640 x 480).
      {"one camera", false, {-1, 0, 1, {}}, 0, {0, 1, 640, 480, 30.0f}},
      {"an alignment camera", true, {-1, 0, 1, {}}, 1, {0, 1, 640, 480, 30.0f}},
      // The size stays the camera's; the undersampling goes with it.
      {"mode 1, subsampled by 2", false, {1, 0, 2, {}}, 0, {1, 2, 1024, 1024, 60.0f}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    sim.reset();
    standard();
    if (c.secondary) {
      const int d = sim.device("grabber1", 102);
      sim.mode(d, sim.input(d, "align", 202), "a0", 311, 25, 320, 240, 8);
    }
    CapturePrint sink;
    ASSERT_EQ(start("+Camera Type cid2220"), 0) << sink.text();
    if (c.next.modeIndex >= 0) {
      acq_meas_settings next = c.next;
      ASSERT_EQ(pl_meas_settings(&rec(), nullptr, &next, nullptr, nullptr), 0) << sink.text();
    }
    int count = -1;
    EXPECT_EQ(pl_max_camera_sel(&rec(), &count), 0);
    EXPECT_EQ(count, c.selectors);
    // Start-up has put the measurement geometry into the link already.
    if (c.next.modeIndex < 0) {
      EXPECT_EQ(link_of(rec()), c.link);
    }
    rec().instrBdLink.imageWidth = rec().instrBdLink.imageHeight = -1;
    EXPECT_EQ(pl_camera_geometry(&rec()), 0) << sink.text();
    EXPECT_EQ(link_of(rec()), c.link);
    acq_close(&rec());
  }
}

TEST_F(AcqTest, WithoutEnumeratedModesTheLinkIsLeftAlone) {
  sysInfo &other = sb_sysInfoTable[1];  // never started
  other.instrBdLink.imageWidth = 77;
  int count = -1;
  EXPECT_EQ(pl_max_camera_sel(&other, &count), 0);
  EXPECT_EQ(count, 0);
  CapturePrint sink;
  EXPECT_EQ(pl_camera_geometry(&other), ERR_ACQ_INVALID_MODE);
  EXPECT_EQ(sink.text(), "pl_camera_geometry: no measurement mode enumerated\n");
  EXPECT_EQ(other.instrBdLink.imageWidth, 77);
  EXPECT_EQ(pl_max_camera_sel(nullptr, &count), ERR_INVALID_PARAM);
  EXPECT_EQ(pl_max_camera_sel(&other, nullptr), ERR_INVALID_PARAM);
  EXPECT_EQ(pl_camera_geometry(nullptr), ERR_INVALID_PARAM);
}

}  // namespace
}  // namespace quem::test
