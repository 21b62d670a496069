// Runs a command-line tool as the built binary, in a folder, for the tools'
// tests: its exit status or ending signal, what it wrote to its standard
// streams, and, when a test interrupts it at its temporary file, what the
// folder held at that moment.
#pragma once

#include <sys/resource.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quem::test {

struct ToolRun {
  // A file-size limit for the run. SIGXFSZ stays at its default (the limit
  // ends the tool) unless `ignore_size_signal`, when the write fails instead.
  std::optional<rlim_t> size_limit;
  bool ignore_size_signal = false;
  // With `send` set, `stop_variable` is set to "1" in the tool's environment:
  // the tool stops itself right after making its temporary file; the folder
  // is listed, `send` is sent and the tool continued, so the signal arrives
  // in the middle of the write.
  const char *stop_variable = nullptr;
  int send = 0;
};

struct ToolResult {
  int status = -1;  // exit status, or 128 + the signal that ended the run
  int signal = 0;   // the signal that ended the run, 0 when it exited
  std::string out;  // standard output
  std::string err;  // standard error
  bool stopped = false;                    // it stopped at its temporary file
  std::vector<std::string> while_stopped;  // the folder's names then
};

// Runs `program args...` with `dir` as its working folder; no core file.
ToolResult run_tool(const std::string &program, const std::filesystem::path &dir,
                    const std::vector<std::string> &args, const ToolRun &how = {});

// The names in a folder, sorted.
std::vector<std::string> entries_of(const std::filesystem::path &dir);

}  // namespace quem::test
