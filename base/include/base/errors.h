#pragma once

#include <stdexcept>
#include <string>

namespace voctest::base {

// A numbered run-time error of the console services. The number is what
// the programs test (53 file not found, 25 device fault, ...); the message
// comes from the console's table. An error of a system call also keeps
// its errno, which can say more than the number does.
class ConsoleError : public std::runtime_error {
 public:
  explicit ConsoleError(int number, int system_error = 0);
  int number() const { return number_; }
  // The errno behind the error, 0 when no system call failed.
  int system_error() const { return system_error_; }

 private:
  int number_;
  int system_error_;
};

// The console's message for an error number ("Unprintable error" when the
// table has none).
std::string error_message(int number);

// The errors the programs raise by number.
namespace error {
inline constexpr int illegal_function_call = 5;
inline constexpr int device_timeout = 24;
inline constexpr int device_fault = 25;
inline constexpr int out_of_paper = 27;
inline constexpr int bad_file_name_or_number = 52;
inline constexpr int file_not_found = 53;
inline constexpr int bad_file_mode = 54;
inline constexpr int file_already_open = 55;
inline constexpr int device_io_error = 57;
inline constexpr int bad_record_length = 59;
inline constexpr int disk_full = 61;
inline constexpr int input_past_end = 62;
inline constexpr int bad_record_number = 63;
inline constexpr int bad_file_name = 64;
inline constexpr int too_many_files = 67;
inline constexpr int device_unavailable = 68;
inline constexpr int permission_denied = 70;
inline constexpr int disk_not_ready = 71;
inline constexpr int disk_media_error = 72;
inline constexpr int path_file_access_error = 75;
inline constexpr int path_not_found = 76;
}  // namespace error

// A save that did not reach the disk, with the name of the file it was
// for; nothing on disk changed. dalvo2's trap tells the user and shows the
// results again.
class SaveFailure : public ConsoleError {
 public:
  SaveFailure(int number, std::string file) : ConsoleError(number), file_(std::move(file)) {}
  SaveFailure(const ConsoleError& cause, std::string file)
      : ConsoleError(cause.number(), cause.system_error()), file_(std::move(file)) {}
  const std::string& file() const { return file_; }

 private:
  std::string file_;
};

// What a file error means, for the user of the programs: a short
// Portuguese text in the plain letters of the error trap's messages. The
// errno, when known, tells a file grown past the file-size limit from a
// full disk (both are error 61).
std::string file_error_cause(int number, int system_error = 0);

// Maps an errno value of a failed system call on a data file to the
// console's error number.
int error_from_errno(int err);

}  // namespace voctest::base
