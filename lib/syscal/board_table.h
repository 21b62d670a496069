// What the calibration file knows about each kind of instrument board, in
// one table indexed by the board code (enum sb_instr_board): the statements
// a system on that board must give, the light-level ranges the reader
// derives when the file gives none, and how the custom camera bytes are laid
// out. The reader's final checks, its derived settings and the writer all
// read this table; the requirements that go by system type rather than by
// board stand in the same place (system_requirements).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "quem/sysinfo.h"
#include "syscal/keywords.h"

namespace quem::syscal {

// Light-level ranges of the two channels when the file gives none.
struct LlcDefaults {
  uint16_t lo1 = 0, hi1 = 0;  // channel 1
  bool second = false;        // channel 2 gets lo2..hi2 unless the file gave both ranges
  uint16_t lo2 = 0, hi2 = 0;
  bool forced = false;        // channel 1 gets its range even when the file gave one
};

// How "Camera Type Custom [flag]" and "Camera Config ..." fill customCamera.
struct CustomCamera {
  bool accepted = false;           // false: a custom camera is refused on this board
  int flag_byte = -1;              // byte the optional flag sets
  const char *flag_name = nullptr; // printed "Setting <name> to <n>" after the statement
  bool flag_written_for_custom_only = false;  // the writer's flag only for camera type 12
  std::array<int8_t, SB_CUSTOM_CAMERA_BYTES> preset{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};  // -1: kept
  int config_count = 0;            // values of "Camera Config" (0: statement refused)
  std::array<uint8_t, 8> config_byte{};  // byte of each value, in file order
  std::array<uint8_t, 8> config_high{};  // each value's upper bound (lower bound 0)
};

// One command of a board's serial command set: its name (for messages) and
// the length bytes L of the request frame and of the data reply (0: the board
// answers with an acknowledgement; a request length of 0: only the board
// sends this code).
struct BoardCommand {
  const char *name;
  uint8_t request;
  uint8_t reply;
};

// A serial command set, indexed by command code. Codes from `count` on (and
// the unused entries up to the table's end, which are zero) are named as
// entry 0, the set's invalid-command name.
struct CommandSet {
  const char *name;                        // "UZ1", "UZ2", "ARV", "FTP"
  std::span<const BoardCommand> commands;  // 64 entries (UZ1, UZ2) or 48 (ARV, FTP)
  int count;                               // codes 0..count-1 are defined

  // The entry of a code; out of range: entry 0.
  const BoardCommand &at(int code) const {
    return code > 0 && code < count ? commands[static_cast<std::size_t>(code)] : commands[0];
  }
};

// One board family. Operations of a family (power-on, power-off, ...) are to
// be added here as function pointers, so that a caller goes by
// board_family(rec.instrBdType) instead of switching on the code.
struct BoardFamily {
  int board;                 // its code; the name is sb_instrBdName(board)
  bool needs_instr_comm;     // the file must give InstrComm (or MacAddress)
  bool needs_mac_address;    // the file must give MacAddress (or InstrComm)
  bool needs_light;          // the file must give a Light statement with a wavelength
  bool needs_llc_target;     // the file must give LLC Target
  LlcDefaults llc;
  bool type21_llc;           // system type 21 takes its own channel-1 range on this board
  CustomCamera camera;
  double light_preset;       // metres a Light statement presets into slot 0 and clears the
                             // others; 0: none; kHeNeEverySlot: 0.6328 um in every slot
  bool ring_spot;            // RingSpot is taken on this board
  std::span<const int> ring_spot_sys_types;  // ... or only for these system types
  bool motorized_zoom = false;  // Zoom 2 (motorized) is possible
  // Operations of the family go here (see above).
  // The serial command set of the board's protocol; nullptr: the board does
  // not speak the serial board protocol.
  const CommandSet *commands = nullptr;
};

constexpr double kHeNeEverySlot = -1.0;

// The entry of a board code; codes outside the table give the entry of
// SB_BOARD_NONE.
const BoardFamily &board_family(int board);

// The light-level ranges the reader derives for the record (board, system
// type and camera type as they are).
LlcDefaults llc_defaults(const sysInfo &rec);

// A requirement of the final checks, in the order the reader checks them.
enum class Level {
  incomplete,  // message, ERR_SB_CALFILE_INCOMPLETE
  quiet,       // uncounted note; after a run of these, ERR_SB_CALFILE_INCOMPLETE when any failed
  warning,     // uncounted note only
  invalid,     // message, ERR_SB_CALFILE_INVALID
  written,     // not checked: the writer writes the statement for these systems all the same
};

// Checks of the final pass that are not "statement given".
enum class Special { none, system_type, bad_pixels_once, camera_type };

struct Requirement {
  Special special;   // none: met when `need` or `or_need` was given
  Keyword need;      // the statement that meets it
  Keyword or_need;   // another statement that meets it (KW_COUNT: none)
  Level level;
  const char *message;
  bool BoardFamily::*board;        // applies on the boards whose family sets this (or nullptr)
  std::span<const int> sys_types;  // applies to these system types as well
};

std::span<const Requirement> requirements();

// True when the record's board or system type asks for the statement
// (checked levels only; with `written`, the writer-only rows count too).
bool statement_required(Keyword kw, const sysInfo &rec, bool written = false);

// True when the requirement applies to the record.
bool applies(const Requirement &req, const sysInfo &rec);

}  // namespace quem::syscal
