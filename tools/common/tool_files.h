// What the command-line tools (phasexport, phaseview) share about their file
// names and their output: the command line `tool [options] input output`,
// the checks of the two files and the messages of a failed run, names from
// the command line that are always narrow, and a run ended by a signal that
// removes the temporary file of its save first.
#pragma once

#include <functional>
#include <string>

namespace quem_tools {

// Names from the command line are narrow file names. The library reads a
// path text that begins with a UTF-16 byte-order mark (FF FE or FE FF) as a
// wide path, so such a name is handed over as "./name": the same file, and
// no longer a mark.
std::string narrow_name(const char *name);

// Installs handlers for SIGINT, SIGTERM, SIGHUP and SIGXFSZ (file-size limit)
// that remove the temporary file the library's save is writing, then end the
// process by that signal, so that an interrupted run leaves the output's
// folder as it was. A signal that the caller ignores (SIGHUP under nohup,
// SIGXFSZ to see a write fail instead) stays ignored.
//
// `stop_variable` names an environment variable for the tests: set to "1",
// the tool stops itself (SIGSTOP) right after the temporary file is made, so
// that a test can send a signal at a known point of the write.
void remove_temp_file_on_signals(const char *stop_variable);

// The exit statuses of both tools.
enum ExitStatus {
  kDone = 0,
  kUsage = 1,
  kInputMissing = 2,
  kOutputExists = 3,
  kReadFailed = 4,
  kWriteFailed = 5,
};

// A tool's input and output as named on the command line, and the messages
// of a run that fails. Every line goes to the standard error stream.
struct ToolFiles {
  explicit ToolFiles(const char *verb_) : verb(verb_) {}

  const char *verb;  // "Unable to <verb> ..."
  const char *input = nullptr;
  const char *output = nullptr;
  bool overwrite = false;  // -f
  std::string input_path, output_path;  // the names as the library is given them (narrow_name)

  // "Unable to <verb> "input" to "output" because...", the first line of
  // every failure; the lines that say why follow it.
  void unable() const;
  // 0 when the input exists and the output may be written (it does not
  // exist, or -f was given); otherwise prints why and answers kInputMissing
  // or kOutputExists.
  int check() const;
  // A failed read of the input or write of the output with the library's
  // code: prints the failure and the code's name, answers kReadFailed or
  // kWriteFailed.
  int read_failed(int code) const;
  int write_failed(int code) const;
};

// The tool's own options besides -f: `option(argc, argv, i)` takes argv[i]
// (it may consume following arguments by advancing i) and answers false
// when it is not an option of the tool or its value is wrong.
using OptionParser = std::function<bool(int argc, char **argv, int &i)>;

// Reads `tool [options] input output` into files. Only the second character
// of an option names it: -f, -force and -fx all allow overwriting; any other
// option goes to `option` (none: every other option is refused). False (the
// caller prints its usage) with fewer than two arguments, a refused option,
// a missing name or a third one.
bool parse_command_line(int argc, char **argv, ToolFiles &files, const OptionParser &option = {});

}  // namespace quem_tools
