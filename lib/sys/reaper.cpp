/*
 * Keeps one lazily started thread that polls a wake pipe together with a pidfd for each
 * handed-over child. add() registers a child under the mutex and writes a byte to the pipe so the
 * thread rebuilds its poll list. A readable pidfd means the child ended, and it is reaped with a
 * blocking waitpid. stop(), run by the global's destructor, wakes and joins the thread, then
 * closes every descriptor.
 */
#include "sys/reaper.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace quem {

namespace {

void reap(pid_t pid, int flags) {
  int status = 0;
  while (waitpid(pid, &status, flags) < 0 && errno == EINTR) {
  }
}

class Reaper {
 public:
  ~Reaper() { stop(); }

  void add(pid_t pid) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Children handed over without a descriptor: reap those that ended.
    for (auto it = without_fd_.begin(); it != without_fd_.end();) {
      int status = 0;
      pid_t r = waitpid(*it, &status, WNOHANG);
      // A child is dropped when it was reaped just now or when waitpid says it is no longer this
      // process's child (ECHILD); a still-running child, for which waitpid returns 0, stays.
      it = (r == *it || (r < 0 && errno == ECHILD)) ? without_fd_.erase(it) : it + 1;
    }
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    // Without a thread the pidfd would never be polled, so it is closed and the child falls back
    // to the WNOHANG list.
    if (fd < 0 || !start_locked()) {
      if (fd >= 0) close(fd);
      without_fd_.push_back(pid);
      return;
    }
    children_.push_back({pid, fd});
    wake_locked();
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!thread_.joinable()) return;
      stopping_ = true;
      wake_locked();
    }
    thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Child &c : children_) close(c.fd);
    children_.clear();
    close(wake_[0]);
    close(wake_[1]);
  }

 private:
  struct Child {
    pid_t pid;
    int fd;
  };

  bool start_locked() {
    if (thread_.joinable()) return true;
    // The pipe is non-blocking so that draining it stops at empty instead of hanging the thread,
    // and a full pipe makes wake_locked return instead of blocking add().
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error &) {
      close(wake_[0]);
      close(wake_[1]);
      return false;
    }
    return true;
  }

  void wake_locked() {
    char byte = 1;
    while (write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
    }
  }

  // Waits (without a time-out: nothing here is timed) until a child ends or
  // the list changes, then reaps the children that ended.
  void run() {
    std::vector<pollfd> fds;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        fds.assign(1, pollfd{wake_[0], POLLIN, 0});
        for (const Child &c : children_) fds.push_back(pollfd{c.fd, POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;  // EINTR
      char drain[64];
      while (read(wake_[0], drain, sizeof drain) > 0) {
      }
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto it = children_.begin(); it != children_.end();) {
        pollfd ended{it->fd, POLLIN, 0};
        // Each pidfd is checked again with a zero time-out under the lock, because the first
        // poll's results belong to a list that add() may have changed since.
        if (::poll(&ended, 1, 0) == 1) {
          reap(it->pid, 0);
          close(it->fd);
          it = children_.erase(it);
        } else {
          ++it;
        }
      }
    }
  }

  std::mutex mutex_;
  std::thread thread_;
  int wake_[2] = {-1, -1};
  bool stopping_ = false;
  std::vector<Child> children_;
  std::vector<pid_t> without_fd_;
};

Reaper g_reaper;

}  // namespace

void reap_when_ended(pid_t pid) { g_reaper.add(pid); }

}  // namespace quem
