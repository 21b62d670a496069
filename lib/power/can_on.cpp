// CAN instrument power-on (board 8): the bridge connected, configured and
// free of errors, the system family's nodes brought up, then the ramps, the
// wave monitor or the bad-pixel table, the scanner, the turret and zoom
// changer, the device event manager, the configuration word and sleep mode.
#include "can/bridge.h"
#include "can/llc.h"
#include "can/events.h"
#include "can/ramp_backend.h"
#include "can/state.h"
#include "core/boundary.h"
#include "platform/clock.h"
#include "power/can_power.h"
#include "power/power_common.h"
#include "quem/acq.h"
#include "quem/badpixel.h"
#include "quem/can.h"
#include "quem/canevents.h"
#include "quem/errors.h"
#include "quem/lightlevel.h"
#include "quem/poweron.h"
#include "quem/ramp.h"
#include "quem/wavemon.h"
#include "ramp/registry.h"

namespace qpw = quem::power;
namespace qc = quem::can;

namespace {

constexpr const char *kName = "can_inst_on";

bool one_of(int v, std::initializer_list<int> set) {
  for (int x : set)
    if (x == v) return true;
  return false;
}

// Packs the four address bytes with ipAddress[0] lowest, e.g. bytes {1,2,3,4} give 0x04030201.
uint32_t ip_word(const can_bridge_info &info) {
  const uint8_t *ip = info.ipAddress;
  return static_cast<uint32_t>(ip[0]) | static_cast<uint32_t>(ip[1]) << 8 |
         static_cast<uint32_t>(ip[2]) << 16 | static_cast<uint32_t>(ip[3]) << 24;
}

// A connect failure maps to ERR_CAN_FINDING_BRIDGE, distinct from the ERR_CAN_BRIDGE_ERROR of the
// other bridge calls.
int connect(const can_bridge_info &info) {
  const canErr err = qc::bridge_api().Connect(ip_word(info));
  if (err != 1) {
    u_print_timed("%s: CAN_Connect canErr = %d\n", kName, static_cast<int>(err));
    return ERR_CAN_FINDING_BRIDGE;
  }
  return 0;
}

// A bridge call of the power-on: its failure is printed and gives ERR_CAN_BRIDGE_ERROR.
int bridge_step(canErr err, const char *call) {
  if (err == 1) return 0;
  u_print_timed("%s: %s canErr = %d\n", kName, call, static_cast<int>(err));
  return ERR_CAN_BRIDGE_ERROR;
}

// Steps 5 to 8: connected, firmware read, node ID 127 at 1000 kbit/s, and
// the bridge reset until it reports no error (ten tries).
int bring_up_bridge(can_bridge_info &info) {
  const auto &api = qc::bridge_api();
  if (int rc = connect(info)) return rc;
  if (int rc = bridge_step(api.GetFirmwareVersion(&info.fwMajor, &info.fwMinor),
                           "CAN_GetFirmwareVersion"))
    return rc;
  u_print("Bridge firmware version: major = %hu, minor = %hu\n",
          static_cast<unsigned short>(info.fwMajor), static_cast<unsigned short>(info.fwMinor));
  uint32_t ms = 0, ls = 0;
  // The product version call's result is ignored; only the high and low 16 bits of the first word
  // are printed.
  api.GetProductVersion(&ms, &ls);
  u_print("DLL version: major = %d, minor = %d\n", static_cast<int>(ms >> 16),
          static_cast<int>(ms & 0xFFFF));
  uint8_t node = 0;
  uint32_t rate = 0;
  if (int rc = bridge_step(api.GetBridgeConfiguration(&node, &rate), "CAN_GetBridgeConfiguration"))
    return rc;
  // A new configuration needs a 2000 ms pause and a fresh connection before the bridge is used
  // again.
  if (node != 127 || rate != 1000) {
    if (int rc = bridge_step(api.SetBridgeConfiguration(127, 1000), "CAN_SetBridgeConfiguration"))
      return rc;
    qpw::can_pause(2000);
    if (int rc = connect(info)) return rc;
  }
  uint32_t last = 0;
  // Each round reads the last error and returns at once on 0; otherwise the bridge is reset, left
  // 2000 ms and reconnected. Ten nonzero reads in a row give ERR_CAN_BRIDGE_ERROR, and the last
  // value read is printed.
  for (int round = 0; round < 10; ++round) {
    if (int rc = bridge_step(api.GetLastBridgeError(&last), "CAN_GetLastBridgeError")) return rc;
    if (last == 0) return 0;
    if (int rc = qpw::can_reset_bridge()) return rc;
    qpw::can_pause(2000);
    if (int rc = connect(info)) return rc;
  }
  u_print_timed("%s: Unable to reset bridge with no errors after 10 tries: ", kName);
  u_print("CAN_GetLastBridgeError = %d\n", static_cast<int>(last));
  return ERR_CAN_BRIDGE_ERROR;
}

int family_on(sysInfo &rec) {
  inst_state &st = qpw::state_of(rec);
  // Every HLX type is handled here with its power-on state reset, so the family switch below only
  // sees TX, TX-P or unknown types. Types 32 and 33 also clear usePzt and useLaps, so hlx_steps
  // never requires the PZT or large-aperture nodes for them.
  switch (rec.sysType) {
    case 23: case 25: case 26: case 30:
      st.largeApInUse = false;
      st.pztRampMarker = -1;
      return can_hlx_on(&rec, rec.canInfo);
    case 32: case 33:
      st.largeApInUse = false;
      rec.usePzt = 0;
      rec.useLaps = 0;
      st.pztRampMarker = -1;
      return can_hlx_on(&rec, rec.canInfo);
    default: break;
  }
  switch (qpw::can_family(rec.sysType)) {
    case qpw::CanFamily::tx: return can_txa_txb_on(&rec, rec.canInfo);
    case qpw::CanFamily::txp: return can_txap_or_txbp_on(&rec, rec.canInfo);
    default: return ERR_WRONG_SYSTEM_TYPE;
  }
}

// Step 11: the wave monitor of systems 30, 32 and 33, else the bad-pixel table.
int monitor_or_pixels(sysInfo &rec) {
  // Any handle still open is closed before the port is opened again. The laser is switched on only
  // when bit 15 of the first status word is clear.
  if (!one_of(rec.sysType, {30, 32, 33})) return gen_cam_ped_filename(&rec);
  quem_handle *wm = wm_handle(&rec);
  if (wm == nullptr) return ERR_NO_MEM;
  if (*wm != INVALID_HANDLE_VALUE) wm_comm_close(wm);
  int rc = wm_comm_open_fd(wm, rec.wmComm);
  if (rc == 0) rc = wm_flush_inp(wm);
  wm_status status{};
  if (rc == 0) rc = wm_read_status(wm, &status);
  if (rc == 0 && (status.word[0] & 0x8000U) == 0) rc = wm_set_laser_with_wait(wm, 1);
  // Types 32 and 33 stop after the system gain and never generate the bad-pixel file name; only
  // type 30 runs the full sequence.
  if (rec.sysType != 30) {
    if (rc == 0) rc = wm_set_sys_gain(wm, rec.wmSysGain);
    return rc;
  }
  if (rc == 0) rc = wm_set_monitor_opd(wm, rec.wmMonOpd);
  if (rc == 0) rc = wm_startup(&rec);
  if (rc == 0) rc = wm_log_calibration(&rec);
  if (rc == 0) rc = wm_init_ramp_info(&rec);
  if (rc == 0) rc = gen_cam_ped_filename(&rec);
  return rc;
}

// Step 14: the supplies and the PZT nodes' faults.
int check_pzt_nodes(sysInfo &rec) {
  // rampMux is set before each bridge check so pzt_node_faults reads the matching node; it is left
  // at 1 whenever a large-aperture node is present.
  if (rec.triplePztNode != 0) {
    rec.rampMux = 0;
    if (int rc = can_check_bridge_status(&rec, 0)) return rc;
  }
  if (rec.largeApPztNode != 0) {
    rec.rampMux = 1;
    if (int rc = can_check_bridge_status(&rec, 0)) return rc;
  }
  return 0;
}

// Step 15: brush-motor configuration, turret and zoom changer, light 25 %.
int turret_and_zoom(sysInfo &rec) {
  const int sys = rec.sysType;
  int rc = 0;
  // Types 11 and 13 always read the brush-motor configuration; the other TX and TX-P types read it
  // only with a dual brush motor.
  if (sys == 11 || sys == 13 ||
      (one_of(sys, {22, 28, 29, 31, 34, 35}) && rec.useDualBrushMotor != 0)) {
    if ((rc = can_get_brmtr_config(&rec)) != 0) return rc;
  }
  if (rec.turret != 0) {
    u_print(rec.turret == 2 ? "Encoded objective turret\n" : "Motorized objective turret\n");
    uint8_t status = 0, position = 0;
    if ((rc = can_read_turret_status(&rec, &status)) != 0) return rc;
    // The position is read only when bit 7 of the status is set; otherwise it stays 0, which is
    // stored and printed as UNKNOWN.
    if ((status & 0x80) != 0 && (rc = can_read_turret(&rec, &position)) != 0) return rc;
    qpw::state_of(rec).turretPosition = position;
    u_print("Num objective turret positions = %d\n", static_cast<int>(rec.turretPositions));
    if (position != 0)
      u_print("Current objective turret position = %d\n", static_cast<int>(position));
    else
      u_print("Current objective turret position = UNKNOWN\n");
  } else {
    u_print("Num objective turret positions = %d\n", static_cast<int>(rec.turretPositions));
  }
  if (rec.zoomChanger != 0) {
    u_print(rec.zoomChanger == 1 ? "Encoded zoom changer\n" : "Motorized zoom changer\n");
    // Only types 22 and 31 read the zoom positions; the count printed for other types is whatever
    // the shared state already holds.
    if ((sys == 22 || sys == 31) && (rc = can_read_all_zoom(&rec)) != 0) return rc;
    u_print("Num zoom changer positions = %d\n", qc::state(&rec)->zoomPositionCount.load());
  }
  if ((rc = ac_llc_set_percent(&rec, 25.0, 1)) != 0) return rc;
  // The level just set is also the one a later restore goes back to.
  llc_channel &ch = qc::current_channel(&rec);
  ch.work[1] = ch.level;
  return 0;
}

// The sync-generator frequency of the acquisition settings; 0 while the
// acquisition has no settings for the record (none are made here).
float sync_frequency(const sysInfo &rec) {
  // Casts dataRate to float.
  return rec.acqState != nullptr ? static_cast<float>(rec.acqState->dataRate) : 0.0f;
}

// Automatic gain, where it applies, is initialised and paused for the
// duration of the power-on; true when it was paused.
bool init_and_pause_gain(sysInfo &rec) {
  // Returns true only when both initialisation and pause succeed, so steps resumes gain only for a
  // pause that actually took effect.
  if (!qc::agc_applies(&rec)) return false;
  return can_agc_init() == 0 && can_agc_pause(&rec, 1) == 0;
}

// Step 17: the bridge's configuration word.
int configuration_word(sysInfo &rec) {
  // Bit 11 follows the scanner, set for any nonzero PIFOC type and cleared if it was set
  // otherwise; bits 8 and 13 are always set. For example 0x0800 without a digital scanner is
  // written as 0x2100, and can_inst_off clears bit 8 again.
  if (!can_bridge_has_config_word(&rec)) return 0;
  uint16_t config = 0;
  if (int rc = can_bridge_read_config(&rec, &config)) return rc;
  const bool digital = rec.pifocInfo != nullptr && rec.pifocInfo->type != 0;
  if (digital) {
    config |= 1U << 11;
    u_print("Enabling PI digital scanner triggering mode\n");
  } else if ((config & (1U << 11)) != 0) {
    config &= static_cast<uint16_t>(~(1U << 11));
    u_print("Disabling PI digital scanner triggering mode\n");
  }
  config |= (1U << 8) | (1U << 13);
  return can_bridge_write_config(&rec, config);
}

int steps(sysInfo &rec) {
  inst_state &st = qpw::state_of(rec);
  // A device left from an earlier session is removed before the new power-on adds its own.
  if (qc::event_device_handle() != INVALID_HANDLE_VALUE) qc::remove_event_device();
  st.agcPaused = init_and_pause_gain(rec);
  can_bridge_info &info = *rec.canInfo;
  // A first MAC byte of 255 is rejected before any bridge search.
  if (info.macAddress[0] == 255) return ERR_CAN_MACADDRESS_ERROR;
  int rc = find_bridge(&info);
  if (rc == 0) rc = bring_up_bridge(info);
  if (rc == 0) rc = family_on(rec);
  if (rc == 0) {
    // The registry reaches the ramp node through the CAN back end.
    qc::register_ramp_backend();
    // A missing ramp description is not an error, and the offset step below tolerates it the same
    // way.
    if ((rc = rr_get_ramp_info(&rec)) == ERR_NO_RAMP_INFO) rc = 0;
  }
  if (rc == 0) rc = monitor_or_pixels(rec);
  if (rc != 0) return rc;
  // Types 7 and 13 appear in both the PIFOC and PZT lists; PIFOC is tested first, so they get the
  // PIFOC kind.
  if (qpw::can_pifoc_system(rec.sysType)) {
    qpw::set_scanner_kind(rec, INST_SCANNER_PIFOC);
    if ((rc = can_set_pifoc_offset_from_ramps(&rec, 1)) != 0 && rc != ERR_NO_RAMP_INFO) return rc;
  } else {
    qpw::set_scanner_kind(rec, qpw::can_pzt_system(rec.sysType) ? INST_SCANNER_PZT
                                                                 : INST_SCANNER_NONE);
  }
  if ((rc = can_write_syncgen(&rec, sync_frequency(rec))) != 0) return rc;
  if ((rc = check_pzt_nodes(rec)) != 0) return rc;
  if ((rc = turret_and_zoom(rec)) != 0) return rc;
  if ((rc = qc::add_event_device(&rec)) != 0) return rc;
  // The event locks are made here and their creation checked before the
  // handlers are registered.
  if ((rc = CanCreateSyncObjects()) != 0) return rc;
  if ((rc = can_register_events(&rec, 1)) != 0) return rc;
  if ((rc = configuration_word(rec)) != 0) return rc;
  if (one_of(rec.sysType, {23, 25, 30, 32}) && rec.sleepTimeout != 0 &&
      (rc = can_sleep_mode_start(&rec)) != 0)
    return rc;
  // Gain is resumed only on success; a failure returns with agcPaused still set, which can_inst_on
  // then clears.
  if (st.agcPaused) {
    st.agcPaused = false;
    can_agc_pause(&rec, 0);
  }
  u_print_timed("Instrument ON\n");
  return 0;
}

}  // namespace

namespace quem::power {

void can_pause(int ms) {
  // Milliseconds are widened before scaling to nanoseconds; u_idle is an optional hook called only
  // when set.
  platform::clock().sleep(static_cast<platform::Nanos>(ms) * 1000000);
  if (u_idle != nullptr) u_idle();
}

int can_reset_bridge() {
  const canErr err = qc::bridge_api().ResetBridge();
  if (err != 1) {
    u_print("CAN_ResetBridge canErr %d\n", static_cast<int>(err));
    return ERR_HW_FAIL;
  }
  return 0;
}

CanFamily can_family(int sysType) {
  if (one_of(sysType, {11, 13, 22, 28, 31, 34})) return CanFamily::tx;
  if (one_of(sysType, {29, 35})) return CanFamily::txp;
  if (one_of(sysType, {23, 25, 26, 30, 32, 33})) return CanFamily::hlx;
  return CanFamily::none;
}

bool can_pifoc_system(int sysType) {
  return one_of(sysType, {5, 7, 11, 13, 16, 20, 22, 28, 31, 34});
}

bool can_pzt_system(int sysType) {
  return one_of(sysType, {4, 6, 7, 8, 12, 13, 14, 17, 18, 21, 23, 25, 26, 29, 35});
}

}  // namespace quem::power

int can_inst_on(sysInfo *rec) try {
  // A record without canInfo is rejected before any step, since the family steps dereference it
  // without checking.
  if (rec == nullptr) return ERR_INVALID_PARAM;
  if (rec->instrBdType != SB_BOARD_CAN) return ERR_WRONG_INSTR_BOARD;
  if (rec->canInfo == nullptr) return ERR_HW_FAIL;
  const int rc = steps(*rec);
  if (rc != 0) {
    // After any failure the pause flag is dropped and automatic gain is stopped instead of
    // resumed, and the error's name is printed.
    qpw::state_of(*rec).agcPaused = false;
    can_agc_stop(rec);  // the ND-wheel level read back is kept
    u_print_timed("%s: %s\n", kName, err_name(rc));
  }
  return rc;
}
QUEM_CATCH(ERR_NO_MEM)

int can_set_pifoc_offset_from_ramps(sysInfo *rec, int wait) try {
  if (rec == nullptr) return ERR_INVALID_PARAM;
  // Only PIFOC system types are accepted.
  if (!qpw::can_pifoc_system(rec->sysType)) return ERR_WRONG_SYSTEM_TYPE;
  const rr_registry *reg = quem::ramp::registry_of(rec);
  const quem::ramp::RegistryEntry *b = nullptr, *u = nullptr;
  if (reg != nullptr) {
    // Keeps the first entry of each polarity; a 'b' entry wins over a 'u' one, giving mode 1 with
    // its offset, otherwise mode 2 with the 'u' entry's offset.
    for (const auto &e : reg->entries) {
      if (b == nullptr && e.hdr.polar == 'b') b = &e;
      if (u == nullptr && e.hdr.polar == 'u') u = &e;
    }
  }
  if (b == nullptr && u == nullptr) return ERR_NO_RAMP_INFO;
  const int32_t offset = b != nullptr ? b->hdr.offset : u->hdr.offset;
  // pifocInfo is made to exist before the mode, the level and the offset are written.
  if (int rc = sb_ensurePifocInfo(rec)) return rc;
  rec->pifocInfo->mode = b != nullptr ? 1 : 2;
  rec->pifocInfo->level = offset;
  return can_write_pifoc_offset(rec, offset, wait);
}
QUEM_CATCH(ERR_NO_MEM)
