#pragma once

#include <string>
#include <string_view>

namespace voctest::common {

// Where printed text goes. By default a job goes to the system's default
// printer through CUPS (`lp`); the environment variable TARVELIN_PRINTER
// names a file or device that receives the text instead. The programs
// print code page 850; CUPS and files get UTF-8, so accents and box lines
// arrive intact, and a character device (an old line printer) gets the
// code page 850 bytes as they are. A CUPS queue that is stopped or refuses
// jobs, like every other failure, raises ConsoleError(25), "Device fault".
class PrinterSink {
 public:
  PrinterSink();
  ~PrinterSink();
  PrinterSink(const PrinterSink&) = delete;
  PrinterSink& operator=(const PrinterSink&) = delete;

  void write(std::string_view cp850_bytes);
  // Hands the job over: closes the file or device, or runs `lp` on it.
  void end_job();

 private:
  std::string target_;  // empty: CUPS
  std::string job_;
  int fd_ = -1;
  bool device_takes_cp850_ = false;
};

}  // namespace voctest::common
