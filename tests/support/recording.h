#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The speaker's sound read back: a WAV recording (or raw samples as an ALSA
// file device writes them) and what can be heard in it.
struct Recording {
  int sample_rate = 0;
  std::vector<std::int16_t> samples;
};

// Empty samples when the file is missing or no WAV file.
Recording read_wav(const std::string& path);
// Mono 16-bit samples in the machine's byte order.
std::vector<std::int16_t> read_raw_samples(const std::string& path);

// The pitch of a stretch of square wave from its zero crossings (each
// placed between its two samples), 0 for silence.
double measured_frequency(std::span<const std::int16_t> samples, int sample_rate);

// The pitch heard in each clock tick of a recording made of tones whole
// ticks long; the ticks lie on the sample grid from the start of the
// recording.
std::vector<double> tick_frequencies(std::span<const std::int16_t> samples, int sample_rate);

// Whether the pitches heard are those expected, each within 1 % (0: exact
// silence).
testing::AssertionResult pitches_are(const std::vector<double>& heard, const std::vector<int>& expected);

// The number of samples of `ticks` clock ticks.
double tick_samples(double ticks, int sample_rate);
