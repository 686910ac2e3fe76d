/*
 * Reads recorded sound into 16-bit samples and turns them into pitches that a test can compare.
 * tick_frequencies cuts the samples into clock ticks with the help of tick_samples and gives each
 * piece to measured_frequency; pitches_are then judges the list. The functions share no state.
 */
#include "tests/support/recording.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "common/console.h"

using namespace voctest::common;
using namespace voctest::base;

Recording read_wav(const std::string& path) {
  Recording r;
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return r;
  // A file with more than one channel is closed unread and gives the same empty result as one that
  // does not open.
  if (info.channels == 1) {
    r.sample_rate = info.samplerate;
    r.samples.resize(static_cast<size_t>(info.frames));
    // The second resize keeps only the frames really read, as the header may promise more.
    r.samples.resize(static_cast<size_t>(sf_read_short(file, r.samples.data(), info.frames)));
  }
  sf_close(file);
  return r;
}

std::vector<std::int16_t> read_raw_samples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An odd last byte is dropped: 5 bytes give 2 samples.
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::copy_n(bytes.data(), samples.size() * 2, reinterpret_cast<char*>(samples.data()));
  return samples;
}

double measured_frequency(std::span<const std::int16_t> samples, int sample_rate) {
  std::vector<double> crossings;
  for (size_t i = 1; i < samples.size(); ++i) {
    const double a = samples[i - 1], b = samples[i];
    // With a = 100 and b = -300 the crossing lies 100 / 400 = 0.25 after a. Zero counts as
    // positive, so a - b is not 0 here.
    if ((a < 0) != (b < 0)) crossings.push_back(static_cast<double>(i - 1) + a / (a - b));
  }
  if (crossings.size() < 2) return 0;
  // Crossings at 10, 60 and 110 bound 2 half periods, one period in 100 samples: 441 Hz at a rate
  // of 44100.
  const double half_periods = static_cast<double>(crossings.size() - 1);
  return half_periods / 2 / ((crossings.back() - crossings.front()) / sample_rate);
}

double tick_samples(double ticks, int sample_rate) { return ticks * sample_rate / Console::kTicksPerSecond; }

std::vector<double> tick_frequencies(std::span<const std::int16_t> samples, int sample_rate) {
  // A few samples at each end of a tick are left out: a tone handed over
  // to the next program may start a sample off the grid.
  constexpr size_t kEdge = 4;
  std::vector<double> out;
  for (int k = 0;; ++k) {
    const auto begin = static_cast<size_t>(std::llround(tick_samples(k, sample_rate)));
    auto end = static_cast<size_t>(std::llround(tick_samples(k + 1, sample_rate)));
    // A last tick that lacks up to 4 samples still counts; one that lacks more ends the loop.
    if (end > samples.size() + kEdge) break;
    end = std::min(end, samples.size());
    out.push_back(measured_frequency(samples.subspan(begin + kEdge, end - begin - 2 * kEdge), sample_rate));
  }
  return out;
}

testing::AssertionResult pitches_are(const std::vector<double>& heard, const std::vector<int>& expected) {
  bool same = heard.size() == expected.size();
  for (size_t i = 0; same && i < heard.size(); ++i) same = std::abs(heard[i] - expected[i]) <= 0.01 * expected[i];
  if (same) return testing::AssertionSuccess();
  auto failure = testing::AssertionFailure() << "heard (Hz):";
  for (double f : heard) failure << " " << std::lround(f);
  failure << "\nexpected:  ";
  for (int f : expected) failure << " " << f;
  return failure;
}
