// The wrapper back end's library loading: a missing library, each build of
// the simulator that leaves functions out (the group rules), the widest open
// form, the code conversion table, and where the library is looked for.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "motion/vtx.h"
#include "quem/errors.h"
#include "quem/motion.h"
#include "support/capture.h"
#include "vtx_fixture.h"

namespace vtx = quem::motion::vtx;
using quem::test::CapturePrint;
using quem::test::SimMwi;
using quem::test::without_errno;

namespace {

// Expected messages are compared after without_errno, so the loader's error numbers appear as N;
// there is one line per missing required function.
const char kMissing[] =
    "Error: N in loading Move_MWI from DoreraDidevezIzazarivo.dll.\n"
    "Error: N in loading StopAxis_MWI from DoreraDidevezIzazarivo.dll.\n";
// One line covers the whole position group, since either form may be present but not both.
const char kPosition[] =
    "Error: missing GetPosition_MWI or (GetActualPosition_MWI and GetCommandedPosition_MWI) "
    "functions from DoreraDidevezIzazarivo.dll.\n";
// A missing unregister function only warns, and the load still succeeds.
const char kNoCan[] =
    "Warning: Motion DLL does not support CAN event notification pass-through.\n"
    "         Vantoris may not behave as expected if CAN events are used.\n";
// An incomplete DMI group is reported as info and the load succeeds.
const char kNoDmi[] =
    "Info: Motion DLL does not support axis with external closed loop or DMI position "
    "instrument\n";
// The narrow build lacks two optional functions, one info line each.
const char kNoOptional[] =
    "Info: Motion DLL does not support setting the align/view indicator on the pendent\n"
    "Info: Motion DLL does not support getting the effective motion configuration file\n";

struct LoadCase {
  const char *variant;
  const char *path;
  int code;
  std::string messages;
  const char *open_line;  // the open form called ("" when the load fails)
};

// A missing required function, a missing position form, both position forms, or actual without
// commanded all refuse the load with ERR_VTX_FUNCTION_MAP; incomplete optional groups only print.
TEST(VtxLoad, GroupRulesForEachBuildOfTheLibrary) {
  const LoadCase cases[] = {
      {"full", QUEM_SIM_MWI, 0, "", "OpenCommFlagValue_MWI stage.cfg 00:00:00:00:00:00 4 1"},
      {"split position", QUEM_SIM_MWI_SPLIT, 0, "",
       "OpenCommFlagValue_MWI stage.cfg 00:00:00:00:00:00 4 1"},
      {"no Move, StopAxis", QUEM_SIM_MWI_NOMOVE, ERR_VTX_FUNCTION_MAP, kMissing, ""},
      {"no position", QUEM_SIM_MWI_NOPOS, ERR_VTX_FUNCTION_MAP, kPosition, ""},
      {"both position forms", QUEM_SIM_MWI_BOTHPOS, ERR_VTX_FUNCTION_MAP, kPosition, ""},
      {"actual without commanded", QUEM_SIM_MWI_HALFCMD, ERR_VTX_FUNCTION_MAP, kPosition, ""},
      {"half the DMI group", QUEM_SIM_MWI_HALFDMI, 0, kNoDmi,
       "OpenCommFlagValue_MWI stage.cfg 00:00:00:00:00:00 4 1"},
      {"no Unregister", QUEM_SIM_MWI_NOUNREG, 0, kNoCan,
       "OpenCommFlagValue_MWI stage.cfg 00:00:00:00:00:00 4 1"},
      {"narrow open, no optional", QUEM_SIM_MWI_NARROW, 0, kNoOptional,
       "OpenComm_MWI stage.cfg 00:00:00:00:00:00"},
  };
  for (const LoadCase &c : cases) {
    SCOPED_TRACE(c.variant);
    // SimMwi is built inside the loop so its destructor unloads the back end's library and the
    // next variant loads afresh.
    SimMwi sim(c.path);
    CapturePrint capture;
    EXPECT_EQ(vtx::load_library(), c.code);
    EXPECT_EQ(without_errno(capture.text()), c.messages);
    // Loaded state follows the result exactly: success leaves the library loaded, a refusal does
    // not.
    EXPECT_EQ(vtx::library_loaded(), c.code == 0);
    // A refused library keeps no function.
    if (c.code != 0) {
      EXPECT_EQ(vtx::api().GetStatus, nullptr);
    }

    mci m = quem::test::wrapper_record();
    capture.clear();
    // The open loads the library itself if needed, so on a refused build it fails with the same
    // code.
    const int open = mc_open_comm(&m, "stage.cfg", 4, 0);
    EXPECT_EQ(open, c.code);
    if (c.code == 0) {
      // The narrow build has only OpenComm_MWI, so the open drops the flag arguments.
      EXPECT_TRUE(sim.saw(c.open_line)) << sim.transcript();
      // Each successful open initialises the library exactly once.
      EXPECT_EQ(sim.init_calls(), 1);
      EXPECT_EQ(mc_close_comm(&m), 0);
    } else {
      // The open reports the same failure again: nothing stayed loaded.
      EXPECT_EQ(without_errno(capture.text()), c.messages);
      EXPECT_EQ(sim.transcript(), "");
    }
  }
}

// A library path that cannot be opened makes the open fail with ERR_VTX_NO_DLL and leaves the
// handle at -1.
TEST(VtxLoad, MissingLibrary) {
  quem::platform::VirtualClock clock;  // the open polls once a second
  quem::platform::ScopedClock scoped(clock);
  ::setenv("QUEM_MWI_LIBRARY", "/nonexistent/DoreraDidevezIzazarivo.dll", 1);
  CapturePrint capture;
  mci m = quem::test::wrapper_record();
  EXPECT_EQ(mc_open_comm(&m, "stage.cfg", 0, 0), ERR_VTX_NO_DLL);
  EXPECT_EQ(without_errno(capture.text()),
            "Error: N in loading Vantoris 10 Motion library DoreraDidevezIzazarivo.dll.\n");
  EXPECT_FALSE(vtx::library_loaded());
  EXPECT_EQ(m.handle, -1);
  ::unsetenv("QUEM_MWI_LIBRARY");
}

// QUEM_MWI_LIBRARY is taken as given when set.
TEST(VtxLoad, LibraryPathOrder) {
  ::setenv("QUEM_MWI_LIBRARY", "/some/where/lib.so", 1);
  EXPECT_EQ(vtx::library_path(), "/some/where/lib.so");
  ::unsetenv("QUEM_MWI_LIBRARY");
  // The test program holds the library statically and nothing of that name
  // lies beside it: the loader's search path gets the bare name.
  EXPECT_EQ(vtx::library_path(), "DoreraDidevezIzazarivo.dll");
}

// The conversion maps listed library codes to error codes: 18 and 19 share one code, 256 and 275
// give ERR_MC_COMM, 268 to 270 give ERR_MC_CONFIG, 271 and 274 give ERR_MC_NEEDS_RESET.
TEST(VtxLoad, CodeConversionTable) {
  struct Row {
    int library, error;
  };
  // Unlisted neighbours such as 20, 272, 273 and 280, plus 1 and -1, all fall to ERR_MC_MISC.
  const Row rows[] = {{0, 0},
                      {12, ERR_MC_AXIS_BUSY},
                      {17, ERR_MC_NO_HOME},
                      {18, ERR_MC_AXIS_AT_LIMIT},
                      {19, ERR_MC_AXIS_AT_LIMIT},
                      {21, ERR_MC_KILL_SWITCH},
                      {22, ERR_MC_JOYSTICK_ENABLE},
                      {256, ERR_MC_COMM},
                      {275, ERR_MC_COMM},
                      {267, ERR_MC_AXIS_INACTIVE},
                      {268, ERR_MC_CONFIG},
                      {269, ERR_MC_CONFIG},
                      {270, ERR_MC_CONFIG},
                      {271, ERR_MC_NEEDS_RESET},
                      {274, ERR_MC_NEEDS_RESET},
                      {276, ERR_CAN_NODE_NOT_AVAIL},
                      {277, ERR_MC_CONFIRM_INIT},
                      {278, ERR_MC_CONFIG_MISSING},
                      {279, ERR_MC_CONFIG_CORRUPT},
                      // anything else
                      {1, ERR_MC_MISC},
                      {20, ERR_MC_MISC},
                      {272, ERR_MC_MISC},
                      {273, ERR_MC_MISC},
                      {280, ERR_MC_MISC},
                      {-1, ERR_MC_MISC}};
  for (const Row &r : rows) EXPECT_EQ(vtx::convert_code(r.library), r.error) << r.library;
}

}  // namespace
