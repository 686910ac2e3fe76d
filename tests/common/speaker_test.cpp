// The speaker's sound as it is recorded: pitch, length, silence, tones
// joined end to end, the recording across the ring, the beep, and a
// speaker that falls silent without disturbing the program.
#include "common/platform/speaker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "common/console.h"
#include "tests/support/recording.h"
#include "tests/support/ring.h"
#include "tests/support/scoped_env.h"

using namespace voctest::common;
using namespace voctest::base;

namespace {

using sound::kSampleRate;

double seconds_of(double ticks) { return ticks / Console::kTicksPerSecond; }

constexpr double kOneMillisecond = kSampleRate / 1000.0;

std::unique_ptr<sound::Speaker> recorder(const std::string& path, bool append = false) {
  return sound::start_speaker([path, append] { return sound::open_wav_sink(path, append); });
}

// The speaker has fallen silent once its beep is refused; the thread that
// finds out may need a moment.
bool falls_silent(sound::Speaker& speaker) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    if (!speaker.beep()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(Speaker, RecordedToneHasItsPitchAndLength) {
  struct Case {
    int frequency;
    float ticks;
  };
  for (const Case c : {Case{37, 1}, Case{50, 1}, Case{100, 1}, Case{1000, 3}, Case{3000, 1}, Case{5000, 1},
                       Case{12345, 2}, Case{0, 3}}) {
    TempDir dir;
    const std::string path = dir.file("som.wav");
    auto speaker = recorder(path);
    speaker->play(c.frequency, seconds_of(c.ticks));
    EXPECT_EQ(speaker->close(), "");

    const Recording r = read_wav(path);
    ASSERT_EQ(r.sample_rate, kSampleRate) << c.frequency;
    EXPECT_NEAR(static_cast<double>(r.samples.size()), tick_samples(c.ticks, kSampleRate), kOneMillisecond)
        << c.frequency;
    const double heard = measured_frequency(r.samples, kSampleRate);
    EXPECT_NEAR(heard, c.frequency, c.frequency * 0.01) << c.frequency;
    if (c.frequency == 0) {
      EXPECT_EQ(std::count(r.samples.begin(), r.samples.end(), 0), static_cast<long>(r.samples.size()));
    } else {
      // Sound from the first sample to the last: the tone starts at once.
      EXPECT_NE(r.samples.front(), 0) << c.frequency;
      EXPECT_NE(r.samples.back(), 0) << c.frequency;
    }
  }
}

TEST(Speaker, QueuedTonesFollowOneAnotherWithoutGapOrClick) {
  TempDir dir;
  const std::string path = dir.file("som.wav");
  auto speaker = recorder(path);
  speaker->play(1000, seconds_of(1));
  speaker->play(2000, seconds_of(1));
  speaker->play(0, seconds_of(1));
  speaker->play(1000, seconds_of(1));
  ASSERT_EQ(speaker->close(), "");

  const Recording r = read_wav(path);
  EXPECT_NEAR(static_cast<double>(r.samples.size()), tick_samples(4, kSampleRate), 1.0);
  EXPECT_TRUE(pitches_are(tick_frequencies(r.samples, kSampleRate), {1000, 2000, 0, 1000}));

  // Across the change of pitch the wave runs on: between two zero crossings
  // lies half a cycle of whatever pitch sounded in that time. A gap would
  // put more between them, a jump of phase less.
  const double change = std::round(tick_samples(1, kSampleRate));
  auto cycles = [&](double from, double to) {
    return (1000 * std::max(std::min(to, change) - from, 0.0) + 2000 * std::max(to - std::max(from, change), 0.0)) /
           kSampleRate;
  };
  const auto joined = std::span(r.samples).first(static_cast<size_t>(tick_samples(2, kSampleRate)));
  double last = -1;
  int halves = 0;
  for (size_t i = 1; i < joined.size(); ++i) {
    const double a = joined[i - 1], b = joined[i];
    if ((a < 0) == (b < 0)) continue;
    const double at = static_cast<double>(i - 1) + a / (a - b);
    if (last >= 0) {
      EXPECT_NEAR(cycles(last, at), 0.5, 0.02) << "from sample " << last << " to " << at;
      ++halves;
    }
    last = at;
  }
  EXPECT_GT(halves, 300);
}

TEST(Speaker, BeepIsATypeOfItsOwnOrTheBell) {
  TempDir dir;
  const std::string path = dir.file("som.wav");
  auto speaker = recorder(path);
  EXPECT_TRUE(speaker->beep());
  ASSERT_EQ(speaker->close(), "");
  const Recording r = read_wav(path);
  EXPECT_NEAR(static_cast<double>(r.samples.size()), tick_samples(sound::kBeepTicks, kSampleRate), kOneMillisecond);
  EXPECT_NEAR(measured_frequency(r.samples, kSampleRate), sound::kBeepFrequency, sound::kBeepFrequency * 0.01);

  // Muted: no sound, so the caller rings the terminal's bell.
  ScopedEnv muted("TARVELIN_SOM", "");
  EXPECT_FALSE(sound::speaker_from_environment()->beep());
}

TEST(Speaker, WithTheLabsChannelTonesAndBeepsGoThereInstead) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto drain = [&] {
    std::string got;
    char buf[256];
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    return got;
  };
  {
    ScopedEnv channel("TARVELIN_CANAL", std::to_string(fds[1]));
    auto speaker = sound::speaker_from_environment();
    speaker->play(440, 0.25);
    speaker->play(0, seconds_of(1));
    EXPECT_TRUE(speaker->beep()) << "the bell is not rung as well";
    EXPECT_EQ(speaker->close(), "");
    EXPECT_EQ(drain(), "tom 440 250000\ntom 0 54945\nbipe\n");

    // A mute or a recording asked for is still obeyed.
    ScopedEnv muted("TARVELIN_SOM", "");
    EXPECT_FALSE(sound::speaker_from_environment()->beep());
    EXPECT_EQ(drain(), "");
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(Speaker, TheRingGoesOnWithOneRecordingAndANewRunStartsItAfresh) {
  TempDir dir;
  const std::string path = dir.file("som.wav");
  ScopedEnv setting("TARVELIN_SOM", path);
  auto run = [](int frequency) {
    auto speaker = sound::speaker_from_environment();
    speaker->play(frequency, seconds_of(1));
    EXPECT_EQ(speaker->close(), "");
  };
  run(1000);
  sound::mark_ring_continues();
  run(2000);
  sound::mark_ring_continues();
  run(3000);
  EXPECT_TRUE(pitches_are(tick_frequencies(read_wav(path).samples, kSampleRate), {1000, 2000, 3000}));

  run(500);  // started by the user, not handed over
  EXPECT_TRUE(pitches_are(tick_frequencies(read_wav(path).samples, kSampleRate), {500}));
}

TEST(Speaker, ARecordingThatCannotBeWrittenIsToldOnceARing) {
  TempDir dir;
  const std::string nowhere = dir.file("no-such-folder/som.wav");
  ScopedEnv setting("TARVELIN_SOM", nowhere);
  auto note_of_one_program = [] { return sound::speaker_from_environment()->close(); };
  EXPECT_NE(note_of_one_program().find(nowhere), std::string::npos);
  sound::mark_ring_continues();
  EXPECT_EQ(note_of_one_program(), "");
  sound::mark_ring_continues();
  EXPECT_EQ(note_of_one_program(), "");
  unsetenv("TARVELIN_HANDOVER_SOUND");  // a new run, started by the user
  EXPECT_NE(note_of_one_program().find(nowhere), std::string::npos);
  unsetenv("TARVELIN_HANDOVER_SOUND");
}

TEST(Speaker, AFailedRecordingSaysWhyInPortuguese) {
  TempDir dir;
  {
    ScopedEnv nowhere("TARVELIN_SOM", dir.file("falta/som.wav"));
    unsetenv("TARVELIN_HANDOVER_SOUND");
    EXPECT_NE(sound::speaker_from_environment()->close().find(": a pasta não existe"), std::string::npos);
    unsetenv("TARVELIN_HANDOVER_SOUND");
  }
  // Over a file-size limit: the write fails with EFBIG (the limit's signal ignored, as the tool does).
  const std::string path = dir.file("som.wav");
  const std::string note_file = dir.file("nota.txt");
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
    setenv("TARVELIN_SOM", path.c_str(), 1);
    auto speaker = sound::speaker_from_environment();
    speaker->play(1000, seconds_of(1));
    const std::string note = speaker->close();
    const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &none);
    std::ofstream(note_file) << note;
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string note = read_bytes(note_file);
  EXPECT_NE(note.find("a gravação em " + path + " parou: o arquivo ficou grande demais"), std::string::npos) << note;
  EXPECT_EQ(note.find("File too large"), std::string::npos) << note;
}

// A sink that takes a few slices and then fails, as a device pulled out.
class FailingSink : public sound::SoundSink {
 public:
  void write(std::span<const std::int16_t>) override {
    if (++writes_ > 3) throw sound::SinkFailure("sound: the device went away", true);
  }
  double patience_seconds() override { return -1; }
  void finish(bool) override {}
  bool real_time() const override { return true; }

 private:
  int writes_ = 0;
};

TEST(Speaker, FallsSilentWithOneNoteWhenItFailsOrQuietlyWhenThereIsNone) {
  auto failing = sound::start_speaker([] { return std::make_unique<FailingSink>(); });
  failing->play(1000, seconds_of(3));
  EXPECT_TRUE(falls_silent(*failing));
  failing->play(1000, seconds_of(1));  // ignored, and does not wait
  EXPECT_EQ(failing->close(), "sound: the device went away");

  TempDir dir;
  const std::string nowhere = dir.file("no-such-folder/som.wav");
  auto unwritable = recorder(nowhere);
  EXPECT_TRUE(falls_silent(*unwritable));
  EXPECT_NE(unwritable->close().find(nowhere), std::string::npos);

  // A machine whose sound device does not open: silent, nothing to tell.
  const std::string config = dir.file("asound.conf");
  std::ofstream(config) << "pcm.default { type hw card 97 }\n";
  ScopedEnv alsa("ALSA_CONFIG_PATH", config);
  auto absent = sound::start_speaker(sound::open_alsa_sink);
  absent->play(1000, seconds_of(1));
  EXPECT_TRUE(falls_silent(*absent));
  EXPECT_EQ(absent->close(), "");
}

TEST(Speaker, PlaysThroughAnAlsaDevice) {
  // ALSA's file device keeps what it is sent, so the ALSA path runs and is
  // heard without a sound card.
  TempDir dir;
  const std::string config = dir.file("asound.conf"), raw = dir.file("played.raw");
  std::ofstream(config) << "pcm.default { type file slave.pcm { type null } file \"" << raw << "\" format \"raw\" }\n";
  ScopedEnv alsa("ALSA_CONFIG_PATH", config);
  // This device takes samples as fast as they come, so the tones are all
  // queued before it opens: they play as one stream, as on a real device.
  std::promise<void> queued;
  auto speaker = sound::start_speaker([ready = queued.get_future().share()] {
    ready.wait();
    return sound::open_alsa_sink();
  });
  speaker->play(1000, seconds_of(2));
  speaker->play(0, seconds_of(1));
  speaker->play(3000, seconds_of(1));
  EXPECT_TRUE(speaker->beep());
  queued.set_value();
  EXPECT_EQ(speaker->close(), "");

  std::vector<std::int16_t> played = read_raw_samples(raw);
  // A moment of silence leads into a stream; the first tone starts high.
  const auto lead = std::find_if(played.begin(), played.end(), [](std::int16_t s) { return s != 0; });
  EXPECT_LT(lead - played.begin(), 50 * kOneMillisecond);
  played.erase(played.begin(), lead);
  EXPECT_NEAR(static_cast<double>(played.size()), tick_samples(4 + sound::kBeepTicks, kSampleRate), 1.0);
  EXPECT_TRUE(pitches_are(tick_frequencies(played, kSampleRate), {1000, 1000, 0, 3000, 800, 800, 800, 800}));
}

}  // namespace
