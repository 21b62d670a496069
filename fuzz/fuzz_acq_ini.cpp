// Fuzz target: the profile (INI) reader on arbitrary text; a value found is
// never longer than asked for and holds no line end.
#include <cstddef>
#include <cstdint>

#include "acq/ini.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const char *path = quem::fuzz::input_file(data, size).path();
  std::string value = quem::acq::ini_file_value(path, "ACQDEVICE1", "MODULE", "", 255);
  if (value.size() > 255) __builtin_trap();
  if (value.find('\n') != std::string::npos) __builtin_trap();
  return 0;
}
