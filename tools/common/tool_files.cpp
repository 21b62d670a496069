/*
 * Shared command-line and file handling for the tools: parse_command_line fills a ToolFiles with
 * the two names and the overwrite flag, check reports a missing input or an existing output, and
 * read_failed and write_failed print the reason and return the tool's status.
 * remove_temp_file_on_signals installs one handler for four ending signals and registers
 * on_temp_file with SaveFile, so the handler knows the current temporary file and unlinks it
 * before the process ends by that same signal.
 */
#include "tool_files.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quem/dirs.h"
#include "quem/errors.h"

#include "sys/savefile.h"

namespace quem_tools {

std::string narrow_name(const char *name) {
  auto byte = [name](int i) { return static_cast<unsigned char>(name[i]); };
  // For example "\xFF\xFE" "in.dat" becomes "./\xFF\xFEin.dat" as a path; the names printed in
  // messages stay as typed.
  bool marked = (byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF);
  return marked ? std::string("./") + name : std::string(name);
}

namespace {

// The temporary file being written, for the signal handler: the name is
// copied before the flag is set and the flag cleared before the name changes,
// so the handler sees either no name or a whole one.
char temp_name[PATH_MAX + 1];
volatile sig_atomic_t have_temp = 0;

// Set by the tests only (see remove_temp_file_on_signals).
bool stop_at_temp = false;

void on_temp_file(const char *path) {
  have_temp = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  // A null path leaves the flag cleared, so the handler removes nothing.
  if (path == nullptr) return;
  std::size_t length = std::strlen(path);
  if (length >= sizeof temp_name) return;  // cannot happen: a path fits PATH_MAX
  std::memcpy(temp_name, path, length + 1);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  have_temp = 1;
  // SIGSTOP cannot be caught; the test runner waits for this stop before it signals.
  if (stop_at_temp) raise(SIGSTOP);
}

// Async-signal-safe: removes the temporary file, then ends by the signal.
extern "C" void on_ending_signal(int sig) {
  if (have_temp) unlink(temp_name);
  // Resetting to the default and raising again makes the process end by the signal itself, so the
  // parent sees WIFSIGNALED.
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void remove_temp_file_on_signals(const char *stop_variable) {
  const char *stop = stop_variable != nullptr ? std::getenv(stop_variable) : nullptr;
  stop_at_temp = stop != nullptr && std::strcmp(stop, "1") == 0;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) {
    struct sigaction old {};
    // A signal the parent set to be ignored stays ignored: with SIGXFSZ ignored, a write past the
    // file-size limit fails and is reported as ERR_CANT_WRITE_FILE.
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = on_ending_signal;
    sigemptyset(&action.sa_mask);
    // Blocking the other three during the handler keeps a second signal from entering it while it
    // unlinks.
    for (int other : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) sigaddset(&action.sa_mask, other);
    sigaction(sig, &action, nullptr);
  }
  quem::SaveFile::set_temp_file_observer(on_temp_file);
}

void ToolFiles::unable() const {
  std::fprintf(stderr, "Unable to %s \"%s\" to \"%s\" because...\n", verb, input, output);
}

int ToolFiles::check() const {
  // The input is checked first, so a missing input is reported even when the output also exists.
  if (!u_file_exists(input_path.c_str())) {
    unable();
    std::fprintf(stderr, "\t\"%s\" does not exist\n", input);
    return kInputMissing;
  }
  if (!overwrite && u_file_exists(output_path.c_str())) {
    unable();
    std::fprintf(stderr, "\t\"%s\" already exists\n", output);
    return kOutputExists;
  }
  return 0;
}

int ToolFiles::read_failed(int code) const {
  unable();
  std::fprintf(stderr, "\tthere was an error reading the file \"%s\"\n", input);
  std::fprintf(stderr, "\t%s\n", err_name(code));
  return kReadFailed;
}

int ToolFiles::write_failed(int code) const {
  unable();
  std::fprintf(stderr, "\tthere was an error writing to the file \"%s\"\n", output);
  std::fprintf(stderr, "\t%s\n", err_name(code));
  return kWriteFailed;
}

bool parse_command_line(int argc, char **argv, ToolFiles &files, const OptionParser &option) {
  // Fewer than three entries cannot hold the program name and two file names.
  if (argc < 3) return false;
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    if (arg[0] == '-') {
      // Any argument beginning "-f" sets overwrite, so "-force" and "-fx" count; "-F" and a lone
      // "-" go to the option parser or fail.
      if (arg[1] == 'f')
        files.overwrite = true;
      else if (!option || !option(argc, argv, i))
        return false;
    } else if (files.input == nullptr) {
      files.input = arg;
    } else if (files.output == nullptr) {
      files.output = arg;
    } else {
      return false;
    }
  }
  if (files.input == nullptr || files.output == nullptr) return false;
  // Only the paths are narrowed; input and output keep the typed text for messages.
  files.input_path = narrow_name(files.input);
  files.output_path = narrow_name(files.output);
  return true;
}

}  // namespace quem_tools
