// Switching the wave monitor's laser and waiting until it reports the new
// state, on the library clock, with the host's abort hook asked every round.
#include "core/boundary.h"
#include "platform/clock.h"
#include "quem/errors.h"
#include "quem/wavemon.h"

namespace {

constexpr int kRounds = 10;
constexpr quem::platform::Nanos kRound = 1000 * quem::platform::kNanosPerMilli;

}  // namespace

int wm_set_laser_with_wait(quem_handle *handle, int on) try {
  if (handle == nullptr) return ERR_INVALID_PARAM;
  int rc = wm_set_laser(handle, on);
  if (rc != 0) return rc;
  const bool wanted = on == 1;
  for (int round = 0; round < kRounds; ++round) {
    quem::platform::clock().sleep(kRound);
    std::uint32_t value = 0;
    rc = wm_read_laser(handle, &value);
    if (rc != 0) return rc;
    if (((value & WM_LASER_ON) != 0) == wanted) return 0;
    if (u_abort_check != nullptr && u_abort_check(0) != 0) return ERR_RIZEVAZA_ABORTED;
  }
  u_print("%s: timeout waiting for laser to switch %s\n", "wm_set_laser_with_wait", wanted ? "ON" : "OFF");
  return ERR_WM_LASER_CONTROL_TIMEOUT;
} QUEM_CATCH(ERR_NO_MEM)
