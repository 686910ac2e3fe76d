#include "common/platform/speaker.h"

#include <csignal>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "base/ring_channel.h"
#include "common/console.h"

namespace voctest::common {

using namespace base;

namespace sound {

namespace {

using Clock = std::chrono::steady_clock;

// Set by a program that hands over, so that the next one goes on with the
// same recording instead of starting it afresh; "told" once a program of
// the ring has left its note on standard error, so that a cause that
// silences every program of the ring is told once.
constexpr const char* kRingVariable = "TARVELIN_HANDOVER_SOUND";
constexpr const char* kContinues = "1";
constexpr const char* kTold = "told";
constexpr const char* kSettingVariable = "TARVELIN_SOM";

// At the end, sound still queued plays on for this long at most (a
// closing beep is heard whole), then it is cut.
constexpr auto kCloseGrace = std::chrono::milliseconds(300);
// A device that does not let go in this time is left behind: the program
// ends or hands over all the same.
constexpr auto kCloseTimeout = std::chrono::milliseconds(1500);
// Samples are made and written in slices of 20 ms; a tone is cut at the
// end of a slice.
constexpr size_t kSliceFrames = kSampleRate / 50;

// The time within [0, x) that a square wave of period 1, high in the first
// half of each period, spends high.
double high_time(double x) {
  const double whole = std::floor(x);
  return whole * 0.5 + std::min(x - whole, 0.5);
}

struct Tone {
  int frequency;
  double seconds;
};

// What the program's thread and the speaker's thread share. Held by both,
// so that a speaker left behind at close still has it.
struct Shared {
  std::mutex mutex;
  std::condition_variable wake;  // a tone or the close for the speaker's thread
  std::condition_variable done_changed;
  std::deque<Tone> queue;
  bool closing = false;
  bool done = false;
  Clock::time_point cut_at;
  std::string note;
  std::atomic<bool> sounds{true};
  std::atomic<bool> cut_due{false};
};

void run_speaker(const std::shared_ptr<Shared>& s, const SinkFactory& open_sink) {
  std::unique_ptr<SoundSink> sink;
  try {
    sink = open_sink();
    SquareWave wave;
    std::vector<std::int16_t> slice(kSliceFrames);
    bool cut = false;
    auto ready = [&] { return !s->queue.empty() || s->closing; };
    while (!cut) {
      Tone tone;
      {
        std::unique_lock lock(s->mutex);
        if (!ready()) {
          lock.unlock();
          const double patience = sink->patience_seconds();
          lock.lock();
          if (patience >= 0 && !s->wake.wait_for(lock, std::chrono::duration<double>(patience), ready)) {
            lock.unlock();
            sink->pause();
            lock.lock();
          }
          s->wake.wait(lock, ready);
        }
        if (s->queue.empty()) break;  // closing, and everything has sounded
        tone = s->queue.front();
        s->queue.pop_front();
      }
      for (std::int64_t left = wave.frames_for(tone.seconds); left > 0 && !cut;) {
        const size_t n = left < static_cast<std::int64_t>(slice.size()) ? static_cast<size_t>(left) : slice.size();
        wave.fill(tone.frequency, std::span(slice.data(), n));
        sink->write(std::span<const std::int16_t>(slice.data(), n));
        left -= static_cast<std::int64_t>(n);
        cut = sink->real_time() && s->cut_due.load() && Clock::now() >= s->cut_at;
      }
    }
    sink->finish(cut);
  } catch (const SinkFailure& e) {
    std::lock_guard lock(s->mutex);
    if (e.tell) s->note = e.what();
  } catch (const std::exception& e) {
    std::lock_guard lock(s->mutex);
    s->note = std::string("som: ") + e.what();
  }
  sink.reset();  // the device or file is let go before the close returns
  std::lock_guard lock(s->mutex);
  s->sounds = false;
  s->queue.clear();
  s->done = true;
  s->done_changed.notify_all();
}

class ThreadSpeaker : public Speaker {
 public:
  explicit ThreadSpeaker(SinkFactory open_sink) : shared_(std::make_shared<Shared>()) {
    // Signals belong to the program's thread: its poll of the keyboard is
    // what a termination signal or a resize must wake.
    sigset_t all, before;
    sigfillset(&all);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigdelset(&all, sig);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    thread_ = std::thread(run_speaker, shared_, std::move(open_sink));
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }

  ~ThreadSpeaker() override { close(); }

  void play(int frequency, double seconds) override {
    if (!shared_->sounds) return;
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->closing) return;
      shared_->queue.push_back({frequency, seconds});
    }
    shared_->wake.notify_one();
  }

  bool beep() override {
    if (!shared_->sounds) return false;
    play(kBeepFrequency, kBeepTicks / Console::kTicksPerSecond);
    return true;
  }

  std::string close() override {
    if (!thread_.joinable()) return "";
    std::unique_lock lock(shared_->mutex);
    shared_->closing = true;
    shared_->cut_at = Clock::now() + kCloseGrace;
    shared_->cut_due = true;
    shared_->wake.notify_one();
    if (shared_->done_changed.wait_for(lock, kCloseTimeout, [&] { return shared_->done; })) {
      lock.unlock();
      thread_.join();
    } else {
      shared_->note = "som: o dispositivo de som não respondeu; o som foi cortado";
      shared_->sounds = false;
      thread_.detach();
    }
    return shared_->note;
  }

 private:
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

// The speaker of one program of the ring: tells its note unless the ring
// has told one already.
class RingSpeaker : public Speaker {
 public:
  RingSpeaker(std::unique_ptr<Speaker> speaker, bool told) : speaker_(std::move(speaker)), told_(told) {}
  void play(int frequency, double seconds) override { speaker_->play(frequency, seconds); }
  bool beep() override { return speaker_->beep(); }
  std::string close() override {
    std::string note = speaker_->close();
    if (note.empty() || told_) return "";
    told_ = true;
    setenv(kRingVariable, kTold, 1);  // heard only by a program handed over to
    return note;
  }

 private:
  std::unique_ptr<Speaker> speaker_;
  bool told_;
};

// In the lab the ring's sound plays in the student's browser: each tone and
// beep goes down the side channel, in the order it is to sound.
class ChannelSpeaker : public Speaker {
 public:
  explicit ChannelSpeaker(int fd) : fd_(fd) {}
  void play(int frequency, double seconds) override {
    ring_channel::Note note;
    note.kind = ring_channel::Note::Kind::tone;
    note.frequency = frequency;
    note.microseconds = seconds > 0 ? std::lround(seconds * 1e6) : 0;
    ring_channel::send(fd_, note);
  }
  bool beep() override { return ring_channel::send(fd_, ring_channel::Note{}); }
  std::string close() override { return ""; }

 private:
  int fd_;
};

class SilentSpeaker : public Speaker {
 public:
  void play(int, double) override {}
  bool beep() override { return false; }
  std::string close() override { return ""; }
};

}  // namespace

std::int64_t SquareWave::frames_for(double seconds) {
  if (!(seconds > 0)) return 0;
  exact_end_ += seconds * kSampleRate;
  const auto end = static_cast<std::int64_t>(std::llround(exact_end_));
  const std::int64_t n = end - frames_;
  frames_ = end;
  return n;
}

void SquareWave::fill(int frequency, std::span<std::int16_t> out) {
  if (frequency <= 0 || frequency >= kSampleRate / 2) {
    std::fill(out.begin(), out.end(), std::int16_t{0});
    return;
  }
  // Each sample is the mean of the wave over its own interval: an edge
  // falls between two samples at its exact time, so the pitch is exact even
  // where a period is not a whole number of samples.
  const double step = static_cast<double>(frequency) / kSampleRate;
  for (std::int16_t& sample : out) {
    const double next = phase_ + step;
    if (next <= 0.5) {
      sample = kAmplitude;
    } else if (phase_ >= 0.5 && next <= 1) {
      sample = -kAmplitude;
    } else {
      const double high = (high_time(next) - high_time(phase_)) / step;
      sample = static_cast<std::int16_t>(std::lround(kAmplitude * (2 * high - 1)));
    }
    phase_ = next - std::floor(next);
  }
}

std::unique_ptr<Speaker> start_speaker(SinkFactory open_sink) {
  return std::make_unique<ThreadSpeaker>(std::move(open_sink));
}

std::unique_ptr<Speaker> silent_speaker() { return std::make_unique<SilentSpeaker>(); }

std::unique_ptr<Speaker> speaker_from_environment() {
  const char* ring = std::getenv(kRingVariable);
  const bool continues = ring != nullptr;
  const bool told = continues && std::strcmp(ring, kTold) == 0;
  if (!told) unsetenv(kRingVariable);
  const char* setting = std::getenv(kSettingVariable);
  if (setting && !*setting) return silent_speaker();
  if (!setting) {
    if (const int channel = ring_channel::descriptor_from_environment(); channel >= 0)
      return std::make_unique<ChannelSpeaker>(channel);
  }
  auto speaker =
      setting ? start_speaker([path = std::string(setting), continues] { return open_wav_sink(path, continues); })
              : start_speaker(open_alsa_sink);
  return std::make_unique<RingSpeaker>(std::move(speaker), told);
}

void mark_ring_continues() {
  const char* ring = std::getenv(kRingVariable);
  if (!ring || std::strcmp(ring, kTold) != 0) setenv(kRingVariable, kContinues, 1);
}

}  // namespace sound

}  // namespace voctest::common
