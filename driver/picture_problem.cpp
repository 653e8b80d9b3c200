/*
 * Puts the reason for a failed decode into a few words. The file's header is read a second time
 * and given to the Pi library, and a complaint from there takes precedence over the status. When
 * the file can't be opened or read, or its header passes, the status decides: first the folder
 * case, then a fixed table.
 */
#include "driver/picture_problem.h"

#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include <rimo/pi.h>

#include "display/pi/pi_decoder.h"

namespace rimo::driver {

namespace {

// What the Pi library says is wrong with the header of `bytes` (a file's first
// RIMO_PI_HEADER_ROOM bytes, or all of a shorter one), "" when nothing is.
std::string HeaderProblem(const std::vector<std::uint8_t>& bytes) {
  const std::unique_ptr<rimo_pi_decoder, void (*)(rimo_pi_decoder*)> decoder(
      rimo_pi_decoder_new(), rimo_pi_decoder_free);
  // A decoder that could not be made counts as "nothing wrong", so the caller falls back on the
  // status.
  if (!decoder || rimo_pi_read_header(decoder.get(), bytes.data(), bytes.size(), 0) == RIMO_PI_OK)
    return {};
  return rimo_pi_decoder_message(decoder.get());
}

std::string StatusProblem(std::int16_t status) {
  namespace e = platform::dos_error;
  switch (status) {
    case codec::kNotPi: return "not a Pi file";
    case codec::kNot16Colours: return "not a 16-colour Pi file";
    case e::kFileNotFound: return "no such file";
    case e::kPathNotFound: return "no such folder";
    case e::kTooManyOpenFiles: return "too many open files";
    case e::kAccessDenied: return "access denied";
    case e::kInsufficientMemory: return "not enough memory";
    case e::kInvalidData: return "damaged Pi file";
    case e::kReadFault: return "read error";
    case e::kGeneralFailure: return "input/output error";
    // A status outside the table still reaches the user as its signed decimal number.
    default: return "error " + std::to_string(status);
  }
}

}  // namespace

std::string PictureProblem(platform::Dos& dos, std::string_view name, std::int16_t status) {
  platform::FileHandle handle = 0;
  if (dos.Open(name, handle) == 0) {
    std::vector<std::uint8_t> bytes(RIMO_PI_HEADER_ROOM);
    std::size_t got = 0;
    const std::uint16_t error = dos.Read(handle, bytes.data(), bytes.size(), got);
    dos.Close(handle);
    if (error == 0) {
      // Cut to the bytes really read, so that a short file's zero filling is not judged as header.
      bytes.resize(got);
      if (std::string problem = HeaderProblem(bytes); !problem.empty()) return problem;
    }
  }
  // The viewer's pattern matches folders too, which no open reads.
  std::error_code error;
  // With `error` passed, a failed folder check gives false instead of throwing, and the status
  // text is used.
  if (status == platform::dos_error::kAccessDenied &&
      std::filesystem::is_directory(std::filesystem::path(name), error)) {
    return "a folder, not a file";
  }
  return StatusProblem(status);
}

}  // namespace rimo::driver
