// phasexport: converts a measurement data file into a Code V grid data file.
//
//   phasexport [options] input output      (option -f: replace an existing output)
//
// Every line goes to the standard error stream. Exit status: 0 converted,
// 1 usage, 2 input missing, 3 output exists without -f, 4 reading failed,
// 5 writing failed. Ended by SIGINT, SIGTERM, SIGHUP or SIGXFSZ (file-size
// limit), it first removes the temporary file it was writing, so that an
// interrupted conversion leaves the output's folder as it was, and then ends
// by that signal.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sys/savefile.h"
#include "quem/datafile.h"
#include "quem/dirs.h"
#include "quem/errors.h"
#include "quem/gridfile.h"
#include "quem/matrix.h"
#include "large_alloc.h"

namespace {

enum ExitStatus {
  kConverted = 0,
  kUsage = 1,
  kInputMissing = 2,
  kOutputExists = 3,
  kReadFailed = 4,
  kWriteFailed = 5,
};

int usage() {
  std::fputs("\nUsage:  phasexport [options] input output\n", stderr);
  std::fputs("\tinput  = existing Quem binary data file\n", stderr);
  std::fputs("\toutput = Code V grid data file to create\n", stderr);
  std::fputs("\n\tOptions:\n", stderr);
  std::fputs("\t\t-f\twrites output even if file already exists\n", stderr);
  return kUsage;
}

void unable(const char *input, const char *output) {
  std::fprintf(stderr, "Unable to convert \"%s\" to \"%s\" because...\n", input, output);
}

// Names from the command line are narrow file names. The library reads a
// path text that begins with a UTF-16 byte-order mark (FF FE or FE FF) as a
// wide path, so such a name is handed over as "./name": the same file, and
// no longer a mark.
std::string narrow_name(const char *name) {
  auto byte = [name](int i) { return static_cast<unsigned char>(name[i]); };
  bool marked = (byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF);
  return marked ? std::string("./") + name : std::string(name);
}

// The temporary file being written, for the signal handler: the name is
// copied before the flag is set and the flag cleared before the name changes,
// so the handler sees either no name or a whole one.
char temp_name[PATH_MAX + 1];
volatile sig_atomic_t have_temp = 0;

// Set by the tests only (QUEM_PHASEXPORT_STOP_AT_TEMP=1): the tool stops itself
// (SIGSTOP) right after the temporary file is made, so that a test can send
// a signal at a known point of the write.
bool stop_at_temp = false;

void on_temp_file(const char *path) {
  have_temp = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (path == nullptr) return;
  std::size_t length = std::strlen(path);
  if (length >= sizeof temp_name) return;  // cannot happen: a path fits PATH_MAX
  std::memcpy(temp_name, path, length + 1);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  have_temp = 1;
  if (stop_at_temp) raise(SIGSTOP);
}

// Async-signal-safe: removes the temporary file, then ends by the signal.
extern "C" void on_ending_signal(int sig) {
  if (have_temp) unlink(temp_name);
  signal(sig, SIG_DFL);
  raise(sig);
}

// A signal that the caller ignores (SIGHUP under nohup, SIGXFSZ to see a
// write fail instead) stays ignored.
void remove_temp_file_on_signals() {
  const char *stop = std::getenv("QUEM_PHASEXPORT_STOP_AT_TEMP");
  stop_at_temp = stop != nullptr && std::strcmp(stop, "1") == 0;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = on_ending_signal;
    sigemptyset(&action.sa_mask);
    for (int other : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) sigaddset(&action.sa_mask, other);
    sigaction(sig, &action, nullptr);
  }
  quem::SaveFile::set_temp_file_observer(on_temp_file);
}

}  // namespace

int main(int argc, char **argv) {
  u_malloc = phasexport::large_malloc;
  remove_temp_file_on_signals();
  if (argc < 3) return usage();

  const char *input = nullptr;
  const char *output = nullptr;
  bool overwrite = false;
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    if (arg[0] == '-') {
      // Only the second character counts: -f, -force and -fx all allow overwriting.
      if (arg[1] != 'f') return usage();
      overwrite = true;
    } else if (input == nullptr) {
      input = arg;
    } else if (output == nullptr) {
      output = arg;
    } else {
      return usage();
    }
  }
  if (input == nullptr || output == nullptr) return usage();
  const std::string input_path = narrow_name(input);
  const std::string output_path = narrow_name(output);

  if (!u_file_exists(input_path.c_str())) {
    unable(input, output);
    std::fprintf(stderr, "\t\"%s\" does not exist\n", input);
    return kInputMissing;
  }
  if (!overwrite && u_file_exists(output_path.c_str())) {
    unable(input, output);
    std::fprintf(stderr, "\t\"%s\" already exists\n", output);
    return kOutputExists;
  }

  std::fprintf(stderr, "Converting \"%s\" to \"%s\"\n", input, output);

  df_sw_info sw_info{};
  df_header header{};
  phase_matrix phase{};
  int code = df_read_file(input_path.c_str(), &sw_info, &header, nullptr, &phase);
  if (code != 0) {
    unable(input, output);
    std::fprintf(stderr, "\tthere was an error reading the file \"%s\"\n", input);
    std::fprintf(stderr, "\t%s\n", err_name(code));
    return kReadFailed;
  }

  code = grd_write_file(output_path.c_str(), &header, &phase, &sw_info);
  phase_matrix_free(&phase);
  if (code != 0) {
    unable(input, output);
    std::fprintf(stderr, "\tthere was an error writing to the file \"%s\"\n", output);
    std::fprintf(stderr, "\t%s\n", err_name(code));
    return kWriteFailed;
  }

  std::fprintf(stderr, "Conversion from \"%s\" to \"%s\" successful\n", input, output);
  return kConverted;
}
