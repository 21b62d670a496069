#include "data/piecewriter.h"

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/worker_thread.h"
#include "quem/errors.h"
#include "sys/filehandle.h"

namespace quem::data {

namespace {

// Buffers in the pool: one being written, one being made by each thread, and
// one made ahead.
constexpr std::size_t kBuffers = 4;

struct Made {
  std::size_t buffer;
  std::size_t piece;
  std::size_t size;
};

// The pool's state, guarded by `lock_`: free buffers, made pieces waiting to
// be written (oldest first), the next piece to make, whether a write is under
// way, the first failure.
class Pool {
 public:
  explicit Pool(std::size_t capacity) {
    for (std::size_t i = 0; i < kBuffers; ++i) {
      texts_[i] = std::make_unique_for_overwrite<char[]>(capacity);  // no need to clear
      free_[i] = i;
    }
    free_count_ = kBuffers;
  }

  void work(int worker, int fd, off_t start, std::size_t pieces, std::size_t stride,
            const MakePiece &make) {
    std::unique_lock<std::mutex> hold(lock_);
    while (result_.code == 0) {
      if (made_count_ > 0 && !writing_) {
        const Made m = made_[made_first_];
        made_first_ = (made_first_ + 1) % kBuffers;
        --made_count_;
        writing_ = true;
        hold.unlock();
        const bool ok = write_all_at(fd, texts_[m.buffer].get(), m.size,
                                     start + static_cast<off_t>(m.piece * stride));
        hold.lock();
        writing_ = false;
        free_[free_count_++] = m.buffer;
        if (!ok) fail({ERR_CANT_WRITE_FILE, false});
        changed_.notify_all();
        continue;
      }
      if (next_ < pieces && free_count_ > 0) {
        const std::size_t piece = next_++;
        const std::size_t buffer = free_[--free_count_];
        hold.unlock();
        std::size_t size = 0;
        const int code = make(piece, worker, texts_[buffer].get(), &size);
        hold.lock();
        if (code != 0) {
          fail({code, true});
        } else {
          made_[(made_first_ + made_count_) % kBuffers] = {buffer, piece, size};
          ++made_count_;
        }
        changed_.notify_all();
        continue;
      }
      if (next_ == pieces && made_count_ == 0) break;  // the rest is the other thread's
      changed_.wait(hold);  // a write under way, and nothing else to do
    }
  }

  PieceWriteResult result() const { return result_; }

 private:
  void fail(PieceWriteResult failure) {
    if (result_.code == 0) result_ = failure;
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::array<std::unique_ptr<char[]>, kBuffers> texts_;
  std::array<std::size_t, kBuffers> free_{};
  std::size_t free_count_ = 0;
  std::array<Made, kBuffers> made_{};
  std::size_t made_first_ = 0, made_count_ = 0;
  std::size_t next_ = 0;
  bool writing_ = false;
  PieceWriteResult result_{0, false};
};

}  // namespace

PieceWriteResult write_pieces(int fd, off_t start, std::size_t pieces, std::size_t stride,
                              std::size_t capacity, const MakePiece &make) {
  Pool pool(capacity);
  platform::run_on_two_threads(
      [&](int worker) { pool.work(worker, fd, start, pieces, stride, make); });
  return pool.result();
}

}  // namespace quem::data
