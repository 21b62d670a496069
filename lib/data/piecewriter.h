// Writing a file made of pieces whose places are known in advance, on two
// threads: each thread makes pieces into buffers of a small pool, and only
// one thread writes at a time. A thread whose piece is made writes it when
// no write is under way, and otherwise makes the next piece, so that neither
// thread waits on the other's write while there is a buffer free (two
// threads writing one file at once mostly wait on the file's lock).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>

namespace quem::data {

// Makes piece `piece` into `text` (room for `capacity` bytes) and
// sets *size; `worker` (0 or 1) tells which thread calls, so that each can
// have its own scratch room. 0, or an error that ends the writing. Must not
// throw.
using MakePiece =
    std::function<int(std::size_t piece, int worker, char *text, std::size_t *size)>;

struct PieceWriteResult {
  int code;     // 0, make's error, ERR_CANT_WRITE_FILE
  bool making;  // the code is make's
};

// Makes pieces 0 .. pieces - 1 and writes piece i at `start` + i * `stride`
// of `fd`. Stops at the first failure; both threads have ended on return.
// The pool is made before the threads start (std::bad_alloc from here).
PieceWriteResult write_pieces(int fd, off_t start, std::size_t pieces, std::size_t stride,
                              std::size_t capacity, const MakePiece &make);

}  // namespace quem::data
