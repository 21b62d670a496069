// Ramp back ends: how the ramp registry loads, starts and watches ramps on
// each kind of hardware. One table entry per kind (the serial instrument
// boards, the Dorn board, the CAN ramp services); each entry is a set of
// operations. The serial-board entry is built in here on the board commands;
// the Dorn entry is built here too, on the Dorn hardware layer, and the Dorn
// power-on registers it (register_backend); the CAN module sits in a later
// layer and registers its own entry at its start-up, as the device event
// manager's poll hooks are registered. Until then every operation of an entry answers
// ERR_NOT_IMPLEMENTED.
#pragma once

#include <cstdint>

#include "quem/sysinfo.h"

namespace quem::ramp {

enum class BackendKind { serial_board = 0, dorn = 1, can = 2 };
inline constexpr int kBackendKinds = 3;

// The ramp values a back end sends: the header values the boards take, the
// rates a CAN slot takes (trigger frame and sample rate) and the samples
// (none for a CAN external profile ramp). Plain values so that
// the back ends do not depend on the registry's own header record.
struct RampLoad {
  int rampId = 0;          // the low byte is sent
  int polar = 0;
  int nPoints = 0;         // samples in `samples`
  int offset = 0;
  int trigStartAddr = 0;
  int trigEndAddr = 0;
  int updateRate = 0;
  int gain = 0;            // PMI gain (the Dorn board loads it with the ramp)
  double cameraRate = 0;   // Hz: the CAN trigger frame number is counted in camera frames
  double sampleClkFreq = 0;  // kHz: the CAN slot's sample rate (and the trigger's time base)
  const std::uint16_t *samples = nullptr;
};

// Every operation returns 0 or an error code.
struct Backend {
  // Puts a ramp into instrument slot `slot`: header, samples, completion.
  int (*load)(sysInfo *rec, int slot, const RampLoad &ramp) = nullptr;
  // Starts the ramp of a slot.
  int (*start)(sysInfo *rec, int slot) = nullptr;
  // *done = 1 when no ramp is running (the ramp-complete state), else 0.
  int (*done)(sysInfo *rec, int *done) = nullptr;
  // Frees a slot.
  int (*remove)(sysInfo *rec, int slot) = nullptr;
  // Called once when a wait for the ramp's end has timed out.
  int (*wait_timed_out)(sysInfo *rec) = nullptr;
  // *count = the ramp slots of the instrument (the scanner's count on CAN).
  int (*slot_count)(sysInfo *rec, int *count) = nullptr;
  // ids[s] = the low rampID byte the instrument holds in slot s (255: free)
  // for s < *count (at most 256). Serial boards: the ramp-status request.
  int (*loaded_ids)(sysInfo *rec, std::uint8_t *ids, int *count) = nullptr;
  // Gives the ramp of a loaded slot a new timer reload value. A board that
  // cannot (older board software, a board without the command) answers
  // ERR_NOT_IMPLEMENTED and the registry unloads the ramp instead.
  int (*set_update_rate)(sysInfo *rec, int slot, int updateRate) = nullptr;
  // Sends the channel gains of the running ramp (n of them, 1 to 3).
  int (*set_gains)(sysInfo *rec, const int *gains, int n) = nullptr;
  // CAN only: *keeps = 1 when the external scanner keeps its own ramps
  // (the registry then leaves the slot marks alone at power-on).
  int (*keeps_own_ramps)(sysInfo *rec, int *keeps) = nullptr;
  // CAN only: the external scanner's amplitude (um) and velocity of a profile.
  int (*profile_motion)(sysInfo *rec, int profile, double *amplitude, double *velocity) = nullptr;
};

// Installs (or replaces) the entry of a kind. Operations left null answer
// ERR_NOT_IMPLEMENTED. Returns ERR_INVALID_PARAM for a kind outside the table.
int register_backend(BackendKind kind, const Backend &ops);
// The entry of a kind, every operation callable (null ones filled in).
Backend backend(BackendKind kind);
// Puts the table back as it starts: the serial-board entry and nothing else.
void reset_backends();

// The kind that serves a record's instrBdType: XRHX, HLX, ARV and FTP are
// serial boards, 5 the Dorn board, 8 CAN. Others: ERR_WRONG_INSTR_BOARD.
int backend_kind(const sysInfo *rec, BackendKind *kind);

// The serial-board entry (built on the uz_ramp_* commands).
Backend serial_board_backend();
// The Dorn entry (built on the Dorn hardware layer, instr/dorn_hw.h): load
// (PMI gain, update rate, samples), start and the done flag; 4 slots. The
// Dorn power-on registers it.
Backend dorn_backend();

// Samples one ramp-data command of a download carries at most.
inline constexpr int kDownloadPiece = 512;

}  // namespace quem::ramp
