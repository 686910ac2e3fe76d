// Measures the speaker on ALSA's "default" device:
// - the CPU share of the process while the speaker waits with nothing to
//   play, and while a long tone sounds;
// - the delay from a tone asked for to its sound, as heard in a recording
//   of what the device played (ALSA's default capture device, which
//   measure_sound.py points at the monitor of a silent sound server's
//   output), for a tone after silence and for clicks asked for while
//   others still sound;
// - whether ten clicks asked for while others still sound are heard end
//   to end, without a break;
// - the delay from a tone asked for to its samples in a TARVELIN_SOM
//   recording.
//
//   speaker_bench            (run through bench/measure_sound.py)
#include <alsa/asoundlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/console.h"
#include "common/platform/speaker.h"

using namespace voctest::common;
using namespace voctest::base;

namespace {

using Clock = std::chrono::steady_clock;
using sound::kSampleRate;

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double cpu_share_over(std::chrono::duration<double> span) {
  const double c0 = cpu_seconds();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(span);
  return 100.0 * (cpu_seconds() - c0) / std::chrono::duration<double>(Clock::now() - t0).count();
}

// What the capture device hears, each sample with the time it was heard.
class Capture {
 public:
  bool open() {
    if (snd_pcm_open(&pcm_, "default", SND_PCM_STREAM_CAPTURE, 0) < 0) return false;
    if (snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kSampleRate, 1, 200000) < 0)
      return false;
    thread_ = std::thread([this] { run(); });
    return true;
  }
  void stop() {
    running_ = false;
    thread_.join();
    snd_pcm_close(pcm_);
  }
  // The first time at or after `from` when the sound exceeds a quarter of
  // the speaker's amplitude.
  std::optional<Clock::time_point> first_sound_after(Clock::time_point from) {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < samples_.size(); ++i)
      if (times_[i] >= from && std::abs(samples_[i]) > sound::kAmplitude / 4) return times_[i];
    return std::nullopt;
  }

  // How long the sound heard first at or after `from` lasts without a
  // break of a millisecond.
  double unbroken_ms(Clock::time_point from) {
    std::lock_guard lock(mutex_);
    size_t i = 0;
    while (i < samples_.size() && (times_[i] < from || std::abs(samples_[i]) <= sound::kAmplitude / 4)) ++i;
    const size_t start = i;
    size_t quiet = 0, end = i;
    for (; i < samples_.size() && quiet < kSampleRate / 1000; ++i) {
      if (std::abs(samples_[i]) > sound::kAmplitude / 4) {
        quiet = 0;
        end = i;
      } else {
        ++quiet;
      }
    }
    return 1000.0 * static_cast<double>(end + 1 - start) / kSampleRate;
  }

 private:
  void run() {
    std::vector<std::int16_t> chunk(480);
    while (running_) {
      const snd_pcm_sframes_t n = snd_pcm_readi(pcm_, chunk.data(), chunk.size());
      const auto read_at = Clock::now();
      if (n < 0) {
        snd_pcm_recover(pcm_, static_cast<int>(n), 1);
        continue;
      }
      snd_pcm_sframes_t delay = 0;
      snd_pcm_delay(pcm_, &delay);
      std::lock_guard lock(mutex_);
      for (snd_pcm_sframes_t j = 0; j < n; ++j) {
        const double ago = static_cast<double>(delay + n - j) / kSampleRate;
        samples_.push_back(chunk[static_cast<size_t>(j)]);
        times_.push_back(read_at - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(ago)));
      }
    }
  }
  snd_pcm_t* pcm_ = nullptr;
  std::thread thread_;
  std::atomic<bool> running_{true};
  std::mutex mutex_;
  std::vector<std::int16_t> samples_;
  std::vector<Clock::time_point> times_;
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void print_spread(const char* what, std::vector<double> v) {
  if (v.empty()) {
    std::printf("%-52s no sound heard\n", what);
    return;
  }
  std::sort(v.begin(), v.end());
  std::printf("%-52s median %6.1f ms, min %6.1f, max %6.1f (%zu tones)\n", what, v[v.size() / 2], v.front(), v.back(),
              v.size());
}

}  // namespace

int main() {
  const double tick = 1 / Console::kTicksPerSecond;
  {
    // The recording: from a tone asked for to its samples in the file.
    const std::string path = "/tmp/speaker_bench_" + std::to_string(getpid()) + ".wav";
    auto recorder = sound::start_speaker([&] { return sound::open_wav_sink(path, false); });
    std::vector<double> delays;
    for (int i = 1; i <= 20; ++i) {
      const auto t0 = Clock::now();
      recorder->play(1000, tick);
      const auto want = static_cast<std::uintmax_t>(44 + 2 * std::llround(i * kSampleRate * tick));
      std::error_code ec;
      while (std::filesystem::file_size(path, ec) < want && Clock::now() - t0 < std::chrono::seconds(1)) {
      }
      delays.push_back(ms(Clock::now() - t0));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    recorder->close();
    std::filesystem::remove(path);
    print_spread("delay from tone to its samples in the recording:", delays);
  }
  {
    auto speaker = sound::start_speaker(sound::open_alsa_sink);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (!speaker->beep()) {
      std::printf("no sound device answers on ALSA's \"default\"\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::printf("CPU share, speaker open, nothing to play:       %5.2f %% of a core\n",
                cpu_share_over(std::chrono::seconds(3)));
    speaker->play(1000, 5.5);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::printf("CPU share while a tone sounds (1000 Hz):        %5.2f %% of a core\n",
                cpu_share_over(std::chrono::seconds(5)));
    std::printf("note on close: \"%s\"\n", speaker->close().c_str());
  }

  Capture capture;
  if (!capture.open()) {
    std::printf("no capture device: the delay is not measured\n");
    return 0;
  }
  auto speaker = sound::start_speaker(sound::open_alsa_sink);
  // The capture of a sound server's monitor takes a while to deliver.
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  std::vector<Clock::time_point> after_silence, queued;
  for (int i = 0; i < 3; ++i) {  // while the capture settles
    speaker->play(1000, tick);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  for (int i = 0; i < 10; ++i) {
    after_silence.push_back(Clock::now());
    speaker->play(1000, tick);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  // Clicks asked for every 30 ms, shorter than a tick: each joins the queue
  // behind the one still sounding, so its sound comes when its turn is due.
  for (int i = 0; i < 10; ++i) {
    queued.push_back(Clock::now());
    speaker->play(i % 2 ? 2000 : 500, tick);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  speaker->close();
  capture.stop();

  std::vector<double> delays;
  for (auto t : after_silence)
    if (auto heard = capture.first_sound_after(t - std::chrono::milliseconds(5))) delays.push_back(ms(*heard - t));
  print_spread("delay from tone to sound, after silence:", delays);
  if (auto heard = capture.first_sound_after(queued.front() - std::chrono::milliseconds(5)))
    std::printf("%-52s %6.1f ms\n", "delay from the first of ten queued clicks to sound:", ms(*heard - queued.front()));
  std::printf("%-52s %6.1f ms (ten ticks: %.1f ms)\n",
              "the ten queued clicks sound without a break for:", capture.unbroken_ms(queued.front()), 10000 * tick);
  return 0;
}
