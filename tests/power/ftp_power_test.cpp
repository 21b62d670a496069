// FTP power-on, reset and power-off against the board simulator, the
// temperature sensor simulator and the acquisition device library simulator:
// the commands in order, the camera checks on the acquisition's cameras and
// geometry, the materials file, the sensor's set-up wait on the virtual
// clock, the log line, and the link and sensor closed after a failure.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "power_fixture.h"
#include "quem/alloc.h"
#include "quem/instrcmd.h"
#include "quem/tempsensor.h"
#include "tempsensor_sim.h"

namespace quem::test {
namespace {

using Names = std::vector<std::string>;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

char *owned(const std::string &text) {
  char *p = static_cast<char *>(u_malloc(text.size() + 1));
  std::memcpy(p, text.c_str(), text.size() + 1);
  return p;
}

const std::string kMaterials =
    "## Vantoris FTP Materials File - Format 1\n\"Aluminum\"  23.0  85.0  0.035766  0  0  0  0\n";

class FtpPower : public PowerTest {
 public:
  void SetUp() override {
    PowerTest::SetUp();
    ASSERT_EQ(setenv("TQ_CONFIG_DIR", dir_.path().c_str(), 1), 0);
    write_file(dir_.file("materials.txt"), kMaterials);
  }
  void TearDown() override {
    if (board_) sb_freeFtpInfo(&rec());
    PowerTest::TearDown();
  }
  // An FTP board (system type 16) with its FTP record, the materials file,
  // one camera (the primary, 30 Hz 640 x 480) and, when `sensor` is set, the
  // temperature sensor; its PIFOC drive has no levels (no ramp files), so the
  // books start nothing. The acquisition's start-up put its geometry into the
  // board link; it is cleared here so that the tests see the power-on fill it.
  sysInfo &start_ftp(bool sensor) {
    sysInfo &r = start_board(SB_BOARD_FTP, 16, 12, false);
    pifoc_ = pifoc_info{};
    pifoc_.id = 4711;
    r.pifocInfo = &pifoc_;
    r.ftpInfo = nullptr;
    EXPECT_EQ(sb_ensureFtpInfo(&r), 0);
    u_free(r.ftpInfo->materialsFile);
    r.ftpInfo->materialsFile = owned(dir_.file("materials.txt"));
    r.magCount = 0;
    r.tempSensorType = sensor ? 1 : 0;
    r.tempSensorComm = sensor ? sensor_name_.data() : nullptr;
    r.instrBdLink.cameraSplitAxis = 0;
    r.instrBdLink.imageWidth = 0;
    r.instrBdLink.imageHeight = 0;
    r.instrBdLink.grabRate = 0;
    return r;
  }

  pifoc_info pifoc_{};
  sim::TempSensorSim sensor_;
  sim::MemoryLink sensor_link_{sensor_, "/sim/ftp-temp"};
  std::string sensor_name_ = "/sim/ftp-temp";
};

// The light off (the full count) before the drive reset, all light at the end.
const Names kFtpOn = joined(kCommonStart, {"LLC_SET_CMD", "PIFOC_LEVEL_CMD", "POWER_CHK_CMD", "LLC_SET_CMD"});

TEST_F(FtpPower, PowerOnThenResetThenOff) {
  sysInfo &r = start_ftp(true);
  {
    CapturePrint cap;
    const double before = elapsed_ms();
    ASSERT_EQ(ftp_inst_on(&r), 0) << cap.text();
    EXPECT_EQ(transcript(), kFtpOn);
    EXPECT_EQ(data_of("PIFOC_LEVEL_CMD"), (sim::Bytes{0, 0}));
    // The camera checks read the acquisition's enumeration, without a call to
    // the device library, and leave its measurement geometry in the link.
    EXPECT_EQ(camera_work(), Names{});
    EXPECT_EQ(r.instrBdLink.imageWidth, 640);
    EXPECT_EQ(r.instrBdLink.imageHeight, 480);
    EXPECT_EQ(r.instrBdLink.grabRate, 30.0f);
    EXPECT_EQ(r.instrBdLink.grabMode, 0);
    EXPECT_EQ(r.instrBdLink.grabUnder, 1);
    EXPECT_EQ(data_of("LLC_SET_CMD"), (sim::Bytes{0x00, 0x55}));  // 3685 - 3600: no light
    EXPECT_EQ(r.llc[0].level, 0);                                  // then 100 percent
    EXPECT_EQ(sensor_.writes(), (Names{"IM0002.", "QD0002.", "Q10000.", "IM0000."}));
    EXPECT_GE(elapsed_ms() - before, 5000.0);  // the sensor's set-up wait
    const std::string log_line = "FTP Log File: " + dir_.file("FtpLog.txt") + "\n";
    EXPECT_TRUE(has(cap.text(), "FTP Instrument on ")) << cap.text();
    EXPECT_TRUE(has(cap.text(), log_line)) << cap.text();
    EXPECT_EQ(read_file(dir_.file("FtpLog.txt")), log_line);
    EXPECT_TRUE(has(cap.text(), "rr_get_ramp_info: ERR_NO_RAMP_INFO\n")) << cap.text();
    ASSERT_NE(r.ftpInfo->materials->table, nullptr);
    EXPECT_STREQ(r.ftpInfo->materials->table[0].name, "Aluminum");
    int kind = -1;
    EXPECT_EQ(inst_get_scanner_kind(&r, &kind), 0);
    EXPECT_EQ(kind, INST_SCANNER_PIFOC);
  }
  // The second call is a reset: the laser is looked at and reset.
  {
    dev().set_status("READ_RDI_LOCKEDP_CMD", 1);
    dev().set_status("READ_RDI_MEASERR_CMD", 1);
    const std::size_t from = board_->sent();
    CapturePrint cap;
    ASSERT_EQ(ftp_inst_on(&r), 0) << cap.text();
    EXPECT_EQ(transcript(from), joined(kFtpOn, {"READ_RDI_LOCKEDP_CMD", "READ_RDI_MEASERR_CMD", "RESET_RDI_CMD"}));
    EXPECT_FALSE(has(cap.text(), "RDI laser unstable")) << cap.text();
    EXPECT_TRUE(has(cap.text(), "RDI laser beam interrupted\n")) << cap.text();
    EXPECT_TRUE(has(cap.text(), "FTP Instrument reset ")) << cap.text();
  }
  {
    dev().set_status("READ_RDI_LOCKEDP_CMD", 0);
    dev().set_status("READ_RDI_MEASERR_CMD", 0);
    CapturePrint cap;
    ASSERT_EQ(ftp_inst_on(&r), 0) << cap.text();
    EXPECT_TRUE(has(cap.text(), "RDI laser unstable\n")) << cap.text();
    EXPECT_FALSE(has(cap.text(), "RDI laser beam interrupted")) << cap.text();
  }
  // Off: the present level applied again, both ports closed, working values released.
  clear_camera_work();
  const std::size_t from = board_->sent();
  CapturePrint cap;
  EXPECT_EQ(ftp_inst_off(&r), 0);
  EXPECT_EQ(camera_work(), Names{});
  EXPECT_EQ(transcript(from), Names{"LLC_SET_CMD"});
  EXPECT_EQ(r.llc[0].level, 0);
  EXPECT_FALSE(link_open());
  EXPECT_TRUE(has(cap.text(), "FTP Instrument off at ")) << cap.text();
  EXPECT_NE(r.ftpInfo, nullptr);
  // The next power-on is a power-on again, and the sensor port opens again.
  dev().set_status("READ_RDI_LOCKEDP_CMD", 1);
  CapturePrint again;
  ASSERT_EQ(ftp_inst_on(&r), 0) << again.text();
  EXPECT_TRUE(has(again.text(), "FTP Instrument on ")) << again.text();
}

struct FtpFailRow {
  const char *what;
  void (*arrange)(sysInfo &r, FtpPower &t);
  int rc;
  const char *lines;
  std::size_t commands;  // commands the board received
  bool geometry;          // the acquisition's geometry reached the board link
};

const FtpFailRow kFtpFailRows[] = {
    {"no FTP record", [](sysInfo &r, FtpPower &) { sb_freeFtpInfo(&r); }, ERR_FTP_NO_FTP_INFO,
     "ftp_inst_on: ftpInfo is NULL\n", 0, false},
    {"another board", [](sysInfo &r, FtpPower &) { r.instrBdType = SB_BOARD_ARV; }, ERR_WRONG_INSTR_BOARD,
     "ftp_inst_on: Not an FTP instrument board\n", 0, false},
    // A secondary camera makes camera 1 selectable; checked before the geometry.
    {"camera selections", [](sysInfo &, FtpPower &t) { t.start_acquisition(true); }, ERR_INVALID_PARAM,
     "Invalid maxCameraSel = 1\n", kFtpOn.size(), false},
    {"no measurement mode", [](sysInfo &r, FtpPower &) { acq_state_of(&r)->numPrimaryModes = 0; },
     ERR_ACQ_INVALID_MODE, "pl_camera_geometry: no measurement mode enumerated\n", kFtpOn.size(), false},
    {"split along Y", [](sysInfo &r, FtpPower &) { r.instrBdLink.cameraSplitAxis = 2; }, ERR_PARAM_OUT_OF_RANGE,
     "Invalid camera split type = 2\n", kFtpOn.size(), true},
    {"split off centre",
     [](sysInfo &r, FtpPower &) {
       r.instrBdLink.cameraSplitAxis = 1;
       r.instrBdLink.cameraSplitLoc = 300;
     },
     ERR_INVALID_PARAM, "Camera split loc must be 320 instead of 300\n", kFtpOn.size(), true},
    {"no materials file name",
     [](sysInfo &r, FtpPower &) {
       u_free(r.ftpInfo->materialsFile);
       r.ftpInfo->materialsFile = nullptr;
     },
     ERR_INVALID_PARAM, "FTP materials file name is NULL\n", kFtpOn.size(), true},
    {"materials file missing",
     [](sysInfo &r, FtpPower &) {
       u_free(r.ftpInfo->materialsFile);
       r.ftpInfo->materialsFile = owned("/nonexistent/materials.txt");
     },
     ERR_FTP_CANT_READ_MATLS_FILE, "Cannot access FTP materials file \"/nonexistent/materials.txt\"\n",
     kFtpOn.size(), true},
    {"materials file unreadable",
     [](sysInfo &, FtpPower &t) { write_file(t.dir_.file("materials.txt"), "no heading\n"); },
     ERR_FTP_CANT_READ_MATLS_FILE, "Error reading FTP materials file \"", kFtpOn.size(), true},
    {"sensor refuses its set-up", [](sysInfo &, FtpPower &t) { t.sensor_.nak_writes(1); }, ERR_TEMP_SENSOR_INIT,
     "Error initializing temperature sensor: ERR_TEMP_SENSOR_COMM\n", kFtpOn.size(), true},
    // (before the light comes on at the end)
    {"power check", [](sysInfo &, FtpPower &t) { t.dev().set_status("POWER_CHK_CMD", 14); }, ERR_HW_FAIL,
     "Error: ", kFtpOn.size() - 1, false},
};

TEST_F(FtpPower, EachFailureEndsThePowerOnWithTheLinkAndSensorClosed) {
  for (const FtpFailRow &row : kFtpFailRows) {
    SCOPED_TRACE(row.what);
    sysInfo &r = start_ftp(true);
    row.arrange(r, *this);
    CapturePrint cap;
    EXPECT_EQ(ftp_inst_on(&r), row.rc);
    EXPECT_TRUE(has(cap.text(), row.lines)) << cap.text();
    EXPECT_FALSE(has(cap.text(), "FTP Instrument on")) << cap.text();
    EXPECT_EQ(board_->sent(), row.commands);
    EXPECT_EQ(r.instrBdLink.imageWidth, row.geometry ? 640 : 0);
    if (row.commands > 0) {
      EXPECT_FALSE(link_open());
    }
    // The sensor port is free again.
    quem_handle h = INVALID_HANDLE_VALUE;
    EXPECT_EQ(temp_comm_open(&h, sensor_name_.c_str()), 0);
    if (h != INVALID_HANDLE_VALUE) {
      EXPECT_EQ(temp_comm_close(&h), 0);
    }
    write_file(dir_.file("materials.txt"), kMaterials);
    TearDown();
    SetUp();
  }
}

TEST_F(FtpPower, WithoutASensorConfiguredNothingIsOpened) {
  sysInfo &r = start_ftp(false);
  CapturePrint cap;
  ASSERT_EQ(ftp_inst_on(&r), 0) << cap.text();
  EXPECT_TRUE(sensor_.frames().empty());
  EXPECT_LT(elapsed_ms(), 5000.0);
}

}  // namespace
}  // namespace quem::test
