/*
 * Streams blocks to `fd_` through a ring of kBlocks slots of kBlockSize bytes in one allocation.
 * next_block() gives slot `handed_ % kBlocks` once fewer than kBlocks blocks are outstanding,
 * submit() records its size and advances `handed_`, and run() writes slot `written_ % kBlocks` and
 * advances `written_`, so blocks are written in the order they were handed over. The counters,
 * `sizes_`, `error_`, `closing_` and `finished_` are shared under `lock_`, and each change is
 * signalled on `changed_`. finish() sets `closing_` and joins the thread; without a thread,
 * submit() writes the block itself.
 */
#include "data/bgwriter.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/worker_thread.h"
#include "sys/filehandle.h"

namespace quem::data {

namespace {

constexpr std::size_t kArea = BackgroundWriter::kBlockSize * BackgroundWriter::kBlocks;
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// aligned_alloc needs a size that is a multiple of the alignment: 1 MiB × 4 = 4 MiB, two 2 MiB
// huge pages.
static_assert(kArea % kHugePage == 0);

}  // namespace

BackgroundWriter::BackgroundWriter(int fd) : fd_(fd) {
  // In huge pages when they can be had: a handful of page faults instead of
  // a thousand.
  blocks_ = static_cast<char *>(std::aligned_alloc(kHugePage, kArea));
  if (blocks_ == nullptr) {
    error_ = ENOMEM;
    return;
  }
  (void)madvise(blocks_, kArea, MADV_HUGEPAGE);
  try {
    thread_ = platform::worker_thread([this] { run(); });
  } catch (const std::system_error &) {
    // No thread: submit() writes on the caller's thread.
  }
}

BackgroundWriter::~BackgroundWriter() {
  finish();
  std::free(blocks_);
}

char *BackgroundWriter::next_block() {
  std::unique_lock<std::mutex> hold(lock_);
  if (blocks_ == nullptr || finished_) return nullptr;
  // `written_` never exceeds `handed_`, so the unsigned difference is the count of outstanding
  // blocks; handed_ 6, written_ 2 waits until the writer finishes block 2.
  changed_.wait(hold, [this] { return error_ != 0 || handed_ - written_ < kBlocks; });
  if (error_ != 0) return nullptr;
  return blocks_ + (handed_ % kBlocks) * kBlockSize;
}

void BackgroundWriter::submit(std::size_t size) {
  std::size_t index = 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (blocks_ == nullptr || finished_ || error_ != 0) return;
    index = handed_ % kBlocks;
    // Clamped so a write never reads past its slot.
    sizes_[index] = size < kBlockSize ? size : kBlockSize;
    ++handed_;
  }
  if (thread_.joinable()) {
    changed_.notify_all();
    return;
  }
  bool ok = write_block(index);
  // errno is read before taking the lock; a failure with errno 0 still records EIO so `error_`
  // becomes nonzero.
  int cause = ok ? 0 : (errno != 0 ? errno : EIO);
  std::lock_guard<std::mutex> hold(lock_);
  if (!ok) error_ = cause;
  ++written_;
}

bool BackgroundWriter::write_block(std::size_t index) {
  return quem::write_all(fd_, blocks_ + index * kBlockSize, sizes_[index]);
}

void BackgroundWriter::run() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    changed_.wait(hold, [this] { return closing_ || error_ != 0 || written_ < handed_; });
    if (error_ != 0 || written_ == handed_) return;  // failed, or closing with all written
    std::size_t index = written_ % kBlocks;
    // Unlocked while writing so the caller can fill other slots; this slot is not handed out again
    // until `written_` moves past it.
    hold.unlock();
    bool ok = write_block(index);
    int cause = ok ? 0 : (errno != 0 ? errno : EIO);
    hold.lock();
    if (!ok) error_ = cause;
    // Counted even after a failure, so next_block() waiting on the count sees the change.
    ++written_;
    changed_.notify_all();
  }
}

int BackgroundWriter::finish() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (finished_) return error_;
    closing_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> hold(lock_);
  // Set only after the join, so later next_block() and submit() calls return at once.
  finished_ = true;
  return error_;
}

}  // namespace quem::data
