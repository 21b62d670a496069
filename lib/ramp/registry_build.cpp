// Building the ramp registry at power-on (rr_get_ramp_info): configuration
// mode (the ramps the configuration file lists, derived "+" ramps and
// external profiles) or directory mode (every ramp file of the drive's
// serial number), the values of each entry, the summary, and the reconcile
// with the ramps a board still holds.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/boundary.h"
#include "core/numscan.h"
#include "quem/alloc.h"
#include "quem/dirs.h"
#include "quem/errors.h"
#include "ramp/registry_internal.h"

namespace quem::ramp {
namespace {

// Systems that cannot work without a PIFOC record.
bool needs_pifoc_record(int sysType) {
  // Checked by build before the old registry is freed, so a record of one of these types that has
  // no pifocInfo is refused with ERR_WRONG_SYSTEM_TYPE and keeps the registry it had.
  switch (sysType) {
    case 22: case 28: case 31: case 34:  // the TXA and TXB families
    case 5: case 7: case 11: case 13: case 20:
      return true;
    default:
      return false;
  }
}

bool file_exists(const std::string &path) {
  // Only an existing regular file counts. A missing path or a directory gives false, and build
  // then drops the config path and uses directory mode.
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A whole decimal number of the text, -1 when it is not one (or too large).
long long whole_number(std::string_view text) {
  // A leading digit is required, so a sign, a space or an empty text gives -1 before scanning. The
  // whole text must be used: "123" gives 123, while "12a" gives -1 because pos stops before the
  // end.
  if (text.empty() || text.front() < '0' || text.front() > '9') return -1;
  std::size_t pos = 0;
  std::int64_t v = 0;
  if (scan_strict_integer(text, pos, v) != NumberScan::ok || pos != text.size()) return -1;
  return v;
}

// The serial number a directory-mode file name ends with: "<x>.<c><digits>".
long long name_serial(const std::string &name) {
  // Names starting with '.' (including "." and "..") are skipped. The character right after the
  // last dot is not examined. For example, "ramp.p123" has its dot at 4, so the digits start at 6
  // and give 123; "ramp.p" gives -1 because dot + 2 reaches the size.
  if (name.empty() || name.front() == '.') return -1;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot + 2 >= name.size()) return -1;
  return whole_number(std::string_view(name).substr(dot + 2));
}

// Reads one ramp file into an entry. 0 or the reader's code.
int read_entry(const std::string &dir, const std::string &name, RegistryEntry &e) {
  // The reader's block goes into held as soon as the reader returns. It is therefore freed on a
  // failure, after the copy on success, and if the copy throws. The copy length is nPoints clamped
  // at 0. e.name is set only when the read succeeds.
  uint16_t *samples = nullptr;
  const std::string path = dir + "/" + name;
  const int rc = rr_read_ramp_file(path.c_str(), &e.hdr, &samples);
  const UBlock<uint16_t> held(samples);
  if (rc != 0) return rc;
  if (samples != nullptr) e.samples.assign(samples, samples + std::max(e.hdr.nPoints, 0));
  e.name = name;
  return 0;
}

// State shared by the build steps: the record and its registry (both by reference), the ramp
// directory, and the PIFOC and PZT serial numbers, each -1 when that drive is absent.
struct Build {
  sysInfo &rec;
  rr_registry &reg;
  std::string dir;
  int pifoc;
  int pzt;
};

// One line of the configuration file; false when it is dropped.
bool config_line(Build &b, const rr_ramp_cfg &cfg, int number, int &lastLoaded) {
  const std::string name = cfg.fileName;
  if (is_pmi(cfg.rampType)) {
    if (b.pzt < 0) {
      u_print("Ramp config error: ramp %d can only be used with a PZT\n", number);
      return false;
    }
  } else if (is_swli_or_btw(cfg.rampType)) {
    if (b.pifoc < 0) {
      u_print("Ramp config error: ramp %d can only be used with a PIFOC\n", number);
      return false;
    }
  } else {
    u_print("Ramp config error: ramp %d is of unknown type %d\n", number, cfg.rampType);
    return false;
  }

  RegistryEntry e;
  e.hide = cfg.hide;
  // This test comes before the "+" test, so a name holding "extprofile" is treated as an external
  // profile even when it starts with '+'.
  if (name.find("extprofile") != std::string::npos) {
    if (!external_scanner(b.rec)) {
      u_print("Ramp config error: ramp %d \"%s\" is invalid for this instrument\n", number, name.c_str());
      return false;
    }
    char reason[160] = "";
    if (rr_load_ext_profile(&b.rec, &cfg, &e.hdr, reason, sizeof reason) != 0) {
      u_print("Ramp config error: ramp %d: %s\n", number, reason);
      return false;
    }
    e.name = name;
    e.external = true;
    // The slot is the profile index that rr_load_ext_profile put in rampID. unique_ids and
    // reconcile skip external entries, so this slot is left alone.
    e.slot = e.hdr.rampID;
    b.reg.entries.push_back(std::move(e));
    return true;
  }

  if (!name.empty() && name.front() == '+') {
    if (lastLoaded < 0) {
      u_print("Ramp config error: no loaded ramp data from which to derive config ramp %d\n", number);
      return false;
    }
    // lastLoaded is an index this build pushed, and entries are only appended during the build, so
    // it stays valid.
    const RegistryEntry &parent = b.reg.entries[static_cast<std::size_t>(lastLoaded)];
    uint16_t *samples = nullptr;
    const int rc = rr_derive_ramp(&parent.hdr, parent.samples.empty() ? nullptr : parent.samples.data(),
                                  &e.hdr, &samples, &cfg);
    const UBlock<uint16_t> held(samples);
    if (rc != 0) {
      u_print("Ramp config error: cannot derive config ramp %d from ramp data file \"%s\"\n", number,
              parent.name.c_str());
      return false;
    }
    if (samples != nullptr) e.samples.assign(samples, samples + std::max(e.hdr.nPoints, 0));
    // A derived ramp is its own ramp: no slot, never used, an ID of its own
    // (given once every entry is in).
    e.name = "+" + parent.name;
    e.derived = true;
    e.slot = kNoSlot;
    e.lastUse = 0;
    b.reg.entries.push_back(std::move(e));
    return true;
  }

  std::string file = name;
  if (!file.empty() && file.back() == '*') {
    file.pop_back();
    // "*" stands for the serial number of the line's drive. For example, "swli.p*" with PIFOC
    // serial 123 becomes "swli.p123". The serial is never -1 here, because the type check above
    // already dropped lines whose drive is missing.
    file += std::to_string(is_pmi(cfg.rampType) ? b.pzt : b.pifoc);
  }
  const int rc = read_entry(b.dir, file, e);
  if (rc != 0) {
    u_print("Ramp config error reading ramp data file \"%s\": %s\n", file.c_str(), err_name(rc));
    return false;
  }
  // rr_check_ramp_file prints its own message. It may also rewrite the header's serial and fill in
  // fringesPerFrame before the config values are compared.
  if (rr_check_ramp_file(&e.hdr, file.c_str(), b.rec.instrBdType, b.pifoc, b.pzt) != 0) return false;
  if (rr_check_cfg_ramp(&cfg, &e.hdr) != 0) {
    u_print("Ramp config error: values not consistent with ramp data file \"%s\"\n", file.c_str());
    return false;
  }
  u_print("Loaded ramp file \"%s\"\n", file.c_str());
  // What the line says beyond the checked values is the system's own
  // setting for this ramp: calibration, magnification, wavelength, hiding.
  e.hdr.scanCal = cfg.scanCal;
  e.hdr.objMag = cfg.objMag;
  e.hdr.wavelenSelect = cfg.wavelenSelect;
  e.hide = cfg.hide;
  b.reg.entries.push_back(std::move(e));
  lastLoaded = static_cast<int>(b.reg.entries.size()) - 1;
  return true;
}

// The parsed lines are copied into a vector and the reader's block is freed right away. An empty
// file gives ERR_NO_RAMP_INFO. Lines past kMaxRamps are ignored with a warning. A dropped line
// never fails the build. fromConfig tells summarise to keep the file's order.
int config_mode(Build &b, const std::string &path) {
  u_print("Reading ramp config file \"%s\"\n", path.c_str());
  rr_ramp_cfg *cfgs = nullptr;
  int count = 0;
  int rc = rr_read_ramp_cfg(path.c_str(), &cfgs, &count);
  UBlock<rr_ramp_cfg> held(cfgs);
  if (rc != 0) return rc;
  const std::vector<rr_ramp_cfg> lines(cfgs, cfgs + std::max(count, 0));
  held.reset();
  if (lines.empty()) return ERR_NO_RAMP_INFO;
  if (count > kMaxRamps)
    u_print("Ramp config warning: too many ramp config entries, ignoring entries %d to %d\n", kMaxRamps + 1,
            count);
  int lastLoaded = -1;
  // i + 1 is the 1-based line number used in messages.
  for (int i = 0; i < std::min(count, kMaxRamps); ++i)
    config_line(b, lines[static_cast<std::size_t>(i)], i + 1, lastLoaded);
  b.reg.fromConfig = true;
  return 0;
}

// A directory that cannot be opened yields no names, and the function still returns 0; summarise
// then reports that no data is usable. The kMaxRamps cap is applied while names are selected,
// before reading, so a file that later fails to read still uses up a place.
int directory_mode(Build &b) {
  u_print("Checking all files in ramp directory\n");
  std::vector<std::string> names;
  if (u_dir *d = u_opendir(b.dir.c_str())) {
    while (const u_dirent *ent = u_readdir(d)) names.emplace_back(ent->d_name);
    u_closedir(d);
  }
  // Sorted, so that the IDs are the same on every machine.
  std::sort(names.begin(), names.end());
  std::vector<std::string> wanted;
  for (const std::string &n : names) {
    const long long serial = name_serial(n);
    // A file is kept when its serial matches either drive. The ramp's type is checked later by
    // rr_check_ramp_file.
    if (serial < 0 || (serial != b.pifoc && serial != b.pzt)) continue;
    if (static_cast<int>(wanted.size()) == kMaxRamps) {
      u_print("Warning: too many ramp files (limit is %d), some files ignored\n", kMaxRamps);
      break;
    }
    wanted.push_back(n);
  }
  for (const std::string &n : wanted) {
    RegistryEntry e;
    const int rc = read_entry(b.dir, n, e);
    if (rc != 0) {
      u_print("Error reading ramp data file \"%s\": %s\n", n.c_str(), err_name(rc));
      continue;
    }
    if (rr_check_ramp_file(&e.hdr, n.c_str(), b.rec.instrBdType, b.pifoc, b.pzt) != 0) continue;
    // IDs follow the order of successful loads. For example, when the second file fails to read,
    // the third file loaded gets ID 2.
    e.hdr.rampID = static_cast<int>(b.reg.entries.size()) + 1;
    u_print("Loaded ramp file \"%s\"\n", n.c_str());
    b.reg.entries.push_back(std::move(e));
  }
  return 0;
}

// A later entry whose low rampID byte an earlier one has (or 255, the free
// mark) gets a new ID, so no ramp ever plays another's slot.
int unique_ids(sysInfo &rec) {
  rr_registry &reg = *rec.rampRegistry;
  for (std::size_t i = 0; i < reg.entries.size(); ++i) {
    if (reg.entries[i].external) continue;
    const int low = reg.entries[i].hdr.rampID & 0xFF;
    bool clash = low == kNoSlot;
    for (std::size_t j = 0; j < i && !clash; ++j) clash = (reg.entries[j].hdr.rampID & 0xFF) == low;
    if (clash) {
      const int rc = rr_assign_ramp_id(&rec, static_cast<int>(i));
      if (rc != 0) return rc;
    }
  }
  return 0;
}

// An empty registry gives ERR_NO_RAMP_INFO. IDs are made unique, then timing and crossing are
// computed for each entry. Any crossing failure fails the whole build, and build_or_free then
// frees the registry. "Loaded" counts every entry that is not derived, which includes external
// profiles.
int summarise(Build &b) {
  rr_registry &reg = b.reg;
  if (reg.entries.empty()) {
    u_print("No usable ramp data\n");
    return ERR_NO_RAMP_INFO;
  }
  int rc = unique_ids(b.rec);
  if (rc != 0) return rc;
  int swli = 0, btw = 0, pmi = 0, derived = 0;
  for (RegistryEntry &e : reg.entries) {
    compute_timing(b.rec, e);
    rc = compute_crossing(b.rec, e);
    if (rc != 0) {
      u_print("rr_calc_time_til_offset_crossing failed: %s\n", err_name(rc));
      return rc;
    }
    if (e.hdr.rampType == RR_TYPE_SWLI) ++swli;
    if (e.hdr.rampType == RR_TYPE_BTW) ++btw;
    if (is_pmi(e.hdr.rampType)) ++pmi;
    if (e.derived) ++derived;
  }
  // Only directory-mode entries are reordered. The stable sort keeps the sorted-name order among
  // entries with equal keys, while config mode keeps the order of the file's lines.
  if (!reg.fromConfig)
    std::stable_sort(reg.entries.begin(), reg.entries.end(),
                     [](const RegistryEntry &x, const RegistryEntry &y) { return x.sortKey < y.sortKey; });
  reg.pmiCount = pmi;
  const int total = static_cast<int>(reg.entries.size());
  u_print("Ramp data sets:\n");
  u_print("  %3d Total\n", total);
  u_print("  %3d Loaded\n", total - derived);
  u_print("  %3d Derived\n", derived);
  u_print("  %3d SWLI\n", swli);
  u_print("  %3d BTW\n", btw);
  u_print("  %3d PMI\n", pmi);
  return 0;
}

// Brings the registry's slot marks in line with the instrument.
int reconcile(Build &b) {
  rr_registry &reg = b.reg;
  BackendKind kind;
  if (backend_kind(&b.rec, &kind) != 0) return 0;
  const Backend be = backend(kind);
  if (kind == BackendKind::dorn) return 0;
  if (kind == BackendKind::can) {
    int keeps = 0;
    if (be.keeps_own_ramps(&b.rec, &keeps) != 0 || keeps == 0)
      for (RegistryEntry &e : reg.entries)
        if (!e.external) e.slot = kNoSlot;
    return 0;
  }
  const int slots = rr_get_max_num_instr_ramps(&b.rec);
  if (!reg.keepLoaded) {
    for (int s = 0; s < slots; ++s) {
      const int rc = rr_ramp_delete(&b.rec, s);
      if (rc != 0) {
        u_print("rr_ramp_delete failed: %s\n", err_name(rc));
        return rc;
      }
    }
    return 0;
  }
  std::uint8_t ids[256];
  int count = 0;
  // Failing to read the board's IDs is reported but tolerated. The build then succeeds with no
  // slots adopted.
  const int rc = be.loaded_ids(&b.rec, ids, &count);
  if (rc != 0) {
    u_print("uz_ramp_request failed: %s\n", err_name(rc));
    return 0;
  }
  for (int s = 0; s < count; ++s) {
    const int id = ids[s];
    if (id == kNoSlot) continue;
    RegistryEntry *owner = nullptr;
    for (RegistryEntry &e : reg.entries)
      if (!e.external && (e.hdr.rampID & 0xFF) == id) owner = &e;
    if (owner == nullptr) {
      const int del = rr_ramp_delete(&b.rec, s);
      if (del != 0) {
        u_print("rr_ramp_delete failed: %s\n", err_name(del));
        return del;
      }
      continue;
    }
    owner->slot = s;
    reg.slotTable[static_cast<std::size_t>(s)] = static_cast<std::uint8_t>(id);
    u_print("Ramp ID %d already loaded in instr\n", owner->hdr.rampID);
  }
  return 0;
}

// Both refusals happen before started is set, so build_or_free keeps the old registry for them.
// After that the old registry is freed and a new one is built. Steps run in order (load,
// summarise, reconcile) and stop at the first error.
int build(sysInfo *rec, bool &started) {
  if (rec == nullptr || !rec->sysInfoAvail) return ERR_SYS_INFO_NOT_AVAIL;
  if (rec->pifocInfo == nullptr && needs_pifoc_record(rec->sysType)) return ERR_WRONG_SYSTEM_TYPE;
  started = true;
  rr_free_ramp_info(rec);
  rr_registry &reg = ensure_registry(*rec);
  if (std::getenv(RR_KEEP_RAMPS_ENV) != nullptr) {
    u_print("Found env var %s\n", RR_KEEP_RAMPS_ENV);
    reg.keepLoaded = true;
  }
  const char *dir = u_ramps_dir();
  if (dir == nullptr) return ERR_NO_RAMP_INFO;
  u_print("Ramp directory: %s\n", dir);
  Build b{*rec, reg, dir, pifoc_serial(*rec), pzt_serial(*rec)};
  std::string config;
  // The config name is taken relative to the ramp directory. An unusable path falls back to
  // directory mode rather than failing.
  if (rec->rampConfig != nullptr && rec->rampConfig[0] != '\0') {
    config = b.dir + "/" + rec->rampConfig;
    if (!file_exists(config)) {
      u_print("Cannot access ramp config file \"%s\"\n", config.c_str());
      config.clear();
    }
  }
  int rc = config.empty() ? directory_mode(b) : config_mode(b, config);
  if (rc == 0) rc = summarise(b);
  if (rc == 0) rc = reconcile(b);
  return rc;
}

// A failed build leaves no registry; a record refused before the build
// keeps the one it had.
int build_or_free(sysInfo *rec) {
  bool started = false;
  const int rc = build(rec, started);
  if (rc != 0 && started) rr_free_ramp_info(rec);
  return rc;
}

}  // namespace
}  // namespace quem::ramp

namespace qr = quem::ramp;

// When an exception escapes the build, the partial registry is freed and the exception is rethrown
// to the outer handler. Error codes from the build have already been handled by build_or_free.
extern "C" int rr_get_ramp_info(sysInfo *rec) try {
  int rc = 0;
  try {
    rc = qr::build_or_free(rec);
  } catch (...) {
    if (rec != nullptr) rr_free_ramp_info(rec);
    throw;
  }
  if (rc != 0) u_print("rr_get_ramp_info: %s\n", err_name(rc));
  return rc;
} QUEM_CATCH(ERR_NO_MEM)

extern "C" void rr_free_ramp_info(sysInfo *rec) try {
  if (rec == nullptr) return;
  // The pointer is reset so that a later call or a rebuild does not delete it twice.
  delete rec->rampRegistry;
  rec->rampRegistry = nullptr;
} QUEM_CATCH_VOID
