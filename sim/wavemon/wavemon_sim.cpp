// The wave-monitor simulator: command parsing, the device state and the
// answers.
#include "wavemon_sim.h"

#include <bit>
#include <cstdlib>
#include <optional>

namespace quem::sim {
namespace {

// The monitor's commands, as it describes them: the text before any value,
// and the length of the data before the closing ACK (0: ACK alone).
struct Command {
  // Matched as a prefix of the received command line.
  const char *name;
  int reply;
};
const Command kCommands[] = {
    {"LO?", 4}, {"LO=", 0}, {"MS?", 36}, {"CL=", 0}, {"SS=", 0}, {"CC?", -1 /* 4 or 40 */}, {"RR=", 8},
};

// Returns the first entry whose name begins the command and whose shape fits: a query must be the
// name alone, and a setting needs at least one character after '='. For example, "LO?" matches,
// while "LO=" alone and "LO?1" match nothing.
const Command *find(const std::string &command) {
  for (const Command &c : kCommands) {
    const std::string name = c.name;
    if (command.compare(0, name.size(), name) != 0) continue;
    // A query is the name alone; a setting has a value after '='.
    if (name.back() == '?' ? command.size() == name.size() : command.size() > name.size()) return &c;
  }
  return nullptr;
}

void put_u32(Bytes &out, std::uint32_t v) {
  // Little-endian: the low byte goes first.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Sends the float's bit pattern as a little-endian word.
void put_f32(Bytes &out, float v) { put_u32(out, std::bit_cast<std::uint32_t>(v)); }

// Base-10 signed number; the whole text must be consumed, so "" and "12x" are rejected.
std::optional<long long> whole_number(const std::string &text) {
  if (text.empty()) return std::nullopt;
  char *end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (end == nullptr || *end != '\0') return std::nullopt;
  return v;
}

}  // namespace

WaveMonSim::WaveMonSim() = default;

// Commands end at CR; bytes after the last CR wait in partial_ for the next call.
void WaveMonSim::on_receive(std::span<const std::uint8_t> bytes) {
  std::vector<std::string> whole;
  {
    std::lock_guard lock(mutex_);
    for (std::uint8_t b : bytes) {
      if (b == '\r') {
        whole.push_back(partial_);
        partial_.clear();
      } else {
        partial_.push_back(static_cast<char>(b));
      }
    }
  }
  // Handled outside the lock, because handle takes the mutex itself.
  for (const std::string &c : whole) handle(c);
}

void WaveMonSim::handle(const std::string &command) {
  Bytes out;
  {
    std::lock_guard lock(mutex_);
    commands_.push_back(command);
    bool raw = false;
    out = answer(command, raw);
    // A raw answer goes out as given; the faults wait for the next answer.
    if (!raw && !pending_.empty() && !out.empty()) {
      out.back() = pending_.front().closing;
      // An entry pushed with times of 0 or less is removed after one use.
      if (--pending_.front().times <= 0) pending_.erase(pending_.begin());
    }
  }
  reply(out);
}

Bytes WaveMonSim::answer(const std::string &command, bool &raw) {
  // A set_answer entry takes precedence over parsing, so the command changes no state; it is still
  // logged in commands_.
  if (auto it = answers_.find(command); it != answers_.end()) {
    raw = true;
    return it->second;
  }
  const Command *known = find(command);
  if (known == nullptr) {
    ++unknown_;
    // Only unmatched commands are counted; a malformed setting gets NAK without being counted.
    return {kNak};
  }
  const std::string name = known->name;
  const std::string value = command.substr(name.size());
  Bytes out;
  if (name == "LO?") {
    ++laser_reads_;
    // With a delay of 2, a LO= leaves the first LO? showing the old state and the second showing
    // the target. A negative delay leaves laser_pending_ at -1, which the > 0 test skips, so the
    // laser never reaches its target.
    if (laser_pending_ > 0 && --laser_pending_ == 0) laser_ = laser_target_;
    put_u32(out, laser_bits_ | (laser_ ? kLaserBit : 0u));
  } else if (name == "LO=") {
    if (value != "0" && value != "1") return {kNak};
    laser_target_ = value == "1";
    if (laser_delay_ == 0) laser_ = laser_target_;
    else laser_pending_ = laser_delay_ < 0 ? -1 : laser_delay_;
  } else if (name == "MS?") {
    std::array<std::uint32_t, 9> words = status_;
    // The first MS? after set_status_words shows status_[0]; each later read shows the later word,
    // if one is set.
    if (status_reads_ > 0 && !later_word0_.empty()) words[0] = later_word0_.front();
    ++status_reads_;
    for (std::uint32_t w : words) put_u32(out, w);
  } else if (name == "CL=") {
    const auto v = whole_number(value);
    if (!v) return {kNak};
    opd_ = *v;
  } else if (name == "SS=") {
    gain_text_ = value;
    // The text is kept as sent; strtof yields 0 when nothing parses.
    sys_gain_ = std::strtof(value.c_str(), nullptr);
  } else if (name == "CC?") {
    // The monitor's kind as its last status showed it.
    std::uint32_t word0 = status_[0];
    // Two or more reads mean the last MS? already showed the later word, so CC? follows that.
    if (status_reads_ > 1 && !later_word0_.empty()) word0 = later_word0_.front();
    if ((word0 & kFullCal) != 0) {
      // A full calibration is 4 gains, the system gain, 4 two-byte offsets and 3 phases: 16+4+8+12
      // = 40 data bytes. Otherwise only the 4-byte system gain is sent.
      for (float g : adc_gain_) put_f32(out, g);
      put_f32(out, sys_gain_);
      for (std::uint16_t o : adc_offset_) {
        out.push_back(static_cast<std::uint8_t>(o));
        out.push_back(static_cast<std::uint8_t>(o >> 8));
      }
      for (float p : phase_offset_) put_f32(out, p);
    } else {
      put_f32(out, sys_gain_);
    }
  } else if (name == "RR=") {
    // "RR=a,b" needs two whole numbers; the answer is the configured pair, not the request.
    const auto comma = value.find(',');
    const auto a = whole_number(value.substr(0, comma));
    const auto b = comma == std::string::npos ? std::nullopt : whole_number(value.substr(comma + 1));
    if (!a || !b) return {kNak};
    ramp_a_ = static_cast<long>(*a);
    ramp_b_ = static_cast<long>(*b);
    put_u32(out, static_cast<std::uint32_t>(ramp_first_));
    put_u32(out, static_cast<std::uint32_t>(ramp_second_));
  }
  // Every accepted command closes with ACK; a setting answers with ACK alone.
  out.push_back(kAck);
  return out;
}

void WaveMonSim::set_status_words(const std::array<std::uint32_t, 9> &words) {
  std::lock_guard lock(mutex_);
  status_ = words;
  // Resets the read count and drops the later word, so the next MS? shows these words again.
  status_reads_ = 0;
  later_word0_.clear();
}
std::array<std::uint32_t, 9> WaveMonSim::status_words() const {
  std::lock_guard lock(mutex_);
  return status_;
}
void WaveMonSim::set_tune_limits_mhz(float upper_range, float lower_rate, float upper_rate) {
  std::lock_guard lock(mutex_);
  status_[3] = std::bit_cast<std::uint32_t>(upper_range);
  status_[4] = std::bit_cast<std::uint32_t>(lower_rate);
  status_[5] = std::bit_cast<std::uint32_t>(upper_rate);
}
void WaveMonSim::set_later_status_word(std::uint32_t word0) {
  std::lock_guard lock(mutex_);
  // Replaces any earlier later word.
  later_word0_.assign(1, word0);
}
void WaveMonSim::set_calibration(const std::array<float, 4> &adc_gain, float sys_gain,
                                 const std::array<std::uint16_t, 4> &adc_offset,
                                 const std::array<float, 3> &phase_offset) {
  std::lock_guard lock(mutex_);
  adc_gain_ = adc_gain;
  sys_gain_ = sys_gain;
  adc_offset_ = adc_offset;
  phase_offset_ = phase_offset;
}
void WaveMonSim::set_laser(bool on, std::uint32_t other_bits) {
  std::lock_guard lock(mutex_);
  laser_ = laser_target_ = on;
  // The laser bit is cleared from other_bits, so only laser_ controls it in LO? answers.
  laser_bits_ = other_bits & ~kLaserBit;
}
void WaveMonSim::set_laser_delay(int reads) {
  std::lock_guard lock(mutex_);
  laser_delay_ = reads;
}
bool WaveMonSim::laser_on() const {
  std::lock_guard lock(mutex_);
  return laser_;
}
int WaveMonSim::laser_reads() const {
  std::lock_guard lock(mutex_);
  return laser_reads_;
}
void WaveMonSim::set_ramp_pair(std::int32_t first, std::int32_t second) {
  std::lock_guard lock(mutex_);
  ramp_first_ = first;
  ramp_second_ = second;
}
std::pair<long, long> WaveMonSim::last_ramp_request() const {
  std::lock_guard lock(mutex_);
  return {ramp_a_, ramp_b_};
}
long long WaveMonSim::monitor_opd() const {
  std::lock_guard lock(mutex_);
  return opd_;
}
std::string WaveMonSim::sys_gain_text() const {
  std::lock_guard lock(mutex_);
  return gain_text_;
}
void WaveMonSim::set_answer(const std::string &command, Bytes reply) {
  std::lock_guard lock(mutex_);
  answers_[command] = std::move(reply);
}
void WaveMonSim::nak(int times) {
  std::lock_guard lock(mutex_);
  pending_.push_back({kNak, times});
}
void WaveMonSim::bad_closing_byte(std::uint8_t byte, int times) {
  std::lock_guard lock(mutex_);
  pending_.push_back({byte, times});
}
std::vector<std::string> WaveMonSim::commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}
int WaveMonSim::unknown_commands() const {
  std::lock_guard lock(mutex_);
  return unknown_;
}

}  // namespace quem::sim
