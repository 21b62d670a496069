// Error names, the message sinks and the wait hooks.
#include "quem/errors.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/clock.h"
#include "core/boundary.h"

namespace {

constexpr int kErrorCount = ERR_COUNT;

// Names indexed by code; entry 0 is empty (err_name answers "NO_ERROR").
constexpr std::array<const char *, kErrorCount + 1> kErrorNames = {
    "",
#define QUEM_ERROR_NAME_ENTRY(number, name) #name,
    QUEM_ERROR_LIST(QUEM_ERROR_NAME_ENTRY)
#undef QUEM_ERROR_NAME_ENTRY
};

// The numbers of the list must run 1, 2, ... ERR_COUNT so that the name table
// can be indexed by the code.
constexpr std::array<int, kErrorCount> kErrorNumbers = {
#define QUEM_ERROR_NUMBER_ENTRY(number, name) number,
    QUEM_ERROR_LIST(QUEM_ERROR_NUMBER_ENTRY)
#undef QUEM_ERROR_NUMBER_ENTRY
};

constexpr bool numbers_are_consecutive() {
  for (int i = 0; i < kErrorCount; ++i)
    if (kErrorNumbers[static_cast<size_t>(i)] != i + 1) return false;
  return true;
}
static_assert(numbers_are_consecutive(), "error list must be numbered 1..ERR_COUNT in order");

int print_default_abort_check(int) { return 0; }
void print_default_idle() {}

// Writes and flushes under the stream's lock, so that the message of one call
// reaches the stream whole even when other threads print to it too.
__attribute__((format(printf, 2, 0))) int vprint_and_flush(FILE *stream, const char *format, va_list args) {
  flockfile(stream);
  int n = std::vfprintf(stream, format, args);
  if (std::fflush(stream) != 0) n = -1;
  funlockfile(stream);
  return n;
}

// Writes "%Y-%m-%d %H:%M:%S" of a wall time (nanoseconds since 1970) in local
// time into `out`; "" when it cannot be shown.
void local_stamp(quem::platform::Nanos wall, char (&out)[41]) {
  constexpr quem::platform::Nanos kSecond = quem::platform::kNanosPerSecond;
  // Whole seconds, rounded down also before 1970.
  std::time_t seconds = static_cast<std::time_t>(wall / kSecond - (wall % kSecond < 0 ? 1 : 0));
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr || std::strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &local) == 0)
    out[0] = '\0';
}

// The capture of the calling thread (u_capture_begin .. u_capture_end).
struct Capture {
  bool active = false;
  std::string text;
};
thread_local Capture capture;

}  // namespace

extern "C" {

u_print_fn u_print = u_print_stderr;
int (*u_abort_check)(int) = print_default_abort_check;
void (*u_idle)(void) = print_default_idle;

const char *err_name(int code) try {
  // One buffer per thread: the instrument modules print from several threads.
  thread_local char buffer[512];
  if (code == 0) return "NO_ERROR";
  if (code < 1 || code > kErrorCount) {
    std::snprintf(buffer, sizeof buffer, "invalid error number %d", code);
    return buffer;
  }
  std::snprintf(buffer, sizeof buffer, "%s", kErrorNames[static_cast<size_t>(code)]);
  return buffer;
} QUEM_CATCH("")

void err_report(int code) try {
  if (code != 0) u_print("%s\n", err_name(code));
} QUEM_CATCH_VOID

void err_exit(int code) try {
  if (code == 0) return;
  u_print("%s\n", err_name(code));
  std::exit(1);
} QUEM_CATCH_VOID

int u_print_stderr(const char *format, ...) try {
  va_list args;
  va_start(args, format);
  int n = vprint_and_flush(stderr, format, args);
  va_end(args);
  return n;
} QUEM_CATCH(-1)

int u_print_stdout(const char *format, ...) try {
  va_list args;
  va_start(args, format);
  int n = vprint_and_flush(stdout, format, args);
  va_end(args);
  return n;
} QUEM_CATCH(-1)

int u_print_stream(FILE *stream, const char *format, ...) try {
  if (stream == nullptr) return -1;
  va_list args;
  va_start(args, format);
  int n = vprint_and_flush(stream, format, args);
  va_end(args);
  return n;
} QUEM_CATCH(-1)

int u_print_none(const char *, ...) try { return 0; } QUEM_CATCH(0)

FILE *u_print_target(void) try {
  if (u_print == u_print_stdout) return stdout;
  if (u_print == u_print_stderr) return stderr;
  return nullptr;
} QUEM_CATCH(nullptr)

int u_print_capture(const char *format, ...) try {
  va_list args;
  va_start(args, format);
  int n;
  if (!capture.active) {
    n = vprint_and_flush(stderr, format, args);
  } else {
    char message[512];
    va_list again;
    va_copy(again, args);
    n = std::vsnprintf(message, sizeof message, format, args);
    if (n >= 0) {
      std::size_t room = U_CAPTURE_LIMIT - capture.text.size();
      std::size_t length = static_cast<std::size_t>(n);
      if (length < sizeof message) {
        capture.text.append(message, length < room ? length : room);
      } else if (room > 0) {
        // A long message: formatted again into a buffer of its own length.
        std::string whole(length + 1, '\0');
        std::vsnprintf(whole.data(), whole.size(), format, again);
        capture.text.append(whole.data(), length < room ? length : room);
      }
    }
    va_end(again);
  }
  va_end(args);
  return n;
} QUEM_CATCH(-1)

void u_capture_begin(void) try {
  // The whole limit at once: appending then never allocates, so a message
  // about a failed allocation can still be kept.
  capture.text.clear();
  capture.text.reserve(U_CAPTURE_LIMIT);
  capture.active = true;
} QUEM_CATCH_VOID

const char *u_capture_end(void) try {
  capture.active = false;
  return capture.text.c_str();
} QUEM_CATCH("")

int u_print_timed(const char *format, ...) try {
  // Stamp and message go out in one call of the sink, so that the lines of
  // threads printing at the same time never mix.
  char stamp[41];
  local_stamp(quem::platform::clock().wall(), stamp);
  // Bounded: vsnprintf cuts a message that does not fit the 512 characters.
  char message[512];
  va_list args;
  va_start(args, format);
  int m = std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  if (m < 0) message[0] = '\0';
  return u_print("%s %s", stamp, message);
} QUEM_CATCH(-1)

}  // extern "C"
