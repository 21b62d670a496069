// What the command-line tools (phasexport, phaseview) share about their file
// names and their output: names from the command line are always narrow, and
// a run ended by a signal removes the temporary file of its save first.
#pragma once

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

}  // namespace quem_tools
