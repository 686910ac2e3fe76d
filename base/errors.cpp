/*
 * Turns errno values into the programs' error numbers, and those numbers into texts. ConsoleError
 * carries both the number and the errno behind it, because error_from_errno folds several errno
 * values into one number and file_error_cause may need the finer one. Each lookup has a fallback,
 * so an unknown value still gives a number or a text.
 */
#include "base/errors.h"

#include <cerrno>
#include <utility>

namespace voctest::base {

namespace {

constexpr std::pair<int, const char*> kMessages[] = {
    {5, "Illegal function call"},
    {24, "Device timeout"},
    {25, "Device fault"},
    {27, "Out of paper"},
    {52, "Bad file name or number"},
    {53, "File not found"},
    {54, "Bad file mode"},
    {55, "File already open"},
    {57, "Device I/O error"},
    {59, "Bad record length"},
    {61, "Disk full"},
    {62, "Input past end of file"},
    {63, "Bad record number"},
    {64, "Bad file name"},
    {67, "Too many files"},
    {68, "Device unavailable"},
    {70, "Permission denied"},
    {71, "Disk not ready"},
    {72, "Disk-media error"},
    {75, "Path/File access error"},
    {76, "Path not found"},
};

constexpr std::pair<int, const char*> kFileErrorCauses[] = {
    {error::disk_full, "Disco Cheio"},
    {error::permission_denied, "Acesso Negado"},
    {error::bad_file_name, "Nome de Arquivo Invalido"},
    {error::path_file_access_error, "Nome Ocupado por Algo que Nao e Arquivo"},
    {error::device_io_error, "Erro de Leitura/Gravacao no Disco"},
    {error::disk_media_error, "Disco Danificado"},
    {error::disk_not_ready, "Disco Nao Pronto"},
    {error::too_many_files, "Arquivos Demais"},
    {error::path_not_found, "Caminho Nao Encontrado"},
    {error::file_not_found, "Arquivo Nao Encontrado"},
};

}  // namespace

std::string file_error_cause(int number, int system_error) {
  // Has to come before the table: error_from_errno turns EFBIG into disk_full, which would be
  // reported as a full disk.
  if (system_error == EFBIG) return "Arquivo Grande Demais";
  for (const auto& [n, text] : kFileErrorCauses) {
    if (n == number) return text;
  }
  return "Erro " + std::to_string(number);
}

std::string error_message(int number) {
  for (const auto& [n, text] : kMessages) {
    if (n == number) return text;
  }
  return "Unprintable error";
}

// The text is looked up here, so what() agrees with the number; a number missing from kMessages
// reads "Unprintable error".
ConsoleError::ConsoleError(int number, int system_error)
    : std::runtime_error(error_message(number)), number_(number), system_error_(system_error) {}

// Takes the value as an argument instead of reading errno, so a caller can save it before cleaning
// up. Whatever is not listed becomes path_file_access_error.
int error_from_errno(int err) {
  switch (err) {
    case ENOENT:
      return error::file_not_found;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return error::disk_full;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
      return error::permission_denied;
    case ENOTDIR:
    case ELOOP:
      return error::path_not_found;
    case ENAMETOOLONG:
    case EINVAL:
    case EILSEQ:
      return error::bad_file_name;
    case EMFILE:
    case ENFILE:
      return error::too_many_files;
    case EIO:
      return error::device_io_error;
    default:
      return error::path_file_access_error;
  }
}

}  // namespace voctest::base
