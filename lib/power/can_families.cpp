// The node steps of the CAN system families: TX (ramp node, LED, optional
// dual brush motor, digital scanner), TX-P (ramp and triple-PZT nodes) and
// HLX (PZT, large aperture, wands, diffuser disks, focus and ND wheel,
// auxiliary motor).
#include "can/bridge.h"
#include "can/decoder_state.h"
#include "can/state.h"
#include "core/boundary.h"
#include "platform/events.h"
#include "power/can_power.h"
#include "power/power_common.h"
#include "quem/can.h"
#include "quem/errors.h"
#include "quem/lightlevel.h"
#include "quem/poweron.h"

namespace qpw = quem::power;
namespace qc = quem::can;

namespace {

const char *yes_no(bool v) { return v ? "Yes" : "No"; }

int enumerate(can_node_states &nodes, const char *name) {
  const canErr err = qc::bridge_api().EnumerateNodes(&nodes);
  if (err != 1) {
    u_print_timed("%s: CAN_EnumerateNodes canErr = %d\n", name, static_cast<int>(err));
    return can_err_to_error(err);
  }
  return 0;
}

int missing(const char *text) {
  u_print_timed("%s", text);
  return ERR_CAN_NODE_MISSING;
}

// The LED node (step 5) and, when expected, the brush motor (step 6).
int led_and_brush_motor(sysInfo &rec, const char *name) {
  // info is the record's own canInfo and is dereferenced unchecked; both callers reject a null or
  // foreign canInfo before reaching this step.
  can_bridge_info &info = *rec.canInfo;
  uint32_t product = 0;
  // get_operational_node fills product with the node's reported product ID, and only the three LED
  // products are accepted.
  if (!get_operational_node(&rec, CAN_NODE_ID_LED, "CAN_NODE_ID_LED", &product))
    return ERR_CAN_LED_ERROR;
  if (product != CAN_PRODUCT_LED_A && product != CAN_PRODUCT_LED_B && product != CAN_PRODUCT_LED_C) {
    u_print_timed("%s: Invalid productID = %u for CAN_NODE_ID_LED\n", name, product);
    return ERR_CAN_INVALID_PRODUCTID;
  }
  // The ID is stored only after it passes the check, so a rejected LED leaves ledProductId
  // unchanged.
  info.ledProductId = product;
  // Without a dual brush motor configured, step 6 is skipped and brushMotorProductId keeps
  // whatever value it had, which can_txa_txb_on later compares against the coded product.
  if (rec.useDualBrushMotor == 0) return 0;
  if (!get_operational_node(&rec, CAN_NODE_ID_BRUSHMOTOR, "CAN_NODE_ID_BRUSHMOTOR", &product)) {
    // Clearing the shared flag makes a later dual_brush_check report the node as missing.
    qc::state(&rec)->brushMotorPresent = false;
    return ERR_CAN_BRMOTOR_ERROR;
  }
  if (product != CAN_PRODUCT_BRUSHMOTOR && product != CAN_PRODUCT_BRUSHMOTOR_CODED) {
    u_print_timed("%s: Invalid productID = %u for CAN_NODE_ID_BRUSHMOTOR\n", name, product);
    return ERR_CAN_INVALID_PRODUCTID;
  }
  info.brushMotorProductId = product;
  return 0;
}

// Step 8: LED off, the channel's PWM frequency and set-up, the default range.
int led_defaults(sysInfo &rec) {
  // Any nonzero llcChannel selects llc[1], so channel 2 and channel 1 both use the second entry.
  // The four writes are chained: the first nonzero code stops the rest and is returned, so the
  // frequency is never set while the LED-off write has failed.
  const llc_channel &ch = rec.llc[qc::state(&rec)->llcChannel.load() != 0 ? 1 : 0];
  int rc = can_write_llc(&rec, 0, 0);
  if (rc == 0) rc = can_write_llc_pwmfreq(&rec, static_cast<uint32_t>(ch.freq));
  if (rc == 0) rc = can_write_led_setup(&rec, ch.config);
  if (rc == 0) rc = can_set_llc_range(&rec, -1);
  return rc;
}

int dual_brush_check(sysInfo &rec) {
  // Fails only when the configuration asks for the dual brush motor and the shared flag says it is
  // absent; the flag comes from can_init_tx_node_availability or led_and_brush_motor, so this must
  // run after one of them.
  if (rec.useDualBrushMotor != 0 && !qc::state(&rec)->brushMotorPresent)
    return missing("Missing the CAN Dual Brush Motor node\n");
  return 0;
}

// Clears the shared decoder's zoom tracking so the next zoom report starts from no known position
// and an idle move state; both TX paths do this between the LED step and the LED defaults.
void reset_zoom_tracking() {
  qc::decoder_state().last_zoom = qc::kNoPosition;
  qc::decoder_state().zoom_move = qc::kZoomIdle;
}

int digital_scanner(sysInfo &rec) {
  // A record without pifocInfo counts as type 0, and any type other than 1 or 2 skips verification
  // and succeeds.
  const int type = rec.pifocInfo != nullptr ? rec.pifocInfo->type : 0;
  bool ok = true;
  if (type == 2) {
    float amplitude = 0.0f;
    // For type 2 a failed ramp-select write or amplitude read is folded into a zero amplitude, so
    // either failure ends as ERR_CAN_DIGITAL_SCANNER_MISSING rather than its own code.
    if (can_write_pi_ramp_select(&rec, 1) != 0 || can_read_pi_ramp_amplitude(&rec, &amplitude) != 0)
      amplitude = 0.0f;
    ok = amplitude != 0.0f;
  } else if (type == 1) {
    uint16_t tables = 0;
    const int rc = can_pi_load_ddl_tables(&rec, &tables);
    if (rc == 0) u_print("Loaded %d PI 751 digital scanner DDL tables\n", static_cast<int>(tables));
    // For type 1 the load must succeed and report at least one table; a successful load of zero
    // tables still fails.
    ok = rc == 0 && tables != 0;
  }
  if (ok) return 0;
  u_print("Scanner verification failed. Verify connections and configuration.\n");
  return ERR_CAN_DIGITAL_SCANNER_MISSING;
}

// A node the HLX path needs: false clears its present flag.
bool bring_up(sysInfo &rec, uint8_t node, const char *name) {
  // The product ID is read and discarded; only whether the node became operational is returned.
  uint32_t product = 0;
  return get_operational_node(&rec, node, name, &product);
}

int hlx_steps(sysInfo &rec) {
  can_state &cs = *qc::state(&rec);
  inst_state &st = qpw::state_of(rec);
  // All presence flags are cleared before enumeration, so if enumeration fails every listed node
  // is left marked absent.
  rec.triplePztNode = 0;
  rec.largeApPztNode = 0;
  cs.wandPresent = false;
  cs.wand2Present = false;
  cs.zoomDdPresent = false;
  cs.ringSpotPresent = false;
  cs.focusNdwPresent = false;
  can_node_states nodes{};
  if (int rc = enumerate(nodes, "can_hlx_on")) return rc;
  // Indexes the enumerated state by node ID; any nonzero state counts as present.
  auto present = [&](int id) { return nodes.state[id] != 0; };
  rec.triplePztNode = present(CAN_NODE_ID_TRIPLEPZT);
  rec.largeApPztNode = present(CAN_NODE_ID_LARGEAP);
  cs.wandPresent = present(CAN_NODE_ID_WAND);
  cs.wand2Present = present(CAN_NODE_ID_WAND2);
  cs.zoomDdPresent = present(CAN_NODE_ID_DD_ZOOM);
  cs.ringSpotPresent = present(CAN_NODE_ID_DD_RS);
  cs.focusNdwPresent = present(CAN_NODE_ID_FOCUS_NDW);
  cs.auxMotorPresent = present(CAN_NODE_ID_AUX_MOTOR);
  u_print("Instrument CAN node status:\n");
  u_print("  Triple PZT          : %s\n", yes_no(rec.triplePztNode));
  u_print("  Large Aperture      : %s\n", yes_no(rec.largeApPztNode));
  u_print("  Primary Wand        : %s\n", yes_no(cs.wandPresent));
  u_print("  Secondary Wand      : %s\n", yes_no(cs.wand2Present));
  u_print("  Zoom & Diffuser Disk: %s\n", yes_no(cs.zoomDdPresent));
  u_print("  RoF & Diffuser Disk : %s\n", yes_no(cs.ringSpotPresent));
  u_print("  Focus & ND Wheel    : %s\n", yes_no(cs.focusNdwPresent));
  u_print("  Auxiliary Motor     : %s\n", yes_no(cs.auxMotorPresent));

  // Every required node is checked before any node is brought up, so a missing one aborts with
  // ERR_CAN_NODE_MISSING before any node write. System type 26 always requires the auxiliary
  // motor.
  if (rec.usePzt != 0 && rec.triplePztNode == 0) return missing("Missing the CAN Triple PZT node\n");
  if (rec.useLaps != 0 && rec.largeApPztNode == 0)
    return missing("Missing the CAN Large Aperture node\n");
  if (rec.useZoom != 0 && !cs.zoomDdPresent)
    return missing("Missing the CAN Zoom & Diffuser Disk node\n");
  if (rec.ringSpot != 0 && !cs.ringSpotPresent)
    return missing("Missing the CAN Ring/Spot & Diffuser Disk node\n");
  if (rec.useFocusNdw != 0 && !cs.focusNdwPresent)
    return missing("Missing the CAN Focus & ND Wheel node\n");
  if (rec.sysType == 26 && !cs.auxMotorPresent)
    return missing("Missing the CAN Auxiliary Motor node\n");

  // A node that is present but fails to become operational has its flag cleared and returns its
  // own error; can_hlx_on reads the zoom and ring-spot flags afterwards to decide whether to
  // disable the diffuser disks.
  if (rec.triplePztNode != 0) {
    if (!bring_up(rec, CAN_NODE_ID_TRIPLEPZT, "CAN_NODE_ID_TRIPLEPZT")) {
      rec.triplePztNode = 0;
      return ERR_CAN_TRIPLEPZT_ERROR;
    }
    st.pztRampMarker = -1;
  }
  if (rec.largeApPztNode != 0) {
    if (!bring_up(rec, CAN_NODE_ID_LARGEAP, "CAN_NODE_ID_LARGEAP")) {
      rec.largeApPztNode = 0;
      return ERR_CAN_LARGEAP_ERROR;
    }
    st.largeApInUse = true;
  }
  // The wands are optional: a failed bring-up only clears the flag and the power-on goes on.
  if (cs.wandPresent && !bring_up(rec, CAN_NODE_ID_WAND, "CAN_NODE_ID_WAND")) cs.wandPresent = false;
  if (cs.wand2Present && !bring_up(rec, CAN_NODE_ID_WAND2, "CAN_NODE_ID_WAND2"))
    cs.wand2Present = false;

  int rc = 0;
  uint8_t byte = 0;
  if (cs.zoomDdPresent) {
    if (!bring_up(rec, CAN_NODE_ID_DD_ZOOM, "CAN_NODE_ID_DD_ZOOM")) {
      cs.zoomDdPresent = false;
      return ERR_CAN_DD_ZOOM_ERROR;
    }
    // Bit 0 of the control byte is written only when it is clear, e.g. 0x04 is written back as
    // 0x05 while 0x05 causes no write. The keypress mode is saved in canInfo, then written back
    // with bit 1 set.
    if ((rc = can_read_zoom_dd_control(&rec, &byte)) != 0) return rc;
    if ((byte & 1) == 0 && (rc = can_write_zoom_dd_control(&rec, byte | 1)) != 0) return rc;
    if ((rc = can_read_zoom_keypress_mode(&rec, &rec.canInfo->zoomKeyMode)) != 0) return rc;
    if ((rc = can_write_zoom_keypress_mode(&rec, rec.canInfo->zoomKeyMode | 2)) != 0) return rc;
  }
  if (cs.ringSpotPresent) {
    if (!bring_up(rec, CAN_NODE_ID_DD_RS, "CAN_NODE_ID_DD_RS")) {
      cs.ringSpotPresent = false;
      return ERR_CAN_DD_RS_ERROR;
    }
    // Forcing ringSpot on once the node is up is what lets the ring-spot mode write further down
    // run.
    rec.ringSpot = 1;
    if ((rc = can_read_rs_dd_control(&rec, &byte)) != 0) return rc;
    if ((byte & 1) == 0 && (rc = can_write_rs_dd_control(&rec, byte | 1)) != 0) return rc;
    if ((rc = can_set_rs_position(&rec, 0, 1)) != 0) return rc;
    if ((rc = can_read_rs_keypress_mode(&rec, &rec.canInfo->ringSpotKeyMode)) != 0) return rc;
    if ((rc = can_write_rs_keypress_mode(&rec, rec.canInfo->ringSpotKeyMode | 2)) != 0) return rc;
  }
  // Keyed on the configuration flag, not on presence; the required-node check has already failed
  // the power-on if the node was absent.
  if (rec.useFocusNdw != 0) {
    if (!bring_up(rec, CAN_NODE_ID_FOCUS_NDW, "CAN_NODE_ID_FOCUS_NDW")) return ERR_CAN_FOCUS_NDW_ERROR;
    // The named event is created only once and kept across power-ons; can_inst_off resets it, so
    // the next power-on creates it again.
    if (!st.ndwStopped) {
      st.ndwStopped = quem::platform::create_named_event("CAN_NDWHEEL_STOPPED",
                                                         quem::platform::Event::Reset::manual, true);
      if (!st.ndwStopped) {
        u_print_timed("%s: Error creating event to signal ND wheel is stopped\n", "can_hlx_on");
        return ERR_INTERNAL_TQ;
      }
    }
    if ((rc = can_home_ndw(&rec, 1, 10000)) != 0) {
      u_print_timed("%s: Error homing the ND wheel\n", "can_hlx_on");
      return rc;
    }
    if ((rc = ac_llc_mode(&rec, 1)) != 0) return rc;
    if ((rc = can_read_focus_keypress_mode(&rec, &rec.canInfo->focusKeyMode)) != 0) return rc;
    if ((rc = can_write_focus_keypress_mode(&rec, rec.canInfo->focusKeyMode | 1)) != 0) return rc;
  }
  // The zoom mode and target velocity are written only after the focus and ND-wheel step has
  // finished.
  if (cs.zoomDdPresent) {
    if ((rc = can_write_zoom_dd_mode(&rec, 0)) != 0) return rc;
    if ((rc = can_write_zoom_dd_targetVel(&rec, can_zoom_dd_velocity(&rec))) != 0) return rc;
  }
  if (rec.ringSpot != 0 && cs.ringSpotPresent && (rc = can_write_rs_dd_mode(&rec, 1)) != 0) return rc;
  if (cs.auxMotorPresent) {
    if (!bring_up(rec, CAN_NODE_ID_AUX_MOTOR, "CAN_NODE_ID_AUX_MOTOR")) {
      cs.auxMotorPresent = false;
      return ERR_CAN_AUX_MOTOR_ERROR;
    }
    if (rec.sysType == 26 && (rc = can_set_av_mode(&rec, 0)) != 0) return rc;
  }
  // System type 26 takes precedence: type 26 writes 4 even with camera type 29, camera 29 alone
  // writes 1, anything else writes nothing and skips the 100 ms pause.
  const int out = rec.sysType == 26 ? 4 : rec.cameraType == 29 ? 1 : 0;
  if (out != 0) {
    if ((rc = can_bridge_write_digitalout(&rec, static_cast<uint8_t>(out))) != 0) return rc;
    qpw::can_pause(100);
  }
  // Backlash is set only for an encoded zoom with a nonzero config; a null encZoom skips it.
  if (rec.encZoom != nullptr && rec.encZoom->config != 0 && (rc = hlx_enc_zoom_set_backlash(&rec)) != 0)
    return rc;
  return 0;
}

}  // namespace

int can_init_tx_node_availability(sysInfo *rec) try {
  // Only the record is checked here; enumeration uses the bridge directly.
  if (rec == nullptr) return ERR_INVALID_PARAM;
  can_node_states nodes{};
  if (int rc = enumerate(nodes, "can_init_tx_node_availability")) return rc;
  can_state &cs = *qc::state(rec);
  // These two results are stored on the record and in the shared CAN state; the ramp and LED
  // entries are only printed. An unused node is still reported, with ", Ignore" appended.
  cs.brushMotorPresent = nodes.state[CAN_NODE_ID_BRUSHMOTOR] != 0;
  rec->triplePztNode = nodes.state[CAN_NODE_ID_TRIPLEPZT] != 0;
  u_print("Instrument CAN node status:\n");
  u_print("  Ramper           : %s  \n", yes_no(nodes.state[CAN_NODE_ID_RAMP] != 0));
  u_print("  LED              : %s  \n", yes_no(nodes.state[CAN_NODE_ID_LED] != 0));
  u_print("  Dual Brush Motor : %s%s\n", yes_no(cs.brushMotorPresent),
          rec->useDualBrushMotor != 0 ? "" : ", Ignore");
  u_print("  Triple PZT       : %s%s\n", yes_no(rec->triplePztNode != 0),
          rec->usePzt != 0 ? "" : ", Ignore");
  return 0;
}
QUEM_CATCH(ERR_NO_MEM)

int can_txa_txb_on(sysInfo *rec, can_bridge_info *info) try {
  // info must be the record's own canInfo, since the steps below reach the bridge info through
  // rec->canInfo rather than through info.
  if (rec == nullptr || info == nullptr || rec->canInfo != info) return ERR_INVALID_PARAM;
  static const char *const kName = "can_txa_txb_on";
  // The order matters: availability fills brushMotorPresent before dual_brush_check reads it, and
  // the ramp node must be operational before the digital scanner is verified.
  int rc = can_init_tx_node_availability(rec);
  if (rc == 0) rc = dual_brush_check(*rec);
  if (rc != 0) return rc;
  uint32_t product = 0;
  if (!get_operational_node(rec, CAN_NODE_ID_RAMP, "CAN_NODE_ID_RAMP", &product))
    return ERR_CAN_RAMP_ERROR;
  if ((rc = digital_scanner(*rec)) != 0) return rc;
  if ((rc = led_and_brush_motor(*rec, kName)) != 0) return rc;
  reset_zoom_tracking();
  if ((rc = led_defaults(*rec)) != 0) return rc;
  // Only the coded brush motor triggers a zoom read; the position is discarded and the read's
  // result becomes the return value.
  if (info->brushMotorProductId == CAN_PRODUCT_BRUSHMOTOR_CODED) {
    int position = 0;
    rc = can_read_zoom(rec, &position);
  }
  return rc;
}
QUEM_CATCH(ERR_NO_MEM)

int can_txap_or_txbp_on(sysInfo *rec, can_bridge_info *info) try {
  if (rec == nullptr || info == nullptr || rec->canInfo != info) return ERR_INVALID_PARAM;
  int rc = can_init_tx_node_availability(rec);
  if (rc != 0) return rc;
  // The PZT requirement is checked here rather than by availability, which only prints the Triple
  // PZT line.
  if (rec->usePzt != 0 && rec->triplePztNode == 0) return missing("Missing the CAN Triple PZT node\n");
  if ((rc = dual_brush_check(*rec)) != 0) return rc;
  uint32_t product = 0;
  // Both the ramp node and the Triple PZT node must become operational, and a failure of either
  // gives ERR_CAN_RAMP_ERROR.
  if (!get_operational_node(rec, CAN_NODE_ID_RAMP, "CAN_NODE_ID_RAMP", &product) ||
      !get_operational_node(rec, CAN_NODE_ID_TRIPLEPZT, "CAN_NODE_ID_TRIPLEPZT", &product))
    return ERR_CAN_RAMP_ERROR;
  // The flag is set unconditionally once the node is operational, even when usePzt is off and
  // enumeration had reported it absent.
  rec->triplePztNode = 1;
  if ((rc = led_and_brush_motor(*rec, "can_txap_or_txbp_on")) != 0) return rc;
  reset_zoom_tracking();
  return led_defaults(*rec);
}
QUEM_CATCH(ERR_NO_MEM)

int can_hlx_on(sysInfo *rec, can_bridge_info *info) try {
  if (rec == nullptr || info == nullptr || rec->canInfo != info) return ERR_INVALID_PARAM;
  const int rc = hlx_steps(*rec);
  // After a failure any diffuser disk node still marked present is disabled; that call's result is
  // ignored and the original error is returned.
  if (rc != 0) {
    can_state &cs = *qc::state(rec);
    if (cs.zoomDdPresent || cs.ringSpotPresent) can_enable_diffuser_disks(rec, 0);
  }
  return rc;
}
QUEM_CATCH(ERR_NO_MEM)
