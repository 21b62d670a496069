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
#include <cstdio>
#include <string>

#include "data/convert.h"
#include "quem/dirs.h"
#include "quem/errors.h"
#include "tools/common/large_alloc.h"
#include "tools/common/tool_files.h"

namespace {

int usage() {
  std::fputs("\nUsage:  phasexport [options] input output\n", stderr);
  std::fputs("\tinput  = existing Quem binary data file\n", stderr);
  std::fputs("\toutput = Code V grid data file to create\n", stderr);
  std::fputs("\n\tOptions:\n", stderr);
  std::fputs("\t\t-f\twrites output even if file already exists\n", stderr);
  return quem_tools::kUsage;
}

}  // namespace

int main(int argc, char **argv) {
  u_malloc = quem_tools::large_malloc;
  quem_tools::remove_temp_file_on_signals("QUEM_PHASEXPORT_STOP_AT_TEMP");
  quem_tools::ToolFiles files{"convert"};
  if (!quem_tools::parse_command_line(argc, argv, files)) return usage();
  if (int status = files.check()) return status;

  std::fprintf(stderr, "Converting \"%s\" to \"%s\"\n", files.input, files.output);

  quem::data::ConvertStep failed = quem::data::ConvertStep::reading;
  int code = quem::data::convert_to_grid(files.input_path.c_str(), files.output_path.c_str(),
                                         &failed);
  if (code != 0)
    return failed == quem::data::ConvertStep::reading ? files.read_failed(code)
                                                       : files.write_failed(code);

  std::fprintf(stderr, "Conversion from \"%s\" to \"%s\" successful\n", files.input, files.output);
  return quem_tools::kDone;
}
