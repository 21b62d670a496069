// Writes a stream of blocks to a file descriptor on a thread of its own, so
// that the caller fills the next block while the previous one is written:
// formatting and the kernel's copy into the file run on two cores at once.
// The blocks are written in the order they were handed over, and every write
// is checked; after the first failure nothing more is written and the caller
// is told at its next request for a block.
//
// The thread is a worker thread (platform/worker_thread.h: a program's
// signal handlers run on the program's threads, SIGXFSZ and SIGPIPE of a
// failed write reach the writer as they would reach a caller writing on its
// own thread). It is joined by finish() or the destructor on every path. When no thread can be started, the blocks
// are written by the caller's thread as they are handed over.
//
// The hand-over waits have no time limit and no part in virtual time: the
// thread never waits on the clock, and each wait ends as soon as the other
// side has written or filled a block.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace quem::data {

class BackgroundWriter {
 public:
  // Bytes of one block; blocks in flight at the most.
  static constexpr std::size_t kBlockSize = std::size_t{1} << 20;
  static constexpr std::size_t kBlocks = 4;

  explicit BackgroundWriter(int fd);
  ~BackgroundWriter();  // finish() when the caller did not
  BackgroundWriter(const BackgroundWriter &) = delete;
  BackgroundWriter &operator=(const BackgroundWriter &) = delete;

  // Whether the blocks could be had (false: out of memory, nothing to do).
  bool ready() const { return blocks_ != nullptr; }

  // The next block to fill, kBlockSize bytes; waits while every block is
  // still being written. Null once a write has failed or when no memory
  // could be had for the blocks (see finish()).
  char *next_block();
  // Hands over the block next_block() gave, with its first `size` bytes
  // filled (at most kBlockSize).
  void submit(std::size_t size);
  // Waits until every block handed over is written and ends the thread:
  // 0, or the errno of the first failed write (ENOMEM when there was no
  // memory for the blocks). Further calls give the same answer.
  int finish();

 private:
  void run();
  bool write_block(std::size_t index);

  const int fd_;
  char *blocks_ = nullptr;
  std::size_t sizes_[kBlocks] = {};
  std::size_t handed_ = 0;   // blocks handed over so far
  std::size_t written_ = 0;  // blocks written (or given up) so far
  bool closing_ = false;
  int error_ = 0;
  bool finished_ = false;
  std::mutex lock_;
  std::condition_variable changed_;
  std::thread thread_;
};

}  // namespace quem::data
