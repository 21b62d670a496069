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

#include "quem/datafile.h"
#include "quem/dirs.h"
#include "quem/errors.h"
#include "quem/gridfile.h"
#include "quem/matrix.h"
#include "tools/common/large_alloc.h"
#include "tools/common/tool_files.h"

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

}  // namespace

int main(int argc, char **argv) {
  u_malloc = quem_tools::large_malloc;
  quem_tools::remove_temp_file_on_signals("QUEM_PHASEXPORT_STOP_AT_TEMP");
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
  const std::string input_path = quem_tools::narrow_name(input);
  const std::string output_path = quem_tools::narrow_name(output);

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
