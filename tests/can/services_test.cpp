// Node services against the simulated nodes: the bytes each one sends or
// decodes, the group's failure code on a refusal, and range and guard
// refusals that send nothing.
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "can_fixture.h"
#include "quem/errors.h"

namespace qt = quem::test;

namespace {

// Encodes value into the given number of bytes with put_le. lef does the same for a float's bit
// pattern, so float expectations are the raw IEEE-754 bytes.
std::vector<uint8_t> le(uint32_t value, int bytes) {
  std::vector<uint8_t> out(static_cast<size_t>(bytes));
  quem::can::put_le(out.data(), value, bytes);
  return out;
}
std::vector<uint8_t> lef(float value) { return le(std::bit_cast<uint32_t>(value), 4); }

// Adds every node the cases address, marks the three optional motor nodes present, and sets the
// sysInfo fields the services check. A case therefore reaches the bus unless its own lambda
// changes one of these.
class Services : public qt::CanTest {
 protected:
  void SetUp() override {
    qt::CanTest::SetUp();
    for (uint8_t node : {48, 52, 61, 62, 63, 64, 66, 68, 70, 127}) sim.add_node(node);
    can_state *state = quem::can::state(&si);
    state->ringSpotPresent = true;
    state->zoomDdPresent = true;
    state->focusNdwPresent = true;
    si.triplePztNode = 1;
    si.largeApPztNode = 1;
    si.turret = 1;
    si.zoomChanger = 2;
    si.ringSpot = 1;
  }
};

// One write service call, the object it must write, the exact bytes expected there, and the code
// it must return when that object aborts.
struct WriteCase {
  const char *name;
  uint8_t node;
  uint16_t index;
  uint8_t sub;
  std::function<int(sysInfo *)> call;
  std::vector<uint8_t> sent;
  int fail;  // the code of a refusal
};

// Each case runs twice: once accepted, with the object's bytes compared, and once with the object
// aborting, with the return code and printed message checked.
TEST_F(Services, WritesSendTheirBytes) {
  // Worked values. An inverted level 0x1234 sends ~0x1234 = 0xEDCB as CB ED, and current -300
  // sends 0xFED4 as D4 FE. Ramp rate 12.5 goes out as 12500 (×1000). Trigger 2000 at 30 and rate 1
  // gives 2000 × 30 / 1000 = 60, and 2551 at 100 gives 255.1, sent as 255. Type 25 doubles the PZT
  // frame plus one, so 60 becomes 121. The fg trigger sends two bytes from fwMinor 12 but only the
  // low byte at 11, and dmi preset -5 sends FB FF FF FF.
  const WriteCase cases[] = {
      {"dmd motor1 control", 68, 0x2000, 0, [](sysInfo *s) { return can_write_dmd_motor1_control(s, 68, 0x5A); }, {0x5A}, ERR_CAN_SDO_DMD_ERROR},
      {"dmd motor1 mode", 66, 0x2002, 0, [](sysInfo *s) { return can_write_dmd_motor1_mode(s, 66, 4); }, {4}, ERR_CAN_SDO_DMD_ERROR},
      {"dmd target velocity", 70, 0x2004, 0, [](sysInfo *s) { return can_write_dmd_motor1_targetVel(s, 70, 250.0f); }, lef(250.0f), ERR_CAN_SDO_DMD_ERROR},
      {"dmd motor2 control", 66, 0x2020, 0, [](sysInfo *s) { return can_write_dmd_motor2_control(s, 66, 7); }, {7}, ERR_CAN_SDO_DMD_ERROR},
      {"dmd level inverted", 64, 0x2028, 0, [](sysInfo *s) { return can_write_dmd_motor2_llcLevel(s, 64, 0x1234, 1); }, {0xCB, 0xED}, ERR_CAN_SDO_DMD_ERROR},
      {"dmd current", 66, 0x2034, 0, [](sysInfo *s) { return can_write_dmd_motor2_current(s, 66, -300); }, {0xD4, 0xFE}, ERR_CAN_SDO_DMD_ERROR},
      {"dmd key-press mode", 66, 0x2044, 8, [](sysInfo *s) { return can_write_dmd_keypress_mode(s, 66, 3); }, {3}, ERR_CAN_SDO_DMD_ERROR},
      {"rs disk control", 68, 0x2000, 0, [](sysInfo *s) { return can_write_rs_dd_control(s, 1); }, {1}, ERR_CAN_SDO_ROF_ERROR},
      {"rs current", 68, 0x2034, 0, [](sysInfo *s) { return can_write_rs_current(s, 500); }, {0xF4, 0x01}, ERR_CAN_SDO_ROF_ERROR},
      {"rs key-press mode", 68, 0x2044, 8, [](sysInfo *s) { return can_write_rs_keypress_mode(s, 2); }, {2}, ERR_CAN_SDO_ROF_ERROR},
      {"rs disk mode", 68, 0x2002, 0, [](sysInfo *s) { return can_write_rs_dd_mode(s, 3); }, {3}, ERR_CAN_SDO_ROF_ERROR},
      {"zoom disk control", 70, 0x2000, 0, [](sysInfo *s) { return can_write_zoom_dd_control(s, 0x22); }, {0x22}, ERR_CAN_SDO_ZOOM_ERROR},
      {"zoom disk mode", 70, 0x2002, 0, [](sysInfo *s) { return can_write_zoom_dd_mode(s, 0); }, {0}, ERR_CAN_SDO_ZOOM_ERROR},
      {"zoom disk velocity", 70, 0x2004, 0, [](sysInfo *s) { return can_write_zoom_dd_targetVel(s, 500.0f); }, lef(500.0f), ERR_CAN_SDO_ZOOM_ERROR},
      {"zoom key-press mode", 70, 0x2044, 8, [](sysInfo *s) { return can_write_zoom_keypress_mode(s, 1); }, {1}, ERR_CAN_SDO_ZOOM_ERROR},
      {"ndw control", 64, 0x2020, 0, [](sysInfo *s) { return can_write_ndw_control(s, 3); }, {3}, ERR_CAN_SDO_NDW_ERROR},
      {"ndw level", 64, 0x2028, 0, [](sysInfo *s) { return can_write_ndw_llcLevel(s, 0x0102, 0); }, {0x02, 0x01}, ERR_CAN_SDO_NDW_ERROR},
      {"focus key-press mode", 64, 0x2044, 8, [](sysInfo *s) { return can_write_focus_keypress_mode(s, 5); }, {5}, ERR_CAN_SDO_FZM_ERROR},
      {"led setup", 61, 0x2000, 0, [](sysInfo *s) { return can_write_led_setup(s, 0x81); }, {0x81}, ERR_CAN_SDO_LED_ERROR},
      {"llc", 61, 0x2001, 0, [](sysInfo *s) { return can_write_llc(s, 0x00FF, 0); }, {0xFF, 0x00}, ERR_CAN_SDO_LED_ERROR},
      {"llc inverted", 61, 0x2001, 0, [](sysInfo *s) { return can_write_llc(s, 0x00FF, 1); }, {0x00, 0xFF}, ERR_CAN_SDO_LED_ERROR},
      {"current limit 1000", 61, 0x2002, 0, [](sysInfo *s) { return can_write_llc_avgcurlmt(s, 1000); }, {0xE8, 0x03}, ERR_CAN_SDO_LED_ERROR},
      {"forward voltage", 61, 0x2004, 0, [](sysInfo *s) { return can_write_llc_fwdvlt(s, 10000); }, {0x10, 0x27}, ERR_CAN_SDO_LED_ERROR},
      {"pwm frequency", 61, 0x2006, 0, [](sysInfo *s) { return can_write_llc_pwmfreq(s, 1000000); }, {0x40, 0x42, 0x0F, 0x00}, ERR_CAN_SDO_LED_ERROR},
      {"ramp rate", 127, 0x2005, 4, [](sysInfo *s) { return can_write_ramp_rate(s, 2, 12.5f); }, lef(12500.0f), ERR_CAN_SDO_RAMP_ERROR},
      {"ramp trigger", 127, 0x2003, 2, [](sysInfo *s) { return can_write_ramp_trigger(s, 0, 2000, 30.0, 1.0); }, {60, 0}, ERR_CAN_SDO_RAMP_ERROR},
      {"ramp trigger 255", 127, 0x2006, 2, [](sysInfo *s) { return can_write_ramp_trigger(s, 3, 2551, 100.0, 1.0); }, {255, 0}, ERR_CAN_SDO_RAMP_ERROR},
      {"ramp select", 127, 0x2001, 0, [](sysInfo *s) { return can_write_ramp_select(s, 3); }, {3}, ERR_CAN_SDO_RAMP_ERROR},
      {"ramp start", 127, 0x2000, 0, [](sysInfo *s) { return can_ramp_start(s); }, {1}, ERR_CAN_SDO_RAMP_ERROR},
      {"pifoc offset", 127, 0x2009, 1, [](sysInfo *s) { return can_write_pifoc_offset(s, 0xBEEF, 0); }, {0xEF, 0xBE}, ERR_CAN_SDO_RAMP_ERROR},
      {"bridge config", 127, 0x2010, 2, [](sysInfo *s) { return can_bridge_write_config(s, 0x2100); }, {0x00, 0x21}, ERR_CAN_SDO_RAMP_ERROR},
      {"fg trigger, config word", 127, 0x2010, 5, [](sysInfo *s) { s->canInfo->fwMinor = 12; return can_write_fg_trigger(s, 0x0102); }, {0x02, 0x01}, ERR_CAN_SDO_RAMP_ERROR},
      {"fg trigger, old bridge", 127, 0x2010, 5, [](sysInfo *s) { s->canInfo->fwMinor = 11; return can_write_fg_trigger(s, 0x0102); }, {0x02}, ERR_CAN_SDO_RAMP_ERROR},
      {"sync generator", 127, 0x2030, 0, [](sysInfo *s) { return can_write_syncgen(s, 60.0f); }, lef(60.0f), ERR_CAN_SDO_RAMP_ERROR},
      {"digital out", 127, 0x6200, 1, [](sysInfo *s) { return can_bridge_write_digitalout(s, 0x0F); }, {0x0F}, ERR_CAN_SDO_BRIDGE_ERROR},
      {"pi ramp start", 127, 0x2041, 6, [](sysInfo *s) { s->pifocInfo->type = 2; return can_pi_ramp_start(s); }, {1}, ERR_CAN_SDO_RAMP_ERROR},
      {"pi ramp select", 127, 0x2041, 1, [](sysInfo *s) { s->pifocInfo->type = 2; return can_write_pi_ramp_select(s, 100); }, {100}, ERR_CAN_SDO_RAMP_ERROR},
      {"ramp select, scanner", 127, 0x2041, 1, [](sysInfo *s) { s->pifocInfo->type = 1; return can_write_ramp_select(s, 15); }, {15}, ERR_CAN_SDO_RAMP_ERROR},
      {"pzt start", 62, 0x2000, 0, [](sysInfo *s) { return can_pztramp_start(s); }, {1}, ERR_CAN_SDO_PZT_ERROR},
      {"pzt select", 62, 0x2001, 0, [](sysInfo *s) { return can_write_pztramp_select(s, 2); }, {2}, ERR_CAN_SDO_PZT_ERROR},
      {"pzt trigger", 62, 0x2004, 2, [](sysInfo *s) { return can_write_pztramp_trigger(s, 1, 2000, 30.0, 1.0); }, {60, 0}, ERR_CAN_SDO_PZT_ERROR},
      {"pzt trigger type 25", 62, 0x2004, 2, [](sysInfo *s) { s->sysType = 25; return can_write_pztramp_trigger(s, 1, 2000, 30.0, 1.0); }, {121, 0}, ERR_CAN_SDO_PZT_ERROR},
      {"pzt trigger 16383", 62, 0x2004, 2, [](sysInfo *s) { return can_write_pztramp_trigger(s, 1, 16383, 1000.0, 1.0); }, {0xFF, 0x3F}, ERR_CAN_SDO_PZT_ERROR},
      {"pzt rate", 62, 0x2003, 4, [](sysInfo *s) { return can_write_pztramp_rate(s, 0, 3.0f); }, lef(3000.0f), ERR_CAN_SDO_PZT_ERROR},
      {"pzt gain", 62, 0x2003, 7, [](sysInfo *s) { return can_write_pztramp_gain(s, 0, 2, 16383); }, {0xFF, 0x3F}, ERR_CAN_SDO_PZT_ERROR},
      {"pzt data", 62, 0x2006, 5, [](sysInfo *s) { const uint16_t d[2] = {0x0102, 0x0304}; return can_write_pztramp_data(s, 3, d, 2); }, {0x02, 0x01, 0x04, 0x03}, ERR_CAN_SDO_PZT_ERROR},
      {"large aperture start", 52, 0x2000, 0, [](sysInfo *s) { s->rampMux = 1; return can_pztramp_start(s); }, {1}, ERR_CAN_SDO_LAP_ERROR},
      {"dmi preset", 48, 0x6010, 2, [](sysInfo *s) { return can_dmi_preset_pos(s, 2, -5); }, {0xFB, 0xFF, 0xFF, 0xFF}, ERR_CAN_SDO_DMI_ERROR},
      {"dmi reset home", 48, 0x2100, 0, [](sysInfo *s) { return can_dmi_reset_home_required(s); }, {0x40, 0x00}, ERR_CAN_SDO_DMI_ERROR},
      {"enc zoom limits", 64, 0x607D, 2, [](sysInfo *s) { return hlx_enc_zoom_set_soft_limits(s, 10, 50000); }, le(50000, 4), ERR_CAN_SDO_ENC_ZOOM_ERROR},
  };
  // Several lambdas set pifocInfo->type, so the scanner record is created once before the loop.
  ASSERT_EQ(sb_ensurePifocInfo(&si), 0);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // These fields are reset each pass because some lambdas change sysType, rampMux,
    // pifocInfo->type or fwMinor, and the next case must not inherit those changes.
    si.sysType = 23;
    si.rampMux = 0;
    si.pifocInfo->type = 0;
    si.canInfo->fwMajor = 1;
    sim.define(c.node, c.index, c.sub, 0, 3);
    sim.define(c.node, 0x2036, 0, 2, 1, 800);  // maximum current, read before a current
    // The enc zoom case's object 0x607D is given sub 1 as well as the sub 2 that is checked.
    sim.define(c.node, 0x607D, 1, 4, 3);
    EXPECT_EQ(c.call(&si), 0);
    // The comparison is exact, so the length counts too; the old-bridge fg trigger must leave one
    // byte, not two.
    EXPECT_EQ(sim.get(c.node, c.index, c.sub), c.sent);
    // The node refuses: the group's code, with the abort code in the message.
    sim.abort_on(c.node, c.index, c.sub, 0x06090030);
    qt::CapturePrint capture;
    EXPECT_EQ(c.call(&si), c.fail);
    // The abort code appears as eight hex digits at the end of the message.
    EXPECT_NE(capture.text().find("abortcode=06090030\n"), std::string::npos) << capture.text();
    // The board wrappers pass the motor-driver service's refusal on under
    // their board's code; the message is the motor-driver service's.
    bool wrapper = c.fail == ERR_CAN_SDO_ROF_ERROR || c.fail == ERR_CAN_SDO_ZOOM_ERROR ||
                   c.fail == ERR_CAN_SDO_NDW_ERROR || c.fail == ERR_CAN_SDO_FZM_ERROR;
    // For the ring-spot, zoom, ND wheel and focus cases the return is the board's own code, but
    // the printed err= is ERR_CAN_SDO_DMD_ERROR.
    int printed = wrapper ? ERR_CAN_SDO_DMD_ERROR : c.fail;
    EXPECT_NE(capture.text().find(std::string("err=") + err_name(printed)), std::string::npos)
        << capture.text();
  }
  // The zoom disk velocity service keeps its value in the shared node state, and the loop ends
  // with 500, the value that case passed both times.
  EXPECT_EQ(quem::can::state(&si)->zoomDdVelocity.load(), 500.0f);
}

// One read service call, the object and the bytes stored in it, the value those bytes must decode
// to, and the code returned when the object aborts.
struct ReadCase {
  const char *name;
  uint8_t node;
  uint16_t index;
  uint8_t sub;
  std::vector<uint8_t> stored;
  std::function<int(sysInfo *, int64_t *)> call;
  int64_t expected;
  int fail;
};

// Adapts a service with a typed out-pointer to an int64_t result, so one table holds every width.
// The value starts at zero, so a failing call still yields a defined result. Signed types keep
// their sign through the cast; the dmi position case decodes FE FF FF FF to -2.
template <typename T, typename F>
std::function<int(sysInfo *, int64_t *)> reading(F f) {
  return [f](sysInfo *s, int64_t *out) {
    T value{};
    int err = f(s, &value);
    *out = static_cast<int64_t>(value);
    return err;
  };
}

// Worked values. The inverted llc turns stored 0F 00 (0x000F) into 0xFFF0. The PI status on
// firmware 6.6 reads 0x2040.00, where stored 00 01 decodes to 3; at firmware 1.0 it reads
// 0x2041.11 instead. The pzt fault bits and dmi status read four bytes of 0x1002: the first
// returns only the top byte 0xA5, the second the whole 0x80000001.
TEST_F(Services, ReadsDecodeTheirBytes) {
  const ReadCase cases[] = {
      {"dmd motor1 control", 70, 0x2000, 0, {0x11}, reading<uint8_t>([](sysInfo *s, uint8_t *v) { return can_read_dmd_motor1_control(s, 70, v); }), 0x11, ERR_CAN_SDO_DMD_ERROR},
      {"dmd status", 66, 0x2021, 0, {0x02}, reading<uint8_t>([](sysInfo *s, uint8_t *v) { return can_read_dmd_motor2_status(s, 66, v); }), 2, ERR_CAN_SDO_DMD_ERROR},
      {"dmd level inverted", 64, 0x2028, 0, {0xFF, 0x00}, reading<uint16_t>([](sysInfo *s, uint16_t *v) { return can_read_dmd_motor2_llcLevel(s, 64, v, 1); }), 0xFF00, ERR_CAN_SDO_DMD_ERROR},
      {"dmd max current", 66, 0x2036, 0, {0xF4, 0x01}, reading<uint16_t>([](sysInfo *s, uint16_t *v) { return can_read_dmd_motor2_maxCurrent(s, 66, v); }), 500, ERR_CAN_SDO_DMD_ERROR},
      {"dmd position", 66, 0x2047, 0, {2}, reading<uint8_t>([](sysInfo *s, uint8_t *v) { return can_read_dmd_motor2_position(s, 66, v); }), 2, ERR_CAN_SDO_DMD_ERROR},
      {"dmd key-press", 66, 0x2044, 8, {6}, reading<uint8_t>([](sysInfo *s, uint8_t *v) { return can_read_dmd_keypress_mode(s, 66, v); }), 6, ERR_CAN_SDO_DMD_ERROR},
      {"rs status", 68, 0x2021, 0, {0x02}, reading<uint8_t>(can_read_rs_status), 2, ERR_CAN_SDO_ROF_ERROR},
      {"rs position", 68, 0x2047, 0, {1}, reading<uint8_t>(can_read_rs_position), 1, ERR_CAN_SDO_ROF_ERROR},
      {"rs disk control", 68, 0x2000, 0, {0x21}, reading<uint8_t>(can_read_rs_dd_control), 0x21, ERR_CAN_SDO_ROF_ERROR},
      {"rs max current", 68, 0x2036, 0, {0x20, 0x03}, reading<uint16_t>(can_read_rs_maxCurrent), 800, ERR_CAN_SDO_ROF_ERROR},
      {"rs key-press", 68, 0x2044, 8, {5}, reading<uint8_t>(can_read_rs_keypress_mode), 5, ERR_CAN_SDO_ROF_ERROR},
      {"zoom key-press", 70, 0x2044, 8, {7}, reading<uint8_t>(can_read_zoom_keypress_mode), 7, ERR_CAN_SDO_ZOOM_ERROR},
      {"zoom disk control", 70, 0x2000, 0, {0x01}, reading<uint8_t>(can_read_zoom_dd_control), 1, ERR_CAN_SDO_ZOOM_ERROR},
      {"ndw level", 64, 0x2028, 0, {0x34, 0x12}, reading<uint16_t>([](sysInfo *s, uint16_t *v) { return can_read_ndw_llcLevel(s, v, 0); }), 0x1234, ERR_CAN_SDO_NDW_ERROR},
      {"ndw status", 64, 0x2021, 0, {0x18}, reading<uint8_t>(can_read_ndw_status), 0x18, ERR_CAN_SDO_NDW_ERROR},
      {"focus key-press", 64, 0x2044, 8, {4}, reading<uint8_t>(can_read_focus_keypress_mode), 4, ERR_CAN_SDO_FZM_ERROR},
      {"turret status", 63, 0x2001, 0, {0x85}, reading<uint8_t>(can_read_turret_status), 0x85, ERR_CAN_SDO_BRMOTOR_ERROR},
      {"turret", 63, 0x2002, 0, {3}, reading<uint8_t>(can_read_turret), 3, ERR_CAN_SDO_BRMOTOR_ERROR},
      {"llc inverted", 61, 0x2001, 0, {0x0F, 0x00}, reading<uint16_t>([](sysInfo *s, uint16_t *v) { return can_read_llc(s, v, 1); }), 0xFFF0, ERR_CAN_SDO_LED_ERROR},
      {"ramp valid", 127, 0x2004, 1, {1}, reading<uint8_t>([](sysInfo *s, uint8_t *v) { return can_read_ramp_valid(s, 1, v); }), 1, ERR_CAN_SDO_RAMP_ERROR},
      {"ramp status", 127, 0x2000, 0, {2}, reading<uint8_t>(can_read_ramp_status), 2, ERR_CAN_SDO_RAMP_ERROR},
      {"bridge status", 127, 0x2010, 1, {0x40}, reading<uint8_t>(can_read_bridge_status), 0x40, ERR_CAN_SDO_BRIDGE_ERROR},
      {"bridge config", 127, 0x2010, 2, {0x00, 0x21}, reading<uint16_t>(can_bridge_read_config), 0x2100, ERR_CAN_SDO_RAMP_ERROR},
      {"digital out", 127, 0x6200, 1, {0x05}, reading<uint8_t>(can_bridge_read_digitalout), 5, ERR_CAN_SDO_BRIDGE_ERROR},
      {"pi status, new bridge", 127, 0x2040, 0, {0x00, 0x01}, reading<uint8_t>([](sysInfo *s, uint8_t *v) { s->canInfo->fwMajor = 6; s->canInfo->fwMinor = 6; return can_read_pi_ramp_status(s, v); }), 3, ERR_CAN_SDO_RAMP_ERROR},
      {"pi status, old bridge", 127, 0x2041, 11, {0x00, 0x00}, reading<uint8_t>(can_read_pi_ramp_status), 0, ERR_CAN_SDO_RAMP_ERROR},
      {"pi velocity", 127, 0x2041, 3, {1, 2, 3, 4}, reading<int32_t>(can_read_pi_ramp_velocity), 0x04030201, ERR_CAN_SDO_RAMP_ERROR},
      {"pzt status", 62, 0x2000, 0, {1}, reading<uint8_t>(can_read_pztramp_status), 1, ERR_CAN_SDO_PZT_ERROR},
      {"pzt valid", 62, 0x2005, 1, {1}, reading<uint8_t>([](sysInfo *s, uint8_t *v) { return can_read_pztramp_valid(s, 2, v); }), 1, ERR_CAN_SDO_PZT_ERROR},
      {"pzt fault bits", 62, 0x1002, 0, {0, 0, 0, 0xA5}, reading<uint8_t>(can_read_pztramp_errchk), 0xA5, ERR_CAN_SDO_PZT_ERROR},
      {"dmi position", 48, 0x6020, 1, {0xFE, 0xFF, 0xFF, 0xFF}, reading<int32_t>([](sysInfo *s, int32_t *v) { return can_dmi_read_pos(s, 1, v); }), -2, ERR_CAN_SDO_DMI_ERROR},
      {"dmi status", 48, 0x1002, 0, {1, 0, 0, 0x80}, reading<uint32_t>(can_dmi_read_all_status), 0x80000001, ERR_CAN_SDO_DMI_ERROR},
      {"dmi capture count", 48, 0x2002, 3, {9, 0, 0, 0}, reading<uint32_t>(can_dmi_read_capture_buffer_count), 9, ERR_CAN_SDO_DMI_ERROR},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    si.canInfo->fwMajor = 1;
    si.canInfo->fwMinor = 0;
    // Each object is defined with exactly the stored length before its bytes are set.
    sim.define(c.node, c.index, c.sub, static_cast<uint32_t>(c.stored.size()), 3);
    sim.set(c.node, c.index, c.sub, c.stored);
    // Starting at -1 exposes a call that returns success without writing a value.
    int64_t value = -1;
    EXPECT_EQ(c.call(&si, &value), 0);
    EXPECT_EQ(value, c.expected);
    // The refusal uses the no-such-object abort code, which the message must show.
    sim.abort_on(c.node, c.index, c.sub, 0x06020000);
    qt::CapturePrint capture;
    EXPECT_EQ(c.call(&si, &value), c.fail);
    EXPECT_NE(capture.text().find("abortcode=06020000\n"), std::string::npos) << capture.text();
  }
}

// The amplitude is decoded as a float. Each capture value is four bytes taken high byte first, so
// 00 00 01 02 gives 0x0102 and FF FF FF FE gives -2.
TEST_F(Services, PiAmplitudeIsAFloatAndCaptureValuesAreByteSwapped) {
  sim.define(127, 0x2041, 2, 4, 1);
  sim.set(127, 0x2041, 2, lef(12.25f));
  float amplitude = 0;
  EXPECT_EQ(can_read_pi_ramp_amplitude(&si, &amplitude), 0);
  EXPECT_EQ(amplitude, 12.25f);

  sim.define(48, 0x2002, 4, 0, 1);
  sim.set(48, 0x2002, 4, {0x00, 0x00, 0x01, 0x02, 0xFF, 0xFF, 0xFF, 0xFE});
  int32_t values[2] = {};
  EXPECT_EQ(can_dmi_read_capture_buffer_array(&si, values, 2), 0);
  EXPECT_EQ(values[0], 0x0102);
  EXPECT_EQ(values[1], -2);
}

// Three samples fill the whole table of 16384 samples (32768 bytes). From byte 4 on, every pair is
// CD AB, the last sample repeated; a full table of 16384 samples is also accepted. The write count
// of 2 shows that each call writes the table once.
TEST_F(Services, RampDataIsPaddedWithTheLastSample) {
  sim.define(127, 0x2004, 5, 32768, 3);
  std::vector<uint16_t> three = {0x0001, 0x0002, 0xABCD};  // exactly the caller's samples
  EXPECT_EQ(can_write_ramp_data(&si, 1, three.data(), 3), 0);
  std::vector<uint8_t> table = sim.get(127, 0x2004, 5);
  ASSERT_EQ(table.size(), 32768u);
  EXPECT_EQ(table[0], 0x01);
  EXPECT_EQ(table[2], 0x02);
  for (size_t i = 4; i < table.size(); i += 2) {
    ASSERT_EQ(table[i], 0xCD) << i;
    ASSERT_EQ(table[i + 1], 0xAB) << i;
  }
  std::vector<uint16_t> full(16384, 7);
  EXPECT_EQ(can_write_ramp_data(&si, 1, full.data(), 16384), 0);
  EXPECT_EQ(sim.writes(127, 0x2004, 5), 2);
}

// One call that must be refused before anything is sent, with its code and the end of its printed
// text.
struct RefusalCase {
  const char *name;
  std::function<int(sysInfo *)> call;
  int code;
  const char *message;  // "" for none
};

// The write test shows the other side of each bound: current limit 1000, voltage 10000 and pwm
// 1000000 pass, while one more is refused.
TEST_F(Services, RefusalsSendNothing) {
  // Frame checks. 2560 × 100 / 1000 = 256 exceeds 255. 65791 is 0x100FF, so its low byte alone
  // would pass, and refusing it shows the value is not narrowed. -3000 × 1000 / 1000 + 0.5 =
  // -2999.5 truncates to -2999. On type 25, 8192 becomes 2 × 8192 + 1 = 16385, past 16383. Pi
  // select allows up to 15 on type 1 and starts at 1 on type 2.
  const RefusalCase cases[] = {
      {"mode 5", [](sysInfo *s) { return can_write_dmd_motor1_mode(s, 68, 5); }, ERR_INVALID_PARAM, "can_write_dmd_motor1_mode: invalid mode=5\n"},
      {"mode -1", [](sysInfo *s) { return can_write_dmd_motor1_mode(s, 68, -1); }, ERR_INVALID_PARAM, "can_write_dmd_motor1_mode: invalid mode=-1\n"},
      {"velocity 9.99", [](sysInfo *s) { return can_write_dmd_motor1_targetVel(s, 68, 9.99f); }, ERR_INVALID_PARAM, ""},
      {"velocity 10001", [](sysInfo *s) { return can_write_zoom_dd_targetVel(s, 10001.0f); }, ERR_INVALID_PARAM, ""},
      {"current limit 1001", [](sysInfo *s) { return can_write_llc_avgcurlmt(s, 1001); }, ERR_PARAM_OUT_OF_RANGE, ""},
      {"voltage 10001", [](sysInfo *s) { return can_write_llc_fwdvlt(s, 10001); }, ERR_PARAM_OUT_OF_RANGE, ""},
      {"pwm 1000001", [](sysInfo *s) { return can_write_llc_pwmfreq(s, 1000001); }, ERR_PARAM_OUT_OF_RANGE, ""},
      {"ramp slot 4", [](sysInfo *s) { return can_write_ramp_rate(s, 4, 1.0f); }, ERR_PARAM_OUT_OF_RANGE, ""},
      {"ramp slot -1", [](sysInfo *s) { uint8_t v; return can_read_ramp_valid(s, -1, &v); }, ERR_PARAM_OUT_OF_RANGE, ""},
      {"ramp rate 200.5", [](sysInfo *s) { return can_write_ramp_rate(s, 0, 200.5f); }, ERR_PARAM_OUT_OF_RANGE, ""},
      {"ramp rate -1", [](sysInfo *s) { return can_write_ramp_rate(s, 0, -1.0f); }, ERR_PARAM_OUT_OF_RANGE, ""},
      {"ramp data 16385", [](sysInfo *s) { std::vector<uint16_t> d(16385); return can_write_ramp_data(s, 0, d.data(), 16385); }, ERR_PARAM_OUT_OF_RANGE, ""},
      {"ramp data 0", [](sysInfo *s) { uint16_t d = 0; return can_write_ramp_data(s, 0, &d, 0); }, ERR_PARAM_OUT_OF_RANGE, ""},
      {"frame 256", [](sysInfo *s) { return can_write_ramp_trigger(s, 0, 2560, 100.0, 1.0); }, ERR_PARAM_OUT_OF_RANGE, "can_write_ramp_trigger: calculated frameNumber=256 outside of valid range\n"},
      {"frame 65791 not narrowed", [](sysInfo *s) { return can_write_ramp_trigger(s, 0, 65791, 1000.0, 1.0); }, ERR_PARAM_OUT_OF_RANGE, "can_write_ramp_trigger: calculated frameNumber=65791 outside of valid range\n"},
      {"frame past int", [](sysInfo *s) { return can_write_ramp_trigger(s, 0, INT_MAX, 1e9, 0.001); }, ERR_PARAM_OUT_OF_RANGE, "can_write_ramp_trigger: calculated frameNumber=2147483647 outside of valid range\n"},
      {"frame negative (trunc of -2999.5)", [](sysInfo *s) { return can_write_ramp_trigger(s, 0, -3000, 1000.0, 1.0); }, ERR_PARAM_OUT_OF_RANGE, "can_write_ramp_trigger: calculated frameNumber=-2999 outside of valid range\n"},
      {"ramp rate 0", [](sysInfo *s) { return can_write_ramp_trigger(s, 0, 10, 30.0, 0.0); }, ERR_PARAM_OUT_OF_RANGE, ""},
      {"ramp rate negative", [](sysInfo *s) { return can_write_pztramp_trigger(s, 0, 10, 30.0, -2.0); }, ERR_PARAM_OUT_OF_RANGE, ""},
      {"pzt frame 16384", [](sysInfo *s) { return can_write_pztramp_trigger(s, 0, 16384, 1000.0, 1.0); }, ERR_PARAM_OUT_OF_RANGE, "can_write_pztramp_trigger: calculated frameNumber=16384 outside of valid range [0,16383]\n"},
      {"pzt frame doubled", [](sysInfo *s) { s->sysType = 25; return can_write_pztramp_trigger(s, 0, 8192, 1000.0, 1.0); }, ERR_PARAM_OUT_OF_RANGE, "can_write_pztramp_trigger: calculated frameNumber=16385 outside of valid range [0,16383]\n"},
      {"pzt channel 0", [](sysInfo *s) { return can_write_pztramp_gain(s, 0, 0, 1); }, ERR_PARAM_OUT_OF_RANGE, ""},
      {"pzt channel 4", [](sysInfo *s) { return can_write_pztramp_gain(s, 0, 4, 1); }, ERR_PARAM_OUT_OF_RANGE, ""},
      {"pzt gain 16384", [](sysInfo *s) { return can_write_pztramp_gain(s, 0, 1, 16384); }, ERR_PARAM_OUT_OF_RANGE, ""},
      {"pzt select 4", [](sysInfo *s) { return can_write_pztramp_select(s, 4); }, ERR_PARAM_OUT_OF_RANGE, ""},
      {"pzt data 16385", [](sysInfo *s) { std::vector<uint16_t> d(16385); return can_write_pztramp_data(s, 0, d.data(), 16385); }, ERR_PARAM_OUT_OF_RANGE, ""},
      {"ramp select 4", [](sysInfo *s) { return can_write_ramp_select(s, 4); }, ERR_PARAM_OUT_OF_RANGE, ""},
      {"pifoc offset 65536", [](sysInfo *s) { return can_write_pifoc_offset(s, 0x10000, 0); }, ERR_PARAM_OUT_OF_RANGE, ""},
      {"pifoc offset -1", [](sysInfo *s) { return can_write_pifoc_offset(s, -1, 0); }, ERR_PARAM_OUT_OF_RANGE, ""},
      {"syncgen", [](sysInfo *s) { return can_write_syncgen(s, 100001.0f); }, ERR_PARAM_OUT_OF_RANGE, ""},
      {"pi start, no scanner", [](sysInfo *s) { return can_pi_ramp_start(s); }, ERR_INVALID_PARAM, ""},
      {"pi select 16 on type 1", [](sysInfo *s) { sb_ensurePifocInfo(s); s->pifocInfo->type = 1; return can_write_pi_ramp_select(s, 16); }, ERR_PARAM_OUT_OF_RANGE, ""},
      {"pi select 0 on type 2", [](sysInfo *s) { sb_ensurePifocInfo(s); s->pifocInfo->type = 2; return can_write_pi_ramp_select(s, 0); }, ERR_PARAM_OUT_OF_RANGE, ""},
      {"ddl tables need type 1", [](sysInfo *s) { uint16_t n; return can_pi_load_ddl_tables(s, &n); }, ERR_INVALID_PARAM, ""},
      {"capture 16385", [](sysInfo *s) { std::vector<int32_t> v(16385); return can_dmi_read_capture_buffer_array(s, v.data(), 16385); }, ERR_PARAM_OUT_OF_RANGE, ""},
      {"capture 0", [](sysInfo *s) { int32_t v; return can_dmi_read_capture_buffer_array(s, &v, 0); }, ERR_PARAM_OUT_OF_RANGE, ""},
      {"dmd off CAN", [](sysInfo *s) { s->instrBdType = 3; return can_write_dmd_motor2_control(s, 68, 1); }, ERR_INVALID_PARAM, ""},
      {"led off CAN", [](sysInfo *s) { s->instrBdType = 3; return can_write_llc(s, 1, 0); }, ERR_WRONG_INSTR_BOARD, ""},
      {"ramp off CAN", [](sysInfo *s) { s->instrBdType = 3; return can_ramp_start(s); }, ERR_WRONG_INSTR_BOARD, ""},
      {"pzt off CAN", [](sysInfo *s) { s->instrBdType = 3; return can_pztramp_start(s); }, ERR_WRONG_INSTR_BOARD, ""},
      {"brush motor off CAN", [](sysInfo *s) { s->instrBdType = 3; return can_get_brmtr_config(s); }, ERR_WRONG_INSTR_BOARD, ""},
      {"llc range off CAN", [](sysInfo *s) { s->instrBdType = 3; return can_set_llc_range(s, 0); }, ERR_WRONG_INSTR_BOARD, "can_set_llc_range failed: ERR_WRONG_INSTR_BOARD\n"},
      {"no turret", [](sysInfo *s) { s->turret = 0; uint8_t v; return can_read_turret(s, &v); }, ERR_MOTORIZED_OR_ENCODED_TURRET_NOT_AVAILABLE, ""},
      {"no zoom", [](sysInfo *s) { s->zoomChanger = 0; int v; return can_read_zoom(s, &v); }, ERR_ZOOM_NOT_AVAILABLE, ""},
      {"all zoom, coded", [](sysInfo *s) { s->zoomChanger = 1; s->canInfo->brushMotorProductId = CAN_PRODUCT_BRUSHMOTOR_CODED; return can_read_all_zoom(s); }, ERR_INVALID_PARAM, ""},
      {"rs absent", [](sysInfo *s) { quem::can::state(s)->ringSpotPresent = false; uint8_t v; return can_read_rs_status(s, &v); }, ERR_CAN_NODE_NOT_AVAIL, "can_read_rs_status: CAN Ring-of-Fire and Diffuser Disk node is not available\n"},
      {"zoom absent", [](sysInfo *s) { quem::can::state(s)->zoomDdPresent = false; return can_write_zoom_dd_mode(s, 1); }, ERR_CAN_NODE_NOT_AVAIL, "can_write_zoom_dd_mode: CAN Zoom and Diffuser Disk node is not available\n"},
      {"ndw absent", [](sysInfo *s) { quem::can::state(s)->focusNdwPresent = false; return can_write_ndw_llcLevel(s, 1, 0); }, ERR_CAN_NODE_NOT_AVAIL, "can_write_ndw_llcLevel: CAN Focus and ND Wheel node is not available\n"},
      {"triple pzt absent", [](sysInfo *s) { s->triplePztNode = 0; return can_pztramp_start(s); }, ERR_CAN_NODE_NOT_AVAIL, "The triple PZT node is not available\n"},
      {"large aperture absent", [](sysInfo *s) { s->rampMux = 1; s->largeApPztNode = 0; return can_pztramp_start(s); }, ERR_CAN_NODE_NOT_AVAIL, "The large aperture PZT power node is not available\n"},
      {"ramp mux 2", [](sysInfo *s) { s->rampMux = 2; return can_pztramp_start(s); }, ERR_INVALID_PARAM, "Invalid parameter si->rampMux=2\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    qt::CapturePrint capture;
    EXPECT_EQ(c.call(&si), c.code);
    // gtest builds the streamed message only on failure, so front() runs only when a line was
    // sent.
    EXPECT_TRUE(sim.sdo_lines().empty()) << sim.sdo_lines().front();
    std::string text = capture.text();
    // An empty message means nothing may be printed. Otherwise only the end is compared, so a
    // prefix such as a time stamp is allowed.
    if (*c.message == '\0') {
      EXPECT_EQ(text, "");
    } else {
      ASSERT_GE(text.size(), std::strlen(c.message)) << text;
      EXPECT_EQ(text.substr(text.size() - std::strlen(c.message)), c.message);
    }
    // Back to the fixture's record.
    si.instrBdType = SB_BOARD_CAN;
    si.sysType = 23;
    si.rampMux = 0;
    si.triplePztNode = 1;
    si.largeApPztNode = 1;
    si.turret = 1;
    si.zoomChanger = 2;
    can_state *state = quem::can::state(&si);
    state->ringSpotPresent = true;
    state->zoomDdPresent = true;
    state->focusNdwPresent = true;
    if (si.pifocInfo) si.pifocInfo->type = 0;
  }
}

}  // namespace
