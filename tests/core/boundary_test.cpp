// The guard of the C interface: an exception at an entry point becomes the
// entry point's failure value and one message that begins with its name.
#include "core/boundary.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

#include "quem/datafile.h"
#include "quem/errors.h"
#include "quem/gridfile.h"
#include "quem/matrix.h"
#include "support/capture.h"
#include "support/fail_alloc.h"
#include "support/fail_new.h"

namespace {

using quem::test::CapturePrint;

// A sink that needs no memory: the messages collect in a fixed buffer, so it
// keeps working while every allocation fails.
class FixedSink {
 public:
  // The constructor saves the installed sink and the destructor puts it back, so the global
  // u_print ends as the test found it.
  FixedSink() : previous_(u_print) {
    text_[0] = '\0';
    used_ = 0;
    // text_ and used_ are static because u_print is a plain function pointer with no object, so
    // one FixedSink can be live at a time and constructing one empties the shared buffer.
    u_print = sink;
  }
  ~FixedSink() { u_print = previous_; }
  FixedSink(const FixedSink &) = delete;
  FixedSink &operator=(const FixedSink &) = delete;
  std::string text() const { return text_; }
  void clear() {
    text_[0] = '\0';
    used_ = 0;
  }

 private:
  // Appends each message after used_ and returns vsnprintf's untruncated length, as printf does.
  __attribute__((format(printf, 1, 2))) static int sink(const char *format, ...) {
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text_ + used_, sizeof text_ - used_, format, args);
    va_end(args);
    // used_ stops one below the buffer size so later calls still have room for the terminator:
    // with used_ at 4090 and a 20-character message, five characters and the NUL are written and
    // used_ becomes 4095.
    if (n > 0) used_ = std::min(sizeof text_ - 1, used_ + static_cast<std::size_t>(n));
    return n;
  }
  static inline char text_[4096];
  static inline std::size_t used_ = 0;
  u_print_fn previous_;
};

// One value per shape the boundary must classify: no exception, std::bad_alloc, a subclass of it,
// a text exception, a text with line breaks, and a thrown int that is no std::exception.
enum class Throw { nothing, bad_alloc, array_length, runtime, two_lines, integer };

void throw_as(Throw kind) {
  switch (kind) {
    case Throw::nothing: return;
    case Throw::bad_alloc: throw std::bad_alloc();
    case Throw::array_length: throw std::bad_array_new_length();
    case Throw::runtime: throw std::runtime_error("table index 9 out of range");
    case Throw::two_lines: throw std::logic_error("first line\nsecond line\r");
    case Throw::integer: throw 7;
  }
}

// Entry points of every kind of result, guarded as the library's are.
int guarded_code(Throw kind) try {
  // QUEM_CATCH writes the handler of this function-try-block, returning its argument for any
  // exception; without one the body's own value comes back.
  throw_as(kind);
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

const char *guarded_text(Throw kind) try {
  throw_as(kind);
  return "done";
} QUEM_CATCH(nullptr)

double guarded_real(Throw kind) try {
  throw_as(kind);
  return 1.5;
} QUEM_CATCH(0.0)

int reached_end = 0;
// reached_end counts only bodies that finish, so after an exception it must stay unchanged.
void guarded_void(Throw kind) try {
  throw_as(kind);
  ++reached_end;
} QUEM_CATCH_VOID

struct MessageCase {
  Throw kind;
  const char *message;  // after "<name>: "
};
// In the two-line case the newline and the carriage return each become a blank, so the text reads
// "first line second line " before the one closing newline.
const MessageCase kMessageCases[] = {
    {Throw::bad_alloc, "out of memory\n"},
    {Throw::array_length, "out of memory\n"},  // a kind of bad_alloc
    {Throw::runtime, "internal error: table index 9 out of range\n"},
    {Throw::two_lines, "internal error: first line second line \n"},
    {Throw::integer, "internal error: unknown exception\n"},
};

// boundary_failure, called inside the handler, reads the exception being handled and returns its
// second argument unchanged, here -5.
TEST(BoundaryFailure, ReturnsTheValueAndNamesTheException) {
  for (const auto &c : kMessageCases) {
    CapturePrint capture;
    long value = 0;
    try {
      throw_as(c.kind);
    } catch (...) {
      value = quem::core::boundary_failure("probe_entry", -5L);
    }
    EXPECT_EQ(value, -5L) << c.message;
    EXPECT_EQ(capture.text(), std::string("probe_entry: ") + c.message);
  }
}

TEST(BoundaryFailure, VoidFormOnlyReports) {
  CapturePrint capture;
  try {
    throw std::runtime_error("broken");
  } catch (...) {
    quem::core::boundary_failure("probe_void");
  }
  EXPECT_EQ(capture.text(), "probe_void: internal error: broken\n");
}

// With no exception being handled it still returns 3 and reports an unknown exception rather than
// ending the process.
TEST(BoundaryFailure, OutsideAHandlerReportsWithoutEndingTheProcess) {
  CapturePrint capture;
  EXPECT_EQ(quem::core::boundary_failure("probe_none", 3), 3);
  EXPECT_EQ(capture.text(), "probe_none: internal error: unknown exception\n");
}

// 3000 characters must not reach the sink whole: the message keeps its prefix, fits in 512 bytes
// and has one newline, at its end.
TEST(BoundaryFailure, LongTextIsCutToOneBoundedLine) {
  CapturePrint capture;
  try {
    throw std::runtime_error(std::string(3000, 'x'));
  } catch (...) {
    quem::core::boundary_failure("probe_long");
  }
  const std::string &text = capture.text();
  EXPECT_EQ(text.rfind("probe_long: internal error: xxx", 0), 0u) << text;
  EXPECT_LE(text.size(), 512u);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\n'), text.size() - 1);
}

TEST(BoundaryFailure, ReportsWithoutAllocating) {
  FixedSink sink;
  long allocations = -1;
  int value = 0;
  try {
    throw std::bad_alloc();
  } catch (...) {
    // FailingNew starts inside the handler, after the bad_alloc is thrown, so only
    // boundary_failure's own allocations are counted; zero shows an out-of-memory report needs no
    // heap.
    quem::test::FailingNew fail_first(1);  // the first allocation would fail
    value = quem::core::boundary_failure("probe_quiet", ERR_NO_MEM);
    allocations = quem::test::FailingNew::calls();
  }
  EXPECT_EQ(value, ERR_NO_MEM);
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(sink.text(), "probe_quiet: out of memory\n");
}

int throwing_sink(const char *, ...) { throw std::runtime_error("sink failed"); }

// The sink throws inside the catch handler, where nothing else catches, so the checks are reached
// only if boundary_failure swallows that exception and still returns 11.
TEST(BoundaryFailure, ASinkThatThrowsLosesTheMessageOnly) {
  u_print_fn saved = u_print;
  u_print = throwing_sink;
  int value = 0;
  try {
    throw std::bad_alloc();
  } catch (...) {
    value = quem::core::boundary_failure("probe_sink", 11);
  }
  u_print = saved;
  EXPECT_EQ(value, 11);
}

// The same exception reaches all four forms in turn; the capture holds their messages in call
// order, each prefixed by its own function's name.
TEST(QuemCatch, EveryKindOfResult) {
  for (const auto &c : kMessageCases) {
    CapturePrint capture;
    EXPECT_EQ(guarded_code(c.kind), ERR_NO_MEM);
    EXPECT_EQ(guarded_text(c.kind), nullptr);
    EXPECT_EQ(guarded_real(c.kind), 0.0);
    reached_end = 0;
    guarded_void(c.kind);
    EXPECT_EQ(reached_end, 0);
    // __func__ names the function in each message.
    EXPECT_EQ(capture.text(), std::string("guarded_code: ") + c.message + "guarded_text: " +
                                  c.message + "guarded_real: " + c.message + "guarded_void: " +
                                  c.message);
  }
}

TEST(QuemCatch, NoExceptionNoMessage) {
  CapturePrint capture;
  EXPECT_EQ(guarded_code(Throw::nothing), 0);
  EXPECT_STREQ(guarded_text(Throw::nothing), "done");
  EXPECT_EQ(guarded_real(Throw::nothing), 1.5);
  reached_end = 0;
  guarded_void(Throw::nothing);
  EXPECT_EQ(reached_end, 1);
  EXPECT_EQ(capture.text(), "");
}

// A real entry point meets std::bad_alloc: the grid reader keeps its lines in
// std::string. Each of its allocations fails in turn; every such read answers
// ERR_NO_MEM with one message instead of ending the process, and a read
// without a failure reads the file. The message names the entry point whose
// guard caught the exception: the reader itself, or the header block reader
// it calls, whose code it passes up.
TEST(BoundaryEndToEnd, GridReaderAnswersNoMemoryForEveryFailingAllocation) {
  // The file is written and its matrix freed before the loop, so only the reads meet failing
  // allocations; the twelve cells hold i*100-500, so a complete read yields -500 first.
  quem::test::TempDir dir;
  const std::string path = dir.file("probe.grd");
  {
    df_header header{};
    header.phase_res = 1;
    header.scale_factor = 0.5f;
    header.wavelength = 632.8e-9f;
    std::snprintf(header.comment, sizeof header.comment, "%s",
                  "a comment long enough to need memory of its own when read back");
    df_sw_info sw{};
    phase_matrix phase{};
    phase.window = {0, 0, 4, 3};
    ASSERT_EQ(phase_matrix_alloc(&phase), 0);
    for (int i = 0; i < 12; ++i) phase.matrix[i] = i * 100 - 500;
    ASSERT_EQ(grd_write_file(path.c_str(), &header, &phase, &sw), 0);
    phase_matrix_free(&phase);
  }

  // FixedSink needs no memory, so printing a message adds nothing to the allocations the loop
  // fails in turn.
  FixedSink sink;
  int32_t first_cell = 0;
  int by_reader = 0, by_block_reader = 0;
  // The setup lambda empties the sink before every run so each check sees only that run's message;
  // first_cell is left holding the last run's value.
  quem::test::LoopResult r = quem::test::allocation_failure_loop(
      true, [&] { sink.clear(); },
      [&] {
        df_header header{};
        df_sw_info sw{};
        phase_matrix phase{};
        int result = grd_read_file(path.c_str(), &header, &phase, &sw);
        // The null check covers a read that failed before the matrix was allocated.
        first_cell = phase.matrix != nullptr ? phase.matrix[0] : 0;
        phase_matrix_free(&phase);
        return result;
      },
      [&](int, int failed_code) {
        EXPECT_EQ(failed_code, ERR_NO_MEM);
        // Two messages in one run would concatenate and match neither text, so each failing run
        // must have printed exactly one.
        if (sink.text() == "grd_read_file: out of memory\n")
          ++by_reader;
        else if (sink.text() == "hdr_read_block: out of memory\n")
          ++by_block_reader;
        else
          ADD_FAILURE() << "unexpected message: " << sink.text();
      });
  EXPECT_EQ(r.escapes, 0) << "bad_alloc escaped at " << r.escaped;
  EXPECT_EQ(r.final_code, 0);
  EXPECT_EQ(first_cell, -500);
  EXPECT_EQ(sink.text(), "");  // the run that met no failure printed nothing
  const int failing_runs = r.failing_runs;
  // The counters summing to the failing runs shows each failure met one of the two named guards.
  EXPECT_GE(failing_runs, 2);
  EXPECT_GE(by_reader, 1);  // the reader's own guard was met
  EXPECT_EQ(by_reader + by_block_reader, failing_runs);
}

// ---- The check that keeps every entry point guarded (.ci/checks/c-boundary)
// run on a small tree of its own: a header and a source with the cases that
// a text scan gets wrong (braces in texts, characters, raw strings and
// comments; a multi-line signature with its brace on a line of its own; a
// function of the same name in a namespace; names pasted in a macro).

const char kProbeHeader[] = R"(/* Probe interface. */
#ifndef PROBE_H
#define PROBE_H
#include <stddef.h>
#include "quem/common.h"
QUEM_BEGIN_DECLS
/* Reads a thing: 0 or ERR_CANT_READ_FILE. */
int probe_read(const char *path,
               int flags);
/* A name for a code. */
const char *probe_name(int code);
void probe_reset(void);
/* 0 or ERR_NO_MEM. */
int probe_alloc(void);
/* A hook, not a function. */
extern void *(*probe_hook)(size_t size);
typedef int (*probe_fn)(int value);
/* Made by a macro: 0 or ERR_NO_MEM. */
int probe_one_make(void);
int probe_two_make(void);
/* Nowhere defined: ERR_IO. */
int probe_missing(void);
bool probe_flag(void);
double probe_real(void);
size_t probe_size(void);
QUEM_END_DECLS
#endif
)";

// Cases for the check: a namespaced probe_read that is no entry point, an extern "C" signature
// over two lines with its brace alone, braces in strings, a character, comments and a raw string,
// a handler of its own, names made by token pasting, one guard with the wrong value, and unguarded
// bool, double and size_t results.
const char kProbeSource[] = R"x(// Probe.
#include <new>

#include "quem/probe.h"

namespace inner {
int probe_read(const char *, int) { return 5; }
}

extern "C" int probe_read(const char *path,
                          int flags)
{
  const char *text = "}{";
  char c = '}';
  /* } */ // {
  const char *raw = R"y(})y";
  return path[0] + flags + text[0] + c + raw[0];
}

extern "C" {

const char *probe_name(int code) { return code > 0 ? "a" : "b"; }

void probe_reset(void) {
  if (true) {
  }
}

int probe_alloc(void) try {
  return 0;
} catch (const std::bad_alloc &) {
  return ERR_NO_MEM;
}

#define PROBE_MAKE(N) \
  int probe_##N##_make(void) { return 0; }  \

PROBE_MAKE(one)
PROBE_MAKE(two)

bool probe_flag(void) try { return true; } QUEM_CATCH(true)
double probe_real(void) { return 1.0; }
size_t probe_size(void) { return 1; }

}  // extern "C"
)x";

// What --fix must produce: try before each body with the failure value its result type calls for,
// one rewrite of the macro covering both pasted names, probe_alloc's handler replaced,
// probe_flag's value turned to false, core/boundary.h included and the namespace's function
// untouched.
const char kProbeGuarded[] = R"x(// Probe.
#include <new>

#include "quem/probe.h"
#include "core/boundary.h"

namespace inner {
int probe_read(const char *, int) { return 5; }
}

extern "C" int probe_read(const char *path,
                          int flags)
try {
  const char *text = "}{";
  char c = '}';
  /* } */ // {
  const char *raw = R"y(})y";
  return path[0] + flags + text[0] + c + raw[0];
} QUEM_CATCH(ERR_NO_MEM)

extern "C" {

const char *probe_name(int code) try { return code > 0 ? "a" : "b"; } QUEM_CATCH(nullptr)

void probe_reset(void) try {
  if (true) {
  }
} QUEM_CATCH_VOID

int probe_alloc(void) try {
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

#define PROBE_MAKE(N) \
  int probe_##N##_make(void) try { return 0; } QUEM_CATCH(ERR_NO_MEM) \

PROBE_MAKE(one)
PROBE_MAKE(two)

bool probe_flag(void) try { return true; } QUEM_CATCH(false)
double probe_real(void) try { return 1.0; } QUEM_CATCH(0.0)
size_t probe_size(void) try { return 1; } QUEM_CATCH(0)

}  // extern "C"
)x";

// Runs the check on a tree: its exit status and what it printed.
struct CheckRun {
  int status = -1;
  std::string output;
};

// Runs the script under python3 with the tree as root, sends stdout and stderr together to a file
// in the tree and reads it back; the paths are wrapped in single quotes for the shell.
CheckRun run_check(const quem::test::TempDir &tree, const std::string &options) {
  const std::string script = std::string(QUEM_TEST_DIR) + "/../../.ci/checks/c-boundary";
  const std::string out = tree.file("check.out");
  const std::string command =
      "python3 '" + script + "' --root '" + tree.path().string() + "' " + options + " >'" + out + "' 2>&1";
  int status = std::system(command.c_str());
  CheckRun run;
  // std::system gives a wait status; a run that did not exit normally reads as -1.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.output = quem::test::read_file(out);
  return run;
}

void make_tree(const quem::test::TempDir &tree, const std::string &header, const std::string &source) {
  std::filesystem::create_directories(tree.path() / "include" / "quem");
  std::filesystem::create_directories(tree.path() / "lib" / "probe");
  quem::test::write_file(tree.file("include/quem/probe.h"), header);
  quem::test::write_file(tree.file("lib/probe/probe.cpp"), source);
}

// python3 -c '' exits 0 only when an interpreter starts, so the check tests skip instead of
// failing without one.
bool have_python() { return std::system("python3 -c '' >/dev/null 2>&1") == 0; }

// The header declares 10 functions and the source defines 9, probe_missing having no definition;
// that miss is only a warning, since the plain run after --fix exits 0 with it still missing.
TEST(BoundaryCheck, ListsFixesOnceAndThenPasses) {
  if (!have_python()) GTEST_SKIP() << "python3 is not installed";
  quem::test::TempDir tree;
  make_tree(tree, kProbeHeader, kProbeSource);

  CheckRun before = run_check(tree, "");
  EXPECT_EQ(before.status, 1) << before.output;
  for (const char *expected :
       {"lib/probe/probe.cpp:10: probe_read: not guarded, needs try ... QUEM_CATCH(ERR_NO_MEM)",
        "probe_name: not guarded, needs try ... QUEM_CATCH(nullptr)",
        "probe_reset: not guarded, needs try ... QUEM_CATCH_VOID",
        "probe_alloc: its own handlers lack QUEM_CATCH(ERR_NO_MEM)",
        "probe_one_make, probe_two_make (in macro PROBE_MAKE): not guarded",
        "probe_flag: guarded with QUEM_CATCH(true), the table gives QUEM_CATCH(false)",
        "probe_real: not guarded, needs try ... QUEM_CATCH(0.0)",
        "probe_size: not guarded, needs try ... QUEM_CATCH(0)",
        "warning: include/quem/probe.h:22: probe_missing: declared, but no definition found"})
    EXPECT_NE(before.output.find(expected), std::string::npos) << expected << "\n" << before.output;
  // Neither the namespace's function, the hook nor the typedef is an entry point.
  EXPECT_EQ(before.output.find(":6:"), std::string::npos) << before.output;
  EXPECT_EQ(before.output.find("probe_hook"), std::string::npos) << before.output;
  EXPECT_EQ(before.output.find("probe_fn"), std::string::npos) << before.output;

  CheckRun fix = run_check(tree, "--fix");
  EXPECT_EQ(fix.status, 0) << fix.output;
  EXPECT_EQ(quem::test::read_file(tree.file("lib/probe/probe.cpp")), kProbeGuarded);

  CheckRun again = run_check(tree, "--fix");
  EXPECT_EQ(again.status, 0) << again.output;
  // "guarded lib/" would name a rewritten file, so its absence shows the second --fix found
  // nothing to change.
  EXPECT_EQ(again.output.find("guarded lib/"), std::string::npos) << again.output;
  EXPECT_EQ(quem::test::read_file(tree.file("lib/probe/probe.cpp")), kProbeGuarded);

  CheckRun after = run_check(tree, "");
  EXPECT_EQ(after.status, 0) << after.output;
  EXPECT_NE(after.output.find("9 definitions of 10 public functions, every one guarded"),
            std::string::npos) << after.output;
}

// Three definitions the check will not rewrite: an int result whose header comment names no error
// code, a noexcept entry point and a struct result with no default; both runs exit 1 and leave the
// source unchanged.
TEST(BoundaryCheck, ReportsWhatItCannotGuard) {
  if (!have_python()) GTEST_SKIP() << "python3 is not installed";
  const char header[] = R"(#include "quem/common.h"
QUEM_BEGIN_DECLS
/* How many there are. */
int probe_count(void);
/* 0 or ERR_IO. */
int probe_quiet(void);
struct probe_pair { int a; };
struct probe_pair probe_pair_get(void);
QUEM_END_DECLS
)";
  const char source[] = R"(#include "quem/probe.h"
extern "C" int probe_count(void) { return 3; }
extern "C" int probe_quiet(void) noexcept { return 0; }
extern "C" probe_pair probe_pair_get(void) { return {}; }
)";
  quem::test::TempDir tree;
  make_tree(tree, header, source);
  for (const char *options : {"", "--fix"}) {
    CheckRun run = run_check(tree, options);
    EXPECT_EQ(run.status, 1) << options << run.output;
    for (const char *expected :
         {"lib/probe/probe.cpp:2: probe_count: its header comment names no error code",
          "lib/probe/probe.cpp:3: probe_quiet: noexcept entry point",
          "lib/probe/probe.cpp:4: probe_pair_get: return type 'struct probe_pair' has no default"})
      EXPECT_NE(run.output.find(expected), std::string::npos) << expected << "\n" << run.output;
    EXPECT_EQ(quem::test::read_file(tree.file("lib/probe/probe.cpp")), source) << options;
  }
}

}  // namespace
