/*
 * Reads phase cells with pread in pieces of kPhasePiece, turning each piece to host order and
 * taking its extremes straight after it is read. in_two_halves splits a range in two and gives
 * each half its own extremes, so the threads share none. It merges them after run_on_two_threads
 * returns.
 */
#include "data/phaseread.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/worker_thread.h"

namespace quem::data {

void take_phase_piece(std::int32_t *cells, std::size_t n, CellExtremes &found) {
  to_host_order(cells, n);
  found.add(cells, n);
}

// pread moves no file position, so a short or EINTR-interrupted read resumes at offset + got. A
// return of 0 (end of file) gives false.
bool pread_stored_cells(int fd, off_t offset, std::int32_t *cells, std::size_t count) {
  auto *bytes = reinterpret_cast<char *>(cells);
  const std::size_t size = count * 4;
  std::size_t got = 0;
  while (got < size) {
    ssize_t r = ::pread(fd, bytes + got, size - got, offset + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

bool pread_phase_cells(int fd, off_t offset, std::int32_t *cells, std::size_t count,
                       CellExtremes &found) {
  for (std::size_t at = 0; at < count; at += kPhasePiece) {
    const std::size_t n = std::min(kPhasePiece, count - at);
    if (!pread_stored_cells(fd, offset + static_cast<off_t>(at * 4), cells + at, n)) return false;
    take_phase_piece(cells + at, n, found);
  }
  return true;
}

bool in_two_halves(
    std::size_t count, CellExtremes &found,
    const std::function<bool(int half, std::size_t first, std::size_t n, CellExtremes &)> &body) {
  // An odd count gives half 1 the extra cell: count 7 splits into 0..2 and 3..6.
  const std::size_t half = count / 2;
  CellExtremes parts[2];
  bool ok[2] = {false, false};
  platform::run_on_two_threads([&](int k) {
    ok[k] = k == 0 ? body(0, 0, half, parts[0]) : body(1, half, count - half, parts[1]);
  });
  found.merge(parts[0]);
  found.merge(parts[1]);
  return ok[0] && ok[1];
}

}  // namespace quem::data
