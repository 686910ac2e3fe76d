// The speaker recorded to a WAV file, for tests and for anyone without
// speakers: the tones one after another, the idle time between them left
// out.
#include <sndfile.h>

#include <filesystem>

#include "common/platform/speaker.h"

namespace sound {

namespace {

constexpr int kFormat = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

// The recording already in `path`, open at its end; null when there is
// none of this format.
SNDFILE* open_at_end(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::file_size(path, ec) == 0 || ec) return nullptr;
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_RDWR, &info);
  if (!file) return nullptr;
  if (info.format != kFormat || info.channels != 1 || info.samplerate != kSampleRate ||
      sf_seek(file, 0, SEEK_END) < 0) {
    sf_close(file);
    return nullptr;
  }
  return file;
}

class WavSink : public SoundSink {
 public:
  WavSink(const std::string& path, bool append) : path_(path) {
    if (append) file_ = open_at_end(path);
    if (!file_) {
      SF_INFO info{};
      info.samplerate = kSampleRate;
      info.channels = 1;
      info.format = kFormat;
      file_ = sf_open(path.c_str(), SFM_WRITE, &info);
    }
    if (!file_)
      throw SinkFailure("TARVELIN_SOM: não foi possível gravar em " + path + ": " + sf_strerror(nullptr), true);
    // The header follows every write: a program that is killed leaves a
    // recording that plays.
    sf_command(file_, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
  }

  ~WavSink() override {
    if (file_) sf_close(file_);
  }

  void write(std::span<const std::int16_t> samples) override {
    const auto n = static_cast<sf_count_t>(samples.size());
    if (sf_write_short(file_, samples.data(), n) != n)
      throw SinkFailure("TARVELIN_SOM: a gravação em " + path_ + " parou: " + sf_strerror(file_), true);
  }

  double patience_seconds() override { return -1; }

  void finish(bool) override {
    SNDFILE* file = file_;
    file_ = nullptr;
    if (sf_close(file) != 0) throw SinkFailure("TARVELIN_SOM: não foi possível terminar " + path_, true);
  }

  bool real_time() const override { return false; }

 private:
  std::string path_;
  SNDFILE* file_ = nullptr;
};

}  // namespace

std::unique_ptr<SoundSink> open_wav_sink(const std::string& path, bool append) {
  return std::make_unique<WavSink>(path, append);
}

}  // namespace sound
