/*
 * Starts a tool as a child process in a given folder, with its standard output and error sent to
 * files in a private temporary folder, plus any resource limits and a stop flag in its
 * environment. The parent then waits for it and collects its exit status or ending signal and the
 * text of both streams. When `send` is set, the parent first waits for the child to stop itself,
 * lists the folder, sends the signal and continues the child.
 */
#include "tool_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "support/capture.h"

namespace quem::test {

namespace fs = std::filesystem;

ToolResult run_tool(const std::string &program, const fs::path &dir,
                    const std::vector<std::string> &args, const ToolRun &how) {
  TempDir io;
  const std::string out_path = io.file("stdout"), err_path = io.file("stderr");
  // Everything the child needs is made before the fork: it only calls
  // async-signal-safe functions (and setenv) before execv.
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // Exit codes 120, 121 and 122 tell which setup step failed in the child before the tool itself
    // ran.
    if (chdir(dir.c_str()) != 0) _exit(120);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(121);
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (how.size_limit) {
      // With SIGXFSZ ignored, a write past the limit fails with an error the tool can report
      // instead of ending the process.
      if (how.ignore_size_signal) signal(SIGXFSZ, SIG_IGN);
      rlimit rl{*how.size_limit, *how.size_limit};
      setrlimit(RLIMIT_FSIZE, &rl);
    }
    if (how.send != 0 && how.stop_variable != nullptr) setenv(how.stop_variable, "1", 1);
    execv(argv[0], argv.data());
    _exit(122);
  }
  ToolResult r;
  int status = 0;
  if (how.send != 0) {
    // WUNTRACED makes this return when the child stops itself at its temporary file, so the
    // listing below shows that file.
    waitpid(pid, &status, WUNTRACED);
    r.stopped = WIFSTOPPED(status);
    if (r.stopped) r.while_stopped = entries_of(dir);
    // A signal sent to a stopped process stays pending; SIGCONT resumes it, so the signal is
    // delivered during the write.
    kill(pid, how.send);
    kill(pid, SIGCONT);
  }
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  // For example, a run ended by SIGTERM (15) gets status 143.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + r.signal;
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  return r;
}

std::vector<std::string> entries_of(const fs::path &dir) {
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Sorting lets listings be compared as vectors whatever order the directory yields.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace quem::test
