// The speaker recorded to a WAV file, for tests and for anyone without
// speakers: the tones one after another, the idle time between them left
// out.
#include <sndfile.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "common/platform/speaker.h"

namespace voctest::common::sound {

namespace {

constexpr int kFormat = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

// Why a write failed, in the words of the other messages: the library's
// own text is in English.
std::string failure_words(int error) {
  switch (error) {
    case EFBIG:
      return "o arquivo ficou grande demais";
    case ENOSPC:
    case EDQUOT:
      return "não há mais espaço no disco";
    case ENOENT:
      return "a pasta não existe";
    case EACCES:
    case EPERM:
      return "sem permissão para gravar";
    case EROFS:
      return "o disco só pode ser lido";
    case EISDIR:
      return "é uma pasta";
    default:
      return "erro do sistema (" + std::to_string(error) + ")";
  }
}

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
      errno = 0;
      file_ = sf_open(path.c_str(), SFM_WRITE, &info);
    }
    if (!file_) {
      const int error = errno;
      throw SinkFailure("TARVELIN_SOM: não foi possível gravar em " + path + ": " +
                            (error != 0 ? failure_words(error) : std::string("formato não aceito")),
                        true);
    }
    // The header follows every write: a program that is killed leaves a
    // recording that plays.
    sf_command(file_, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
  }

  ~WavSink() override {
    if (file_) sf_close(file_);
  }

  void write(std::span<const std::int16_t> samples) override {
    const auto n = static_cast<sf_count_t>(samples.size());
    errno = 0;
    if (sf_write_short(file_, samples.data(), n) != n) {
      const int error = errno;
      throw SinkFailure("TARVELIN_SOM: a gravação em " + path_ + " parou: " + failure_words(error), true);
    }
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

}  // namespace voctest::common::sound
