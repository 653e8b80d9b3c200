// The file rules every reader and writer of the program shares: only regular files are read, and
// never by blocking on a FIFO; permissions of new, replacing and copied files; temporary names
// within the name limit; stale temporaries removed, live ones spared; a break before the rename.
#include "platform/posix/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos/dos.h"
#include "platform/exit.h"
#include "platform/headless/headless_host.h"
#include "platform/host.h"
#include "platform/machine/machine.h"
#include "platform/screen_file.h"
#include "tests/support/folder_test.h"

// A file system without locks when set, as NFS without a lock manager is: every flock in this
// program fails with ENOLCK. Otherwise the system's own.
std::atomic<bool> gNoLocks{false};

// Linked into the test program, this definition is found before the C library's, so the code under
// test meets a file system without locks and needs no hook of its own. The name, C linkage and
// signature must match the system's declaration exactly, or the calls would go past it.
extern "C" int flock(int fd, int operation) noexcept {
  if (gNoLocks) {
    errno = ENOLCK;
    return -1;
  }
  // Goes to the kernel directly, since calling flock by name here would call this function again
  // without end. syscall sets errno and returns -1 on failure, just as flock does, so callers see
  // no difference.
  return static_cast<int>(syscall(SYS_flock, fd, operation));
}

namespace rimo::platform {
namespace {

namespace fs = std::filesystem;

class PosixFiles : public rimo::test::FolderTest {
 protected:
  PosixFiles() : FolderTest("rimo-posix-") {}

  // The umask belongs to the whole process. Without this a test that ends under 077 would hand
  // that mask to whatever runs next in the same program.
  void TearDown() override {
    umask(savedMask_);
    FolderTest::TearDown();
  }

  // The mode is set by chmod after the write because the umask does not touch chmod. A mode given
  // at creation would lose bits: 0666 under 022 would come out as 0644.
  void Put(const std::string& name, const std::string& bytes, mode_t mode = 0644) const {
    FolderTest::Put(name, bytes);
    chmod(Path(name).c_str(), mode);
  }
  // lstat looks at the name itself, so a link is not mistaken for its target. The mask 07777 keeps
  // the setuid, setgid and sticky bits, so a file that wrongly kept 04000 shows up in a comparison
  // with 0755.
  mode_t ModeOf(const std::string& name) const {
    struct stat st {};
    EXPECT_EQ(lstat(Path(name).c_str(), &st), 0) << name;
    return st.st_mode & 07777;
  }
  bool IsRegular(const std::string& name) const {
    struct stat st {};
    return lstat(Path(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }

  // umask can only be read by setting it, so this initialiser does both: it puts each test under
  // 022 and keeps the former mask for TearDown.
  const mode_t savedMask_ = umask(022);
};

// The readers of the program, each answering whether it read the file and what it said.
struct Reader {
  const char* name;
  std::function<bool(const std::string& path, std::string& said)> read;
};

// Wraps five unlike interfaces in one form, so that a single table of inputs can be put to all of
// them. Each wrapper returns true when the file's bytes were read, and leaves in `said` the
// refusal's reason or code for the test to compare.
std::vector<Reader> Readers() {
  return {
      {"posix::ReadWholeFile",
       [](const std::string& path, std::string& said) {
         std::vector<std::uint8_t> bytes;
         // The limit of 1 MiB is far above the one byte of the readable input, so a refusal here
         // comes from the kind of file and not from its size.
         const posix::FileError error = posix::ReadWholeFile(path, 1 << 20, bytes);
         said = error.reason;
         return error.Ok();
       }},
      {"posix::ReadFileStart",
       [](const std::string& path, std::string& said) {
         std::vector<std::uint8_t> bytes;
         const posix::FileError error = posix::ReadFileStart(path, 4, bytes);
         said = error.reason;
         return error.Ok();
       }},
      {"Dos::Open",
       [](const std::string& path, std::string& said) {
         Dos dos(DosOptions{{}, false});
         FileHandle handle = 0;
         const std::uint16_t code = dos.Open(path, handle);
         said = code == 0 ? "" : "code " + std::to_string(code);
         return code == 0;
       }},
      {"LoadScreen",
       [](const std::string& path, std::string& said) {
         Machine machine;
         // A readable file that is no PNG is damaged too; only the reason tells them apart.
         const ScreenLoad load = LoadScreen(path, machine, said);
         return load == ScreenLoad::kDamaged && said.find("not a PNG") != std::string::npos;
       }},
      {"key script file",
       [](const std::string& path, std::string& said) {
         Dos dos(DosOptions{{"RIMO_KEYS_FILE=" + path}, false});
         Machine machine;
         // This reader has no result to return; a refusal shows only on standard error. Capturing
         // has to start before the host is made, because the script file is read while the host is
         // being built.
         testing::internal::CaptureStderr();
         const std::unique_ptr<Host> host = MakeHeadlessHost(machine, dos);
         said = testing::internal::GetCapturedStderr();
         // The file holds "x", a good token: only a refusal writes a line.
         return said.find("cannot read") == std::string::npos;
       }},
  };
}

// Opening a FIFO for reading normally waits for a writer, and none exists here. A reader that
// loses its guard therefore shows up as a test that hangs, not as a failed expectation.
TEST_F(PosixFiles, EveryReaderReadsOnlyRegularFilesAndNeverWaitsOnAFifo) {
  Put("plain", "x");
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  fs::create_directory(Path("folder"));
  fs::create_symlink(Path("plain"), Path("to-plain"));
  fs::create_symlink(Path("fifo"), Path("to-fifo"));
  // This device gives zero bytes without end, so it must be refused by its kind. Reaching it
  // through a link also shows that the check applies to the target and not to the link.
  fs::create_symlink("/dev/zero", Path("to-zero"));
  struct Input {
    std::string path;
    bool read;
    const char* reason;  // what a reader that names reasons says
  };
  const std::vector<Input> inputs = {
      {Path("plain"), true, ""},
      {Path("to-plain"), true, ""},
      {Path("fifo"), false, "is a FIFO"},
      {Path("to-fifo"), false, "is a FIFO"},
      {"/dev/null", false, "is a device"},
      {Path("to-zero"), false, "is a device"},
      {Path("folder"), false, "is a folder"},
  };
  for (const Reader& reader : Readers()) {
    for (const Input& input : inputs) {
      std::string said;
      EXPECT_EQ(reader.read(input.path, said), input.read)
          << reader.name << " on " << input.path << ": " << said;
      if (input.read) continue;
      // Dos::Open hands back only a number, so its refusals are compared by code; the other
      // readers must name the kind of file they met.
      if (std::string(reader.name) == "Dos::Open") {
        EXPECT_EQ(said, "code 5") << input.path;  // access denied, as the old system said
      } else {
        EXPECT_NE(said.find(input.reason), std::string::npos)
            << reader.name << " on " << input.path << " said: " << said;
      }
    }
  }
}

// The limit is inclusive: ten bytes pass at a limit of 10 and fail at 9. The vector still holds
// ten bytes from the first call when the second one fails, so the empty check proves that a
// refusal clears old contents.
TEST_F(PosixFiles, ReadsStopAtTheirLimit) {
  Put("ten", "0123456789");
  std::vector<std::uint8_t> bytes;
  EXPECT_EQ(posix::ReadWholeFile(Path("ten"), 10, bytes).fault, posix::FileFault::kNone);
  EXPECT_EQ(bytes.size(), 10u);
  EXPECT_EQ(posix::ReadWholeFile(Path("ten"), 9, bytes).fault, posix::FileFault::kTooLarge);
  EXPECT_TRUE(bytes.empty());

  // A pipe has no size: the read itself stops one byte past the limit.
  struct Case {
    // Unlike ReadWholeFile, ReadAllFrom keeps what it read up to the limit when it reports
    // kTooLarge: 11 bytes sent at limit 10 leave 10. The 200000 byte case is larger than a pipe's
    // usual buffer, so the input arrives over several reads.
    std::size_t sent, limit;
    posix::FileFault fault;
    std::size_t kept;
  };
  for (const Case& c : {Case{10, 10, posix::FileFault::kNone, 10},
                        Case{11, 10, posix::FileFault::kTooLarge, 10},
                        Case{200000, 70000, posix::FileFault::kTooLarge, 70000},
                        Case{0, 10, posix::FileFault::kNone, 0}}) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // A second process does the writing because a pipe holds only a limited amount. Writing 200000
    // bytes from the reading process would block before it ever got to read.
    const pid_t pid = fork();
    if (pid == 0) {
      close(ends[0]);
      const std::string text(c.sent, 'k');
      const ssize_t ignored = write(ends[1], text.data(), text.size());
      (void)ignored;
      // _exit skips the exit handlers and buffered output that the child inherited, which would
      // otherwise run or be printed a second time.
      _exit(0);
    }
    // The parent must give up its copy of the write end. A pipe reports its end only when no
    // writer is left, so the cases that expect kNone would wait forever.
    close(ends[1]);
    const posix::FileError error = posix::ReadAllFrom(ends[0], c.limit, bytes);
    close(ends[0]);
    // After kTooLarge the child may still be stuck in its write, so it is ended before the wait.
    // If it has already exited the signal does nothing, and its pid cannot be reused until waitpid
    // collects it.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(error.fault, c.fault) << c.sent << " bytes, limit " << c.limit;
    EXPECT_EQ(bytes.size(), c.kept) << c.sent << " bytes, limit " << c.limit;
  }
}

// Reading on in steps: what was read stays, no byte past `total` is taken from the pipe, and the
// end is seen only when the input ends before `total`.
TEST_F(PosixFiles, ReadOnFromStopsAtItsTotalAndLeavesTheRest) {
  struct Case {
    // `total` counts the bytes already held as well as the new ones. With 3 held and a total of
    // 70000, 69997 are taken from the pipe and 130003 of the 200000 remain. With 10 sent and a
    // total of 10, `ended` stays false, because reading stops before the end can be seen.
    std::size_t sent, held, total;
    bool ended;
    std::size_t kept;
  };
  for (const Case& c : {Case{10, 0, 11, true, 10}, Case{10, 0, 10, false, 10},
                        Case{200000, 3, 70000, false, 70000}, Case{5, 4, 20, true, 9},
                        Case{0, 0, 10, true, 0}}) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(ends[0]);
      const std::string text(c.sent, 'k');
      const ssize_t ignored = write(ends[1], text.data(), text.size());
      (void)ignored;
      _exit(0);
    }
    close(ends[1]);
    // Held bytes are 'h' and sent ones 'k', so the count further down shows whether reading on
    // overwrote or moved what was there.
    std::vector<std::uint8_t> bytes(c.held, 'h');
    bool ended = false;
    const posix::FileError error = posix::ReadOnFrom(ends[0], c.total, bytes, ended);
    // What the pipe still holds.
    std::size_t rest = 0;
    char buffer[65536];
    // Reading to the end counts what was left and also lets the child finish its write, so the
    // wait below returns without a kill.
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) rest += std::size_t(n);
    close(ends[0]);
    waitpid(pid, nullptr, 0);
    const std::string trace = std::to_string(c.sent) + " sent, " + std::to_string(c.held) +
                              " held, total " + std::to_string(c.total);
    EXPECT_TRUE(error.Ok()) << trace;
    EXPECT_EQ(ended, c.ended) << trace;
    ASSERT_EQ(bytes.size(), c.kept) << trace;
    EXPECT_EQ(std::count(bytes.begin(), bytes.begin() + c.held, 'h'), std::ptrdiff_t(c.held));
    EXPECT_EQ(rest, c.sent - (c.kept - c.held)) << trace;
  }
}

// The writers of the program, each writing `bytes` as the file at `path`.
struct Writer {
  const char* name;
  std::function<bool(const std::string& path)> write;
};

// Gives the three ways of writing one form. Their contents differ, since SaveScreen stores a
// picture of a fresh machine, so the tests that share this list check modes, kinds and listings
// and not the text written.
std::vector<Writer> Writers() {
  return {
      {"posix::WriteFileAtomically",
       [](const std::string& path) {
         const std::uint8_t bytes[] = {'n', 'e', 'w'};
         return posix::WriteFileAtomically(path, bytes).Ok();
       }},
      {"Dos::CreateAtomic",
       [](const std::string& path) {
         Dos dos(DosOptions{{}, false});
         FileHandle handle = 0;
         std::size_t written = 0;
         // The calls run in this order and stop at the first failure. Close belongs to the result,
         // because the finished file takes its final name there and that step can fail too.
         return dos.CreateAtomic(path, handle) == 0 && dos.Write(handle, "new", 3, written) == 0 &&
                dos.Close(handle) == 0;
       }},
      {"SaveScreen",
       [](const std::string& path) {
         Machine machine;
         std::string error;
         return SaveScreen(path, machine, error) == ScreenSave::kSaved;
       }},
  };
}

// Three rules meet here. A new file gets 0666 less the umask: 0644 under 022, 0600 under 077. A
// replaced file passes on its permission bits whatever the umask, so 0640 stays 0640 under 077,
// but setuid and setgid are dropped: 04755 gives 0755. A link is itself replaced and counts as a
// new file, so its target's mode plays no part.
TEST_F(PosixFiles, WritersTakeTheUmaskKeepAReplacedModeAndNeverATargetsMode) {
  struct Case {
    const char* situation;
    mode_t mask;
    mode_t old;  // 0: no file; with `link` set, the mode of the link's target
    bool link;
    mode_t expected;
  };
  const std::vector<Case> cases = {
      {"new file", 022, 0, false, 0644},
      {"new file", 077, 0, false, 0600},
      {"replaces 0640", 022, 0640, false, 0640},
      {"replaces 0640", 077, 0640, false, 0640},
      {"replaces setuid 04755", 022, 04755, false, 0755},
      {"replaces setgid 02770", 077, 02770, false, 0770},
      {"replaces a link to 0600", 022, 0600, true, 0644},
      {"replaces a link to 0666", 077, 0666, true, 0600},
  };
  for (const Writer& writer : Writers()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(writer.name) + ", " + c.situation + ", umask 0" +
                   std::to_string(c.mask == 022 ? 22 : 77));
      fs::remove_all(Path("out"));
      fs::remove_all(Path("target"));
      umask(0);
      if (c.link) {
        Put("target", "private", c.old);
        fs::create_symlink(Path("target"), Path("out"));
      } else if (c.old != 0) {
        Put("out", "old", c.old);
      }
      umask(c.mask);
      ASSERT_TRUE(writer.write(Path("out")));
      // IsRegular does not follow links, so this fails if the writer wrote through the link and
      // left it in place.
      EXPECT_TRUE(IsRegular("out"));
      EXPECT_EQ(ModeOf("out"), c.expected);
      if (c.link) {
        EXPECT_EQ(Get("target"), "private");
        EXPECT_EQ(ModeOf("target"), c.old);
      }
      EXPECT_EQ(Listing().size(), c.link ? 2u : 1u);  // no temporary left
    }
  }
}

// A rename would silently take the place of a FIFO or a socket, so writers have to look at the
// target's kind themselves. For each kind the write must fail, the target must stay as it was, and
// the temporary must be gone.
TEST_F(PosixFiles, NoWriterPutsAFileInPlaceOfAFifoASocketOrAFolder) {
  struct Target {
    const char* kind;
    std::function<void(const std::string& path)> make;
    mode_t type;
  };
  const std::vector<Target> targets = {
      {"FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); },
       S_IFIFO},
      {"socket",
       [](const std::string& path) {
         const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         ASSERT_GE(fd, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         // sun_path is a short fixed array. The strict comparison leaves room for a closing zero,
         // which is already there because the address was zeroed.
         ASSERT_LT(path.size(), sizeof address.sun_path);
         path.copy(address.sun_path, path.size());
         ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
         // Closing the descriptor leaves the socket's name in the folder, and that name is all the
         // test needs.
         close(fd);
       },
       S_IFSOCK},
      {"folder", [](const std::string& path) { fs::create_directory(path); }, S_IFDIR},
  };
  for (const Writer& writer : Writers()) {
    for (const Target& target : targets) {
      SCOPED_TRACE(std::string(writer.name) + " over a " + target.kind);
      fs::remove_all(Path("out"));
      target.make(Path("out"));
      EXPECT_FALSE(writer.write(Path("out")));
      struct stat st {};
      ASSERT_EQ(lstat(Path("out").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & S_IFMT, target.type);
      EXPECT_EQ(Listing(), std::set<std::string>{"out"});  // no temporary left
    }
  }
}

// The copy gets the source's permission bits less the umask, without setuid or setgid: 04755 under
// 022 gives 0755, and 02755 under 077 gives 0700. In the last case the 0666 of the file being
// overwritten is not carried over, unlike with the atomic writers, as that would open a private
// source to others.
TEST_F(PosixFiles, ACopyIsNeverWiderThanItsSource) {
  struct Case {
    mode_t mask, source, existing, expected;
  };
  const std::vector<Case> cases = {
      {022, 0600, 0, 0600},    {077, 0600, 0, 0600},    {022, 0644, 0, 0644},
      {077, 0644, 0, 0600},    {022, 04755, 0, 0755},   {077, 02755, 0, 0700},
      {022, 0600, 0666, 0600},  // an existing wider destination does not widen the copy
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("source 0" + std::to_string(c.source) + " umask 0" + std::to_string(c.mask));
    fs::remove_all(Path("copy"));
    umask(0);
    Put("source", "secret", c.source);
    if (c.existing != 0) Put("copy", "old", c.existing);
    umask(c.mask);
    Dos dos(DosOptions{{}, false});
    FileHandle from = 0, to = 0;
    ASSERT_EQ(dos.Open(Path("source"), from), 0);
    // CreateCopy takes the mode from the open source handle, so the source must be opened first
    // and stay open until this call.
    ASSERT_EQ(dos.CreateCopy(Path("copy"), from, to), 0);
    std::size_t written = 0;
    ASSERT_EQ(dos.Write(to, "secret", 6, written), 0);
    ASSERT_EQ(dos.Close(to), 0);
    dos.Close(from);
    EXPECT_EQ(ModeOf("copy"), c.expected);
    EXPECT_EQ(Get("copy"), "secret");
  }
}

TEST_F(PosixFiles, TemporaryNamesStayWithinTheNameLimit) {
  // A temporary name is a dot, up to 232 bytes of the final name, ".rimo-", 12 hex digits and
  // ".tmp": 1 + 232 + 6 + 12 + 4 = 255, which is NAME_MAX on Linux. So 232 is the longest name
  // kept whole and 233 the first one cut.
  for (std::size_t length : {std::size_t{1}, std::size_t{232}, std::size_t{233},
                             std::size_t{249}, std::size_t{255}}) {
    const std::string name(length, 'n');
    const std::string temporary = posix::TemporaryPath(Path(name), 0xABCDEF012345);
    // The last slash sits right after the root, so the temporary lies in the final file's own
    // folder. A rename needs both on one file system.
    ASSERT_EQ(temporary.rfind('/'), root_.size());
    const std::string last = temporary.substr(root_.size() + 1);
    EXPECT_LE(last.size(), std::size_t{NAME_MAX}) << length;
    std::string start = ".";
    start += name.substr(0, std::min<std::size_t>(length, 232));
    EXPECT_TRUE(last.starts_with(start));
    EXPECT_TRUE(posix::IsTemporaryName(last)) << last;
  }
  // Every writer writes names of 249 and 255 bytes, and leaves only them.
  for (const Writer& writer : Writers()) {
    for (std::size_t length : {std::size_t{249}, std::size_t{255}}) {
      const std::string name(length, 'w');
      EXPECT_TRUE(writer.write(Path(name))) << writer.name << ", " << length << " bytes";
      EXPECT_EQ(Listing(), std::set<std::string>{name}) << writer.name;
      fs::remove(Path(name));
    }
  }
}

// The sweep deletes files on the strength of this form, so a looser match could remove a user's
// own file. It asks for a leading dot, a name, ".rimo-", exactly twelve lower-case hex digits and
// ".tmp".
TEST_F(PosixFiles, TheTemporaryFormIsRecognisedExactly) {
  struct Case {
    const char* name;
    bool temporary;
  };
  for (const Case& c : std::vector<Case>{
           {".a.pi.rimo-0123456789ab.tmp", true},
           {"..rimo-0123456789ab.tmp", false},    // no final name in it
           {"a.pi.rimo-0123456789ab.tmp", false},  // not hidden
           {".a.pi.rimo-0123456789AB.tmp", false},
           {".a.pi.rimo-0123456789a.tmp", false},
           {".a.pi.rimo-0123456789abc.tmp", false},
           {".a.pi.0123456789ab.tmp", false},  // an older writer's form
           {".a.pi.rimo-0123456789ab.part", false},
       }) {
    EXPECT_EQ(posix::IsTemporaryName(c.name), c.temporary) << c.name;
  }
}

// One folder holds everything a sweep can meet: an abandoned temporary, one still locked, a link
// whose name has the temporary form, and names that nearly have it. Only the first may go. The
// link must survive, and so must the file it points to.
TEST_F(PosixFiles, EveryWriterRemovesStaleTemporariesButSparesLockedOnes) {
  for (const Writer& writer : Writers()) {
    SCOPED_TRACE(writer.name);
    fs::remove_all(root_);
    fs::create_directory(root_);
    const std::string stale = ".old.pi.rimo-00000000dead.tmp";
    const std::string live = ".busy.pi.rimo-00000000beef.tmp";
    const std::string link = ".link.pi.rimo-00000000cafe.tmp";
    const std::set<std::string> others = {"old.pi", ".old.pi.0123456789ab.tmp",
                                          ".x.rimo-00000000dead.TMP"};
    Put(stale, "half");
    Put(live, "writing");
    for (const std::string& name : others) Put(name, "keep");
    fs::create_symlink(Path("old.pi"), Path(link));
    // The live writer's lock, on its own open file.
    const int held = open(Path(live).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // flock ties a lock to the open file and not to the process, so this descriptor holds off the
    // writer's sweep although both run in one process. fcntl record locks would not conflict here.
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);

    ASSERT_TRUE(writer.write(Path("new.pi")));
    close(held);

    std::set<std::string> expected = others;
    expected.insert({live, link, "new.pi"});
    EXPECT_EQ(Listing(), expected);
    EXPECT_EQ(Get(live), "writing");
  }
  // Once nobody holds it, the next sweep removes it.
  EXPECT_EQ(posix::RemoveStaleTemporaries(root_), 1u);
  // The folder is still that of the last writer's round. Its stale file went during that round,
  // and the link is not counted, so the one removal reported above is this file.
  EXPECT_EQ(Listing().count(".busy.pi.rimo-00000000beef.tmp"), 0u);
}

// Two files with separate sweepers behave like two runs of the program sharing a folder. Creating
// the second sweeps while the first has only its temporary, and the lock on that temporary is what
// must save it.
TEST_F(PosixFiles, TwoWritersInOneFolderNeverRemoveEachOthersFiles) {
  posix::AtomicFile first, second;
  posix::TemporarySweeper sweeperA, sweeperB;
  ASSERT_TRUE(first.Create(Path("a.pi"), {true, std::nullopt, &sweeperA}).Ok());
  // The second writer sweeps the folder while the first is still writing.
  ASSERT_TRUE(second.Create(Path("b.pi"), {true, std::nullopt, &sweeperB}).Ok());
  // Neither file has its final name yet; these are the two temporaries. If the second Create had
  // swept the first one away, only one would be left.
  EXPECT_EQ(Listing().size(), 2u);
  const std::uint8_t a[] = {'a'};
  const std::uint8_t b[] = {'b'};
  ASSERT_TRUE(posix::WriteAll(first.Get(), a).Ok());
  ASSERT_TRUE(posix::WriteAll(second.Get(), b).Ok());
  EXPECT_TRUE(first.Commit().Ok());
  EXPECT_TRUE(second.Commit().Ok());
  EXPECT_EQ(Listing(), (std::set<std::string>{"a.pi", "b.pi"}));
  EXPECT_EQ(Get("a.pi") + Get("b.pi"), "ab");
}

// Where the file system has no locks, no run can lock another's temporary either, so none
// removes it: every writer writes unlocked, and leaves its file and nothing else.
TEST_F(PosixFiles, WritersWriteOnAFileSystemWithoutLocks) {
  for (const Writer& writer : Writers()) {
    SCOPED_TRACE(writer.name);
    fs::remove_all(Path("out"));
    // The switch is on only around the write, and the result is checked after it is off again, so
    // a failed expectation cannot leave later tests without locks.
    gNoLocks = true;
    const bool written = writer.write(Path("out"));
    gNoLocks = false;
    EXPECT_TRUE(written);
    EXPECT_TRUE(IsRegular("out"));
    EXPECT_EQ(Listing(), std::set<std::string>{"out"});
  }
}

// Close is where an atomic file is renamed into place, so it is the last point at which a break
// can still spare the old file. It must throw ExitRequest with code 255, remove the temporary and
// leave "old" untouched. `code` starts at 0, so a Close that returns normally fails the test as
// well.
TEST_F(PosixFiles, ABreakBeforeTheRenameDropsTheFileAndEndsTheRun) {
  Put("keep.pi", "old");
  Dos dos(DosOptions{{}, false});
  FileHandle handle = 0;
  std::size_t written = 0;
  ASSERT_EQ(dos.CreateAtomic(Path("keep.pi"), handle), 0);
  ASSERT_EQ(dos.Write(handle, "new", 3, written), 0);
  dos.RequestBreak();
  int code = 0;
  try {
    dos.Close(handle);
  } catch (const ExitRequest& exit) {
    code = exit.code;
  }
  EXPECT_EQ(code, 255);
  EXPECT_EQ(Listing(), std::set<std::string>{"keep.pi"});
  EXPECT_EQ(Get("keep.pi"), "old");
}

TEST_F(PosixFiles, AKeyScriptFileEndsAtItsFirstMebibyte) {
  // "C", blanks up to the limit, then a key that lies beyond it.
  std::string script = "C";
  // One "C" and 1048574 blanks make 1048575 bytes, so the first D is the last byte inside the
  // limit, and the blank and second D lie past it. The test expects neither D to be typed: a token
  // that touches the cut is dropped too, since it might be only the start of a longer one.
  script.append((std::size_t{1} << 20) - 2, ' ');
  script += "D D";
  Put("keys", script);
  Dos dos(DosOptions{{"RIMO_KEYS_FILE=" + Path("keys")}, false});
  Machine machine;
  testing::internal::CaptureStderr();
  const std::unique_ptr<Host> host = MakeHeadlessHost(machine, dos);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "rimo: key script file '" + Path("keys") +
                "' is longer than 1 MiB; the script ends there\n");
  machine.SetHost(host.get());
  std::string typed;
  // The bound turns a host that never ends the run into a failed comparison instead of a hang. A
  // poll may find no key, which is no error, so the loop simply goes on.
  for (int poll = 0; poll < 2000; ++poll) {
    std::uint8_t character = 0;
    try {
      if (machine.ReadKeyNoWait(character)) typed.push_back(static_cast<char>(character));
    } catch (const ExitRequest&) {
      break;  // the script is used up and the wait has ended the run
    }
  }
  EXPECT_EQ(typed, "C");
}

}  // namespace
}  // namespace rimo::platform
