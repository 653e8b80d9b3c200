// The stand-in for the disk operating system the program was written for: files, directory search,
// time stamps, environment, console, the fatal end and the break flag. Results are the system's
// error codes (0 for success), mapped from errno; nothing here throws except the ends of a run
// (Fatal, CheckBreak), which throw ExitRequest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/sjis.h"  // Utf8ToSjis, SjisToUtf8, LocaleIsUtf8
#include "formats/terminal_text.h"

namespace rimo::platform {

namespace dos_error {
constexpr std::uint16_t kFileNotFound = 2;
constexpr std::uint16_t kPathNotFound = 3;
constexpr std::uint16_t kTooManyOpenFiles = 4;
constexpr std::uint16_t kAccessDenied = 5;
constexpr std::uint16_t kInvalidHandle = 6;
constexpr std::uint16_t kInsufficientMemory = 8;
constexpr std::uint16_t kInvalidData = 13;  // the general error result for damaged data
constexpr std::uint16_t kNoMoreFiles = 18;
constexpr std::uint16_t kWriteFault = 29;
constexpr std::uint16_t kReadFault = 30;
// Disk faults: 150 plus the critical-error number.
constexpr std::uint16_t kWriteProtected = 150;
constexpr std::uint16_t kGeneralFailure = 162;
// Fatal ends of the program's own block transfers.
constexpr int kShortBlockRead = 100;
constexpr int kShortBlockWrite = 101;
}  // namespace dos_error

// Attribute bits of directory entries and of a search's attribute set.
namespace dos_attr {
constexpr std::uint8_t kReadOnly = 0x01;
constexpr std::uint8_t kHidden = 0x02;
constexpr std::uint8_t kSystem = 0x04;
constexpr std::uint8_t kVolume = 0x08;
constexpr std::uint8_t kDirectory = 0x10;
constexpr std::uint8_t kArchive = 0x20;
}  // namespace dos_attr

using FileHandle = std::uint16_t;

// One directory search (the old disk transfer area): the folder is read once by FindFirst; each
// FindNext moves on. `name` is the current entry's name as stored (no folder part).
struct Search {
  struct Entry {
    std::string name;
    std::uint8_t attributes = 0;
    std::uint64_t size = 0;
  };
  std::vector<Entry> entries;
  std::size_t next = 0;
  std::string name;
  std::uint8_t attributes = 0;
  std::uint64_t size = 0;
};

// Test hooks: count operations of one kind from 1 and make the chosen one fail or come up short.
// Every call counts, whatever its outcome, before anything else is done: `opens` by Open, Create,
// CreateAtomic and CreateCopy, `reads` by Read, `writes` by Write (console output counts
// nowhere). A field of 0 chooses no operation.
//   - The chosen open fails with `openError`; nothing on disk is touched and no handle is given.
//   - The chosen read fails with `readError` and 0 bytes got, consuming nothing of the file.
//   - The chosen short read asks the file for at most `shortReadBytes` and reports what came.
//   - The chosen write fails with `writeError` and 0 bytes written; nothing is written.
//   - The chosen short write writes at most `shortWriteBytes`, reports them as written and
//     returns 0, as a full disk does.
// When one operation is chosen both to fail and to come up short, it fails.
struct FaultPlan {
  int failOpenAt = 0;       // the n-th Open/Create/CreateAtomic/CreateCopy fails with `openError`
  std::uint16_t openError = dos_error::kFileNotFound;
  int failReadAt = 0;       // the n-th Read fails with `readError`
  std::uint16_t readError = dos_error::kReadFault;
  int shortReadAt = 0;      // the n-th Read delivers at most `shortReadBytes`
  std::size_t shortReadBytes = 0;
  int failWriteAt = 0;      // the n-th Write fails with `writeError`
  std::uint16_t writeError = dos_error::kWriteFault;
  int shortWriteAt = 0;     // the n-th Write writes at most `shortWriteBytes`
  std::size_t shortWriteBytes = 0;
  // Counters, advanced by the operations.
  int opens = 0, reads = 0, writes = 0;
};

// How every line the program writes to the console ends: the system's CR LF.
inline constexpr std::string_view kLineEnd = "\r\n";

enum class ConsoleRendering {
  kAuto,   // a terminal on standard output gets the rendering below, anything else the raw bytes
  kRaw,    // the program's bytes unchanged (Shift-JIS, CR LF, control sequences)
  kUtf8,   // Shift-JIS rendered as UTF-8, control sequences as terminal sequences
  kSjis,   // Shift-JIS kept, control sequences rendered for the terminal
};

struct DosOptions {
  // Environment entries "NAME=value". The process environment (copied when the Dos is made) is
  // used when `useProcessEnvironment` is set and no entries are given; otherwise these entries.
  std::vector<std::string> environment;
  bool useProcessEnvironment = true;
  int stdoutFd = 1;
  int stdinFd = 0;
  // kAuto: RIMO_CONSOLE=raw, =utf-8 or =sjis (from the environment above) chooses; without it a
  // terminal on stdoutFd gets kUtf8 when the locale names UTF-8 and kSjis otherwise, anything
  // else kRaw.
  ConsoleRendering rendering = ConsoleRendering::kAuto;
  // SIGINT, SIGTERM and SIGHUP then only set the break flag, and SIGPIPE is ignored, until the
  // Dos is destroyed. The program's entry sets this; tests leave it off.
  bool installSignalHandlers = false;
};

// Sees every console byte the program writes, as the program wrote it (before any rendering), and
// the program's own lines on standard error: a host shows them on the machine's text plane.
class ConsoleListener {
 public:
  virtual ~ConsoleListener() = default;
  virtual void OnConsoleWrite(std::string_view bytes, ConsoleOrigin origin) = 0;
  virtual void OnErrorLine(std::string_view line) = 0;
  // The picture on the screen is now the one of this name (console bytes, as a name line shows
  // it): a window names it in its title.
  virtual void OnPictureName(std::string_view /*name*/) {}
};

// Reads the answer to a prompt somewhere else than standard input (typed into a window): the
// line without its end, in the locale's bytes. May end the run (ExitRequest) on a break.
class ConsoleLineInput {
 public:
  virtual ~ConsoleLineInput() = default;
  virtual std::string ReadConsoleLine() = 0;
};

// File handles are small numbers from 5 on, as MS-DOS gave them; a closed handle's number is given
// again. The file table may be used from several threads; the console from one at a time.
class Dos {
 public:
  explicit Dos(DosOptions options = {});
  // Writes out the console output still buffered (ConsoleFinish), closes every handle still open
  // and removes the temporaries of CreateAtomic handles never closed.
  ~Dos();
  Dos(const Dos&) = delete;
  Dos& operator=(const Dos&) = delete;

  // Files. Names are the system's bytes, resolved case-insensitively component by component.
  std::uint16_t Open(std::string_view name, FileHandle& handle);    // for reading
  std::uint16_t Create(std::string_view name, FileHandle& handle);  // create or replace, in place
  // Create or replace through a temporary file in the same folder, renamed into place by a
  // successful Close; Discard drops the temporary and leaves any old file as it was.
  // Permissions: a file that replaces a regular file keeps its mode without setuid and setgid;
  // a new file (also one that replaces a symbolic link, which is never followed) takes the
  // umask's. A break that arrives before Close's rename drops the temporary and ends the run
  // there (as CheckBreak does); a break after it leaves the new file in place.
  std::uint16_t CreateAtomic(std::string_view name, FileHandle& handle);
  // As CreateAtomic, for a copy of the open file `source`: the copy takes the source's permission
  // bits without setuid and setgid, masked by the umask, so it is never wider than its source.
  std::uint16_t CreateCopy(std::string_view name, FileHandle source, FileHandle& handle);
  // Reads until `count` bytes or the end of the file; `got` fewer than asked means the end.
  std::uint16_t Read(FileHandle handle, void* buffer, std::size_t count, std::size_t& got);
  // A full disk is not an error: the bytes that fitted are reported in `written`, result 0.
  std::uint16_t Write(FileHandle handle, const void* buffer, std::size_t count,
                      std::size_t& written);
  std::uint16_t Close(FileHandle handle);
  // Closes without keeping: a CreateAtomic temporary is removed; a Create file stays as written.
  void Discard(FileHandle handle);
  // Date and time in the packed form of directory entries.
  std::uint16_t GetFileTime(FileHandle handle, std::uint16_t& date, std::uint16_t& time);
  std::uint16_t SetFileTime(FileHandle handle, std::uint16_t date, std::uint16_t time);
  // Gives `to` the modification time of `from` exactly, to the nanosecond (the packed form keeps
  // two seconds).
  std::uint16_t CopyFileTime(FileHandle from, FileHandle to);
  // True when both handles name the same file (device and inode).
  bool SameFile(FileHandle a, FileHandle b);
  // True when the name resolves to the same file as the open handle.
  bool SameFile(FileHandle a, std::string_view name);

  // Directory search: the pattern's last component holds "*" and "?" ("*" any run of bytes, "?"
  // one byte, ASCII case folded); its folder (before the last "/", "." when there is none) is
  // resolved like a name. Entries come back sorted by their bytes with ASCII case folded (to lower
  // case). Only regular files and directories, symbolic links followed, never "." or "..".
  // Directories are found only when the set holds kDirectory, dot names (hidden) only when it
  // holds kHidden. Entries carry kDirectory, kHidden, and kReadOnly for a file nobody may write.
  // Returns 0, kNoMoreFiles when nothing (more) matches, kPathNotFound when the folder is
  // missing, or the error of reading the folder.
  std::uint16_t FindFirst(std::string_view pattern, std::uint8_t attributes, Search& search);
  std::uint16_t FindNext(Search& search);

  // The environment look-up: the requested name is upper-cased, entries are compared as stored.
  std::string GetEnv(std::string_view name) const;

  // Console: the program's bytes (Shift-JIS, CR LF). Each checks the break flag first. Output is
  // rendered (ConsoleRendering) and buffered; it goes out on ConsoleFlush, before a line is read,
  // when the buffer fills, at Fatal and when the Dos is destroyed. A failed write to standard
  // output ends the run through Fatal at "console output". `origin` says whose bytes they are:
  // on a terminal, text from files acts only through SGR colours and names not at all (their
  // control bytes show as "?"); pipes and files get every byte unchanged.
  // A name (kName) is the system's bytes: under a UTF-8 locale (or C, POSIX, none) a name that is
  // valid UTF-8 as a whole goes on as Shift-JIS (ConsoleName), so the console's bytes stay
  // Shift-JIS and every rendering shows the name as it is.
  void ConsoleWrite(std::string_view bytes, ConsoleOrigin origin = ConsoleOrigin::kProgram);
  // A name as the console writes it: converted as above, else its bytes unchanged.
  std::string ConsoleName(std::string_view name) const;
  // Tells the listener which picture the screen now shows (its name as ConsoleWrite takes it).
  void PictureOnShow(std::string_view name);
  void ConsoleWriteChar(char c);
  void ConsoleFlush();
  // For a run whose work is done (a save renamed into place): as ConsoleFlush, but a break that
  // came after the work no longer ends the run with 255.
  void ConsoleFlushDone();
  // One line of standard input without its line end (LF, or CR LF); at the end of input what was
  // read ("" if nothing). The bytes come back unchanged. Reading stops once `longest` bytes of
  // the line are in hand, so an endless input (a line without end, /dev/zero) cannot grow it
  // beyond that; the rest of such a line stays unread. With a line input set and standard input
  // neither a pipe, a socket nor a regular file (a terminal, /dev/null, closed), the line input
  // gives the answer instead.
  std::string ConsoleReadLine(std::size_t longest = std::string::npos);
  // For the end of a run: writes out what is still buffered without checking the break flag and
  // ignoring write errors; a terminal gets its colours reset and its cursor shown again when the
  // run changed them. The destructor does the same; call this where the output must appear
  // earlier (before a window is held on show after a break).
  void ConsoleFinish();
  // One line of the program's own on standard error (LF added), shown to the listener too. The
  // line is in the locale's bytes; on a terminal it passes no control bytes (TerminalSafe).
  void ErrorLine(std::string_view line);
  // Not owned; nullptr to stop. The host that shows the text plane sets itself here.
  void SetConsoleListener(ConsoleListener* listener);
  void SetConsoleLineInput(ConsoleLineInput* input);

  // "Runtime error N at L" CR LF on standard output, after what was buffered, then the run ends
  // with code N (throws ExitRequest).
  [[noreturn]] void Fatal(int code, std::string_view location);
  // Ends the run with code 255 (no message) when Ctrl-C, SIGTERM or SIGHUP has arrived or a
  // host has asked for a break.
  void CheckBreak();
  void RequestBreak();
  bool BreakRequested() const;
  // For the end of the program: when this Dos installed the handlers, SIGINT, SIGTERM and SIGHUP
  // are held back (blocked) from now on until the process exits, so that a break that comes
  // while it winds down changes neither its files nor its exit status.
  void HoldBreakSignals();

  FaultPlan& faults();

 private:
  void WriteConsoleText(std::string_view bytes, ConsoleOrigin origin);
  std::uint16_t CreateThroughTemporary(std::string_view name, std::optional<std::uint32_t> copyOf,
                                       FileHandle& handle);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace rimo::platform
