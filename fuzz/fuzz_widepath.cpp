// Fuzz target: the wide-path decoder and the UTF-16/UTF-8 conversions. A
// path text is the input followed by zero bytes (so a wide path finds its
// zero unit there at the latest); what converts must convert back to the
// same units or bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "sys/widepath.h"

namespace {

std::u16string units_of(const std::uint8_t *data, std::size_t size, bool big) {
  std::u16string units;
  for (std::size_t i = 0; i + 1 < size; i += 2)
    units.push_back(static_cast<char16_t>(big ? data[i] << 8 | data[i + 1] : data[i] | data[i + 1] << 8));
  return units;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string text = quem::fuzz::input_text(data, size);
  text.append(3, '\0');
  const char *path = text.c_str();

  quem::WideOrder order = quem::wide_path_order(path);
  std::string native;
  bool ok = quem::native_path(path, native);
  if (order == quem::WideOrder::none) {
    if (!ok || native != std::string(path)) __builtin_trap();  // a narrow path stands as it is
  } else if (ok) {
    // The units up to the first zero unit, and the conversion back to them.
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(text.data());
    std::u16string units = units_of(bytes + 2, text.size() - 2, order == quem::WideOrder::big);
    units = units.substr(0, units.find(u'\0'));
    if (units.size() > quem::kMaxWidePathUnits) __builtin_trap();
    std::u16string back;
    if (!quem::utf8_to_utf16(native, back) || back != units) __builtin_trap();
  }

  // The raw bytes as UTF-8, and as little-endian UTF-16.
  std::u16string wide;
  if (quem::utf8_to_utf16(std::string_view(reinterpret_cast<const char *>(data), size), wide)) {
    std::string again;
    if (!quem::utf16_to_utf8(wide, again) || again != std::string_view(reinterpret_cast<const char *>(data), size))
      __builtin_trap();
  }
  std::u16string units = units_of(data, size, false);
  std::string utf8;
  if (quem::utf16_to_utf8(units, utf8)) {
    std::u16string again;
    if (!quem::utf8_to_utf16(utf8, again) || again != units) __builtin_trap();
  }
  return 0;
}
