// The temperature-sensor simulator: frame parsing, stored values and answers.
#include "tempsensor_sim.h"

#include <algorithm>

namespace quem::sim {
namespace {

constexpr std::size_t kHead = 5;  // EOT and the four address characters
// Compared with the four bytes after EOT; any other address is answered with NAK.
const std::uint8_t kAddress[] = {'0', '0', '1', '1'};

}  // namespace

// Exclusive-or of all bytes given; 0 for an empty span.
std::uint8_t TempSensorSim::bcc(std::span<const std::uint8_t> bytes) {
  std::uint8_t x = 0;
  for (std::uint8_t b : bytes) x ^= b;
  return x;
}

Bytes TempSensorSim::text_frame(const std::string &text) {
  Bytes out;
  out.reserve(text.size() + 3);
  out.push_back(kStx);
  for (char c : text) out.push_back(static_cast<std::uint8_t>(c));
  out.push_back(kEtx);
  // subspan(1) skips STX but includes ETX; e.g. the text "E1" gives STX 'E' '1' ETX and then
  // 'E'^'1'^ETX.
  out.push_back(bcc(std::span<const std::uint8_t>(out).subspan(1)));
  return out;
}

bool TempSensorSim::take_frame(Bytes &frame) {
  // Anything before an EOT belongs to no frame.
  auto eot = std::find(partial_.begin(), partial_.end(), kEot);
  // Each call that finds junk before the first EOT counts one bad frame; with no EOT at all, the
  // whole buffer is dropped.
  if (eot != partial_.begin()) {
    ++bad_;
    partial_.erase(partial_.begin(), eot);
  }
  // EOT, the address and at least one more byte are needed to tell the frame's kind.
  if (partial_.size() < kHead + 1) return false;
  std::size_t end = 0;
  if (partial_[kHead] == kStx) {
    const auto etx = std::find(partial_.begin() + kHead, partial_.end(), kEtx);
    // The frame is whole only when ETX and the BCC byte after it have both arrived.
    if (etx == partial_.end() || etx + 1 == partial_.end()) return false;
    end = static_cast<std::size_t>(etx - partial_.begin()) + 2;  // ETX and BCC
  } else if (partial_.size() >= kHead + 2 && partial_[kHead] == 'E' && partial_[kHead + 1] == 'E') {
    end = kHead + 2;  // the error query has nothing after its two characters
  } else {
    // A read request ends at the first ENQ after the address.
    const auto enq = std::find(partial_.begin() + kHead, partial_.end(), kEnq);
    if (enq == partial_.end()) return false;
    end = static_cast<std::size_t>(enq - partial_.begin()) + 1;
  }
  frame.assign(partial_.begin(), partial_.begin() + static_cast<std::ptrdiff_t>(end));
  partial_.erase(partial_.begin(), partial_.begin() + static_cast<std::ptrdiff_t>(end));
  return true;
}

void TempSensorSim::on_receive(std::span<const std::uint8_t> bytes) {
  // Answers are collected under the lock and sent after it is released.
  std::vector<Bytes> answers;
  {
    std::lock_guard lock(mutex_);
    partial_.insert(partial_.end(), bytes.begin(), bytes.end());
    Bytes frame;
    // Each whole frame in the buffer gets its own answer, in order; an unfinished frame stays in
    // partial_ for the next call.
    while (take_frame(frame)) {
      frames_.push_back(frame);
      answers.push_back(answer(frame));
    }
  }
  for (const Bytes &a : answers) reply(a);
}

Bytes TempSensorSim::answer(const Bytes &frame) {
  // begin()+1 skips EOT; take_frame has already made sure at least six bytes are there.
  if (!std::equal(std::begin(kAddress), std::end(kAddress), frame.begin() + 1)) {
    ++bad_;
    return {kNak};
  }
  if (frame[kHead] == kStx) {
    // body is the text plus ETX, the same bytes the BCC covers; text leaves out ETX and BCC.
    const std::span<const std::uint8_t> body(frame.data() + kHead + 1, frame.size() - kHead - 2);
    const std::string text(frame.begin() + kHead + 1, frame.end() - 2);
    // Logged before any check, so writes() includes writes that were refused.
    writes_.push_back(text);
    if (bcc(body) != frame.back() || text.size() < 2) {
      ++bad_;
      return {kNak};
    }
    // Only well-formed writes use up a nak_writes count, and a refused value is not stored.
    if (nak_writes_ > 0) {
      --nak_writes_;
      return {kNak};
    }
    // The first two characters are the mnemonic and the rest is the value; e.g. "SP25.0" stores
    // "25.0" under "SP".
    values_[text.substr(0, 2)] = text.substr(2);
    return {kAck};
  }
  // Neither STX nor a closing ENQ means take_frame matched the two-character error query.
  if (frame.back() != kEnq) {  // the error query
    ++error_queries_;
    return text_frame(error_text_);
  }
  const std::string mnemonic(frame.begin() + kHead, frame.end() - 1);
  const auto it = values_.find(mnemonic);
  // Each read uses up one eot_reads count, known mnemonic or not; an unknown mnemonic is answered
  // with EOT even when no count is left.
  if (eot_reads_ > 0 || it == values_.end()) {
    if (eot_reads_ > 0) --eot_reads_;
    return {kEot};
  }
  Bytes out = text_frame(mnemonic + it->second);
  if (bad_bcc_ > 0) {
    --bad_bcc_;
    // Wraps modulo 256.
    out.back() = static_cast<std::uint8_t>(out.back() + 1);
  }
  return out;
}

void TempSensorSim::set_value(const std::string &mnemonic, const std::string &value) {
  std::lock_guard lock(mutex_);
  values_[mnemonic] = value;
}
std::string TempSensorSim::value(const std::string &mnemonic) const {
  std::lock_guard lock(mutex_);
  const auto it = values_.find(mnemonic);
  return it == values_.end() ? std::string() : it->second;
}
void TempSensorSim::set_error_text(const std::string &text) {
  std::lock_guard lock(mutex_);
  error_text_ = text;
}
void TempSensorSim::nak_writes(int times) {
  std::lock_guard lock(mutex_);
  nak_writes_ = times;
}
void TempSensorSim::bad_bcc(int times) {
  std::lock_guard lock(mutex_);
  bad_bcc_ = times;
}
void TempSensorSim::eot_reads(int times) {
  std::lock_guard lock(mutex_);
  eot_reads_ = times;
}
std::vector<Bytes> TempSensorSim::frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}
std::vector<std::string> TempSensorSim::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}
int TempSensorSim::bad_frames() const {
  std::lock_guard lock(mutex_);
  return bad_;
}
int TempSensorSim::error_queries() const {
  std::lock_guard lock(mutex_);
  return error_queries_;
}

}  // namespace quem::sim
