// Opening a text file to read. Only a regular file is read: a FIFO, a
// terminal or a device such as /dev/zero is refused at once (a FIFO is opened
// without waiting for a writer), and so is a file larger than the reader's
// stated limit. The reader bounds what it reads by the same limit (a file
// may grow while it is read): LineReader's byte limit, or read_text().
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "sys/filehandle.h"

namespace quem {

// Limits of the library's text readers.
inline constexpr std::uint64_t kPairsFileLimit = std::uint64_t{64} << 20;     // 64 MiB
inline constexpr std::uint64_t kZoomFileLimit = std::uint64_t{1} << 20;       // 1 MiB
inline constexpr std::uint64_t kMaterialsFileLimit = std::uint64_t{4} << 20;  // 4 MiB
// 100 sections of 8192 points at 100 characters a line, and room for comments.
inline constexpr std::uint64_t kBadPixelFileLimit = std::uint64_t{96} << 20;  // 96 MiB
inline constexpr std::uint64_t kEchoFileLimit = std::uint64_t{16} << 20;         // 16 MiB
inline constexpr std::uint64_t kCalibrationFileLimit = std::uint64_t{16} << 20;  // 16 MiB

enum class TextOpen {
  ok,
  cant_open,    // no such file, no permission, a bad path text (errno set)
  not_regular,  // a folder, FIFO, terminal, device or socket
  too_large,    // a regular file larger than the limit
};

// Opens the file of a path text (narrow, or wide after a UTF-16 byte-order
// mark) for reading in binary mode. `file` holds the stream on ok.
TextOpen open_text_file(const char *path, std::uint64_t limit, UniqueFile &file);

// Reads the rest of the stream into text, which ends at the first Ctrl-Z
// (the end-of-file mark of a Windows text-mode read, as the calibration file
// was always read). False on a read error, or when the text would exceed
// `limit` bytes.
bool read_text(std::FILE *stream, std::uint64_t limit, std::string &text);

}  // namespace quem
