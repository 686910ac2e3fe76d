// The speaker through ALSA's "default" device, which desktops with
// PipeWire or PulseAudio route to their sound server.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "common/platform/speaker.h"

namespace voctest::common::sound {

namespace {

// The device's buffer, in two periods: the speaker's thread wakes once a
// period while a tone sounds. The device starts once the buffer is full,
// which the thread does at once: a sound server that is started on less
// runs dry and skips the start of the tone.
constexpr unsigned kBufferMicros = 60000;
constexpr unsigned kPeriodMicros = 30000;
// Silence ahead of the first tone after a pause: a sound server that is
// already playing may take more from a new stream than it holds, and what
// is skipped had better be silence than the start of the tone.
constexpr size_t kLeadFrames = kSampleRate / 25;

// ALSA reports every failure on standard error, where the terminal's screen
// is; a missing device is normal here and says nothing.
extern "C" void ignore_alsa_error(const char*, int, const char*, int, const char*, ...) {}

std::string alsa_text(const char* what, int err) { return std::string(what) + ": " + snd_strerror(err); }

class AlsaSink : public SoundSink {
 public:
  AlsaSink() {
    static std::once_flag quiet;
    std::call_once(quiet, [] { snd_lib_error_set_handler(ignore_alsa_error); });
    // Opened without blocking: a device held by another program is refused
    // at once instead of being waited for.
    int err = snd_pcm_open(&pcm_, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err < 0) {
      pcm_ = nullptr;
      throw SinkFailure(alsa_text("nenhum dispositivo de som", err), false);
    }
    if ((err = snd_pcm_nonblock(pcm_, 0)) < 0 || (err = configure()) < 0) {
      snd_pcm_close(pcm_);
      pcm_ = nullptr;
      throw SinkFailure(alsa_text("o dispositivo de som recusou a configuração", err), false);
    }
  }

  ~AlsaSink() override {
    if (pcm_) snd_pcm_close(pcm_);
  }

  void write(std::span<const std::int16_t> samples) override {
    if (starting_) {
      starting_ = false;
      const std::vector<std::int16_t> lead(kLeadFrames, 0);
      write(lead);
    }
    while (!samples.empty()) {
      if (paused_) {
        const int err = snd_pcm_prepare(pcm_);
        if (err < 0) fail("o dispositivo de som falhou", err);
        paused_ = false;
      }
      snd_pcm_sframes_t n = snd_pcm_writei(pcm_, samples.data(), samples.size());
      if (n < 0) {
        // An underrun or a suspended device comes back; anything else ends
        // the sound.
        const int err = snd_pcm_recover(pcm_, static_cast<int>(n), 1);
        if (err < 0) fail("o dispositivo de som falhou", err);
        continue;
      }
      samples = samples.subspan(static_cast<size_t>(n));
    }
  }

  double patience_seconds() override {
    if (paused_) return -1;
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(pcm_, &delay) < 0) return 0;
    // Wake a period before the buffer runs dry, so that a tone asked for in
    // time joins the one before it.
    const auto margin = static_cast<snd_pcm_sframes_t>(period_);
    return static_cast<double>(std::max<snd_pcm_sframes_t>(delay - margin, 0)) / kSampleRate;
  }

  void pause() override {
    if (paused_) return;
    snd_pcm_drain(pcm_);
    paused_ = true;
    starting_ = true;
  }

  void finish(bool cut) override {
    if (cut) {
      snd_pcm_drop(pcm_);
    } else if (!paused_) {
      snd_pcm_drain(pcm_);
    }
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
  }

  bool real_time() const override { return true; }

 private:
  [[noreturn]] void fail(const char* what, int err) {
    snd_pcm_drop(pcm_);
    throw SinkFailure(std::string("som: ") + alsa_text(what, err) + "; os tons ficaram mudos", true);
  }

  // Mono 16-bit samples at kSampleRate (ALSA converts for the device), the
  // buffer and periods above, the start when the buffer is full.
  int configure() {
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_sw_params_t* sw = nullptr;
    int err = snd_pcm_hw_params_malloc(&hw);
    if (err < 0) return err;
    if ((err = snd_pcm_sw_params_malloc(&sw)) < 0) {
      snd_pcm_hw_params_free(hw);
      return err;
    }
    unsigned buffer_time = kBufferMicros, period_time = kPeriodMicros;
    snd_pcm_uframes_t buffer = 0;
    int dir = 0;
    if ((err = snd_pcm_hw_params_any(pcm_, hw)) >= 0 &&
        (err = snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) >= 0 &&
        (err = snd_pcm_hw_params_set_format(pcm_, hw, SND_PCM_FORMAT_S16)) >= 0 &&
        (err = snd_pcm_hw_params_set_channels(pcm_, hw, 1)) >= 0 &&
        (err = snd_pcm_hw_params_set_rate_resample(pcm_, hw, 1)) >= 0 &&
        (err = snd_pcm_hw_params_set_rate(pcm_, hw, kSampleRate, 0)) >= 0 &&
        (err = snd_pcm_hw_params_set_buffer_time_near(pcm_, hw, &buffer_time, &dir)) >= 0 &&
        (err = snd_pcm_hw_params_set_period_time_near(pcm_, hw, &period_time, &dir)) >= 0 &&
        (err = snd_pcm_hw_params(pcm_, hw)) >= 0 && (err = snd_pcm_get_params(pcm_, &buffer, &period_)) >= 0 &&
        (err = snd_pcm_sw_params_current(pcm_, sw)) >= 0 &&
        (err = snd_pcm_sw_params_set_start_threshold(pcm_, sw, buffer)) >= 0 &&
        (err = snd_pcm_sw_params_set_avail_min(pcm_, sw, period_)) >= 0)
      err = snd_pcm_sw_params(pcm_, sw);
    snd_pcm_sw_params_free(sw);
    snd_pcm_hw_params_free(hw);
    return err;
  }

  snd_pcm_t* pcm_ = nullptr;
  snd_pcm_uframes_t period_ = 0;
  bool paused_ = false;
  bool starting_ = true;
};

}  // namespace

std::unique_ptr<SoundSink> open_alsa_sink() { return std::make_unique<AlsaSink>(); }

}  // namespace voctest::common::sound
