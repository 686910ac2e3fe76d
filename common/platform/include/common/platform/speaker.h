#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

// The speaker of the terminal backend. The console's tones reach it in the
// order they are to sound; a thread of its own turns them into a square
// wave and hands the samples to a sink: the sound system (ALSA's "default"
// device) or, when TARVELIN_SOM names a file, a WAV recording. A program
// never waits for its sound.
namespace voctest::common::sound {

inline constexpr int kSampleRate = 48000;
// A square wave at full scale is harsh; a quarter of it is loud enough.
inline constexpr std::int16_t kAmplitude = 8192;
// The console's beep: a tone of its own, as a PC speaker gives it.
inline constexpr int kBeepFrequency = 800;
inline constexpr float kBeepTicks = 4;

// The square wave from one tone to the next: the phase runs on across a
// change of pitch, so tones that follow one another join without a click,
// and the lengths add up on the sample grid without drift.
class SquareWave {
 public:
  // The samples of a tone of `seconds` that starts where the last ended.
  std::int64_t frames_for(double seconds);
  // Fills `out` with the next samples at `frequency` (0: silence).
  // Frequencies above half the sample rate are beyond hearing and the
  // output cannot carry them: they give silence.
  void fill(int frequency, std::span<std::int16_t> out);

 private:
  double phase_ = 0;  // place in the period, 0 to 1; high in the first half
  double exact_end_ = 0;
  std::int64_t frames_ = 0;
};

// Where samples go. Used by the speaker's thread only. Failures throw
// SinkFailure.
class SoundSink {
 public:
  virtual ~SoundSink() = default;
  // Blocks while a real device's buffer is full.
  virtual void write(std::span<const std::int16_t> samples) = 0;
  // With the queue empty: how long the sink can wait for more before it
  // has to let what it holds play out; negative for as long as it likes.
  virtual double patience_seconds() = 0;
  // Lets the held samples play out; the next write starts afresh.
  virtual void pause() {}
  // Ends the sink; `cut`: drop what has not sounded yet.
  virtual void finish(bool cut) = 0;
  // A device plays in real time; a recording takes every tone at once.
  virtual bool real_time() const = 0;
};

struct SinkFailure : std::runtime_error {
  // `tell`: worth a line on standard error (a recording that cannot be
  // written, a device that failed while it played); a machine without a
  // sound device is no news.
  SinkFailure(const std::string& what, bool worth_telling) : std::runtime_error(what), tell(worth_telling) {}
  bool tell;
};

class Speaker {
 public:
  virtual ~Speaker() = default;
  // Queues a tone behind those still sounding; returns at once.
  virtual void play(int frequency, double seconds) = 0;
  // The console's beep as a tone; false when the speaker cannot sound
  // (no device, muted, failed), so that the caller rings the terminal's
  // bell instead.
  virtual bool beep() = 0;
  // Ends the sound, before a hand-over or the end of the program: what is
  // queued still plays if it is over within a moment, a recording takes it
  // all. Returns a note for standard error, or "" when there is nothing to
  // tell.
  virtual std::string close() = 0;
};

// Opens the sink on the speaker's thread.
using SinkFactory = std::function<std::unique_ptr<SoundSink>()>;
std::unique_ptr<Speaker> start_speaker(SinkFactory open_sink);
// A speaker that never sounds.
std::unique_ptr<Speaker> silent_speaker();

// ALSA's "default" device; throws SinkFailure when there is none.
std::unique_ptr<SoundSink> open_alsa_sink();
// A WAV file (mono, 16 bit, kSampleRate). `append`: the tones go on at the
// end of the recording already in the file (a new one when there is none
// or it is not a recording of this format); otherwise the file starts
// afresh.
std::unique_ptr<SoundSink> open_wav_sink(const std::string& path, bool append);

// The speaker the environment asks for: TARVELIN_SOM unset plays through
// ALSA; set to a path it records there; set empty it mutes. A program
// started by the one before it in the ring appends to the recording, and
// keeps quiet about a failure that a program before it has told.
std::unique_ptr<Speaker> speaker_from_environment();
// Marks the environment for the next program of the ring, just before the
// hand-over.
void mark_ring_continues();

}  // namespace voctest::common::sound
