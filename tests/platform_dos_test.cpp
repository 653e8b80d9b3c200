// Files, names, directory search, time stamps, fault injection and the environment of the dos
// layer, on real folders under /tmp.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos/dos.h"
#include "platform/dos/errors.h"
#include "platform/dos/names.h"
#include "tests/support/folder_test.h"

namespace rimo::platform {
namespace {

namespace fs = std::filesystem;

// Tests on real files share one Dos and the folder of the base class. A test that needs to see a
// Dos end creates its own in an inner scope.
class DosFiles : public rimo::test::FolderTest {
 protected:
  DosFiles() : FolderTest("rimo-dos-") {}

  // Cuts the Dos off from the tester's environment, so that no variable set outside can influence
  // a test.
  static DosOptions Quiet() {
    DosOptions options;
    options.useProcessEnvironment = false;
    options.rendering = ConsoleRendering::kRaw;
    return options;
  }

  // Reads with a single call into 256 bytes, which is enough for the short files used here; a
  // longer file would come back cut.
  std::string ReadAll(Dos& dos, const std::string& name) {
    FileHandle h = 0;
    EXPECT_EQ(dos.Open(name, h), 0) << name;
    std::string bytes(256, '\0');
    std::size_t got = 0;
    EXPECT_EQ(dos.Read(h, bytes.data(), bytes.size(), got), 0);
    EXPECT_EQ(dos.Close(h), 0);
    bytes.resize(got);
    return bytes;
  }

  // Also checks the rule that a failed write reports zero bytes and a successful one the full
  // length. Tests of short writes therefore have to call Write directly.
  std::uint16_t WriteAll(Dos& dos, FileHandle h, const std::string& bytes) {
    std::size_t written = 0;
    const std::uint16_t result = dos.Write(h, bytes.data(), bytes.size(), written);
    EXPECT_EQ(written, result == 0 ? bytes.size() : 0u);
    return result;
  }

  // As a member of the derived class it is destroyed before the base part, so files still open are
  // given up before the base destructor runs.
  Dos dos_{Quiet()};
};

TEST(DosErrors, ErrnoValuesMapToTheSystemsCodes) {
  struct Case {
    int error;
    // The direction matters for errors without a code of their own: EINVAL, ENOSPC and EFBIG
    // become 30 when reading and 29 when writing.
    std::uint16_t onRead, onWrite;
  };
  const Case cases[] = {
      {ENOENT, 2, 2},     {ENOTDIR, 3, 3},   {EMFILE, 4, 4},     {ENFILE, 4, 4},
      {EACCES, 5, 5},     {EPERM, 5, 5},     {EISDIR, 5, 5},     {EEXIST, 5, 5},
      {EBADF, 6, 6},      {EROFS, 150, 150}, {EIO, 162, 162},    {EINVAL, 30, 29},
      {ENOSPC, 30, 29},   {EFBIG, 30, 29},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DosErrorFromErrno(c.error, IoDirection::kRead), c.onRead) << c.error;
    EXPECT_EQ(DosErrorFromErrno(c.error, IoDirection::kWrite), c.onWrite) << c.error;
  }
}

TEST_F(DosFiles, FailedOpensAndCreatesGiveTheirCodes) {
  Put("file.pi", "x");
  fs::create_directory(Path("folder"));
  ASSERT_EQ(mkfifo(Path("fifo.doc").c_str(), 0600), 0);  // would block an open for reading
  struct Case {
    const char* name;
    bool create;
    std::uint16_t expected;
  };
  // A missing last part in an existing folder is "file not found". A missing folder anywhere
  // before it, or a plain file used as one, is "path not found". Things that exist but cannot be
  // opened as files are denied.
  const Case cases[] = {
      {"missing.pi", false, dos_error::kFileNotFound},
      {"nowhere/missing.pi", false, dos_error::kPathNotFound},
      {"nowhere/deeper/missing.pi", false, dos_error::kPathNotFound},
      {"file.pi/inside.pi", false, dos_error::kPathNotFound},
      {"folder", false, dos_error::kAccessDenied},
      {"fifo.doc", false, dos_error::kAccessDenied},
      {"nowhere/new.pi", true, dos_error::kPathNotFound},
      {"folder", true, dos_error::kAccessDenied},
  };
  for (const Case& c : cases) {
    FileHandle h = 0;
    const std::string name = Path(c.name);
    EXPECT_EQ(c.create ? dos_.Create(name, h) : dos_.Open(name, h), c.expected) << c.name;
    FileHandle atomic = 0;
    if (c.create) {
      // An atomic create must report these errors at once, and not first at Close, when the data
      // has already been written.
      EXPECT_EQ(dos_.CreateAtomic(name, atomic), c.expected) << c.name;
    }
  }
  // None of the failed creates may leave a new or temporary file behind.
  EXPECT_EQ(Listing(), (std::set<std::string>{"fifo.doc", "file.pi", "folder"}));
  FileHandle device = 0;
  EXPECT_EQ(dos_.Open("/dev/zero", device), dos_error::kAccessDenied);  // would read forever
}

TEST_F(DosFiles, UnreadableFileIsAccessDenied) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  Put("locked.pi", "x");
  chmod(Path("locked.pi").c_str(), 0);
  FileHandle h = 0;
  EXPECT_EQ(dos_.Open(Path("locked.pi"), h), dos_error::kAccessDenied);
  // Replacing a file by renaming needs permission on the folder alone, so this denial has to come
  // from the permissions of the old file itself.
  EXPECT_EQ(dos_.CreateAtomic(Path("locked.pi"), h), dos_error::kAccessDenied);
}

TEST_F(DosFiles, BadHandlesAreInvalid) {
  Put("in.pi", "abc");
  FileHandle in = 0;
  ASSERT_EQ(dos_.Open(Path("in.pi"), in), 0);
  char byte = 0;
  std::size_t count = 0;
  std::uint16_t date = 0, time = 0;
  EXPECT_EQ(dos_.Write(in, "x", 1, count), dos_error::kInvalidHandle);  // opened for reading
  EXPECT_EQ(dos_.Read(0, &byte, 1, count), dos_error::kInvalidHandle);
  // The number after the last one given out has not been assigned yet, so it is as invalid as 0 or
  // 99.
  EXPECT_EQ(dos_.Read(in + 1, &byte, 1, count), dos_error::kInvalidHandle);
  EXPECT_EQ(dos_.GetFileTime(99, date, time), dos_error::kInvalidHandle);
  EXPECT_EQ(dos_.SetFileTime(99, date, time), dos_error::kInvalidHandle);
  EXPECT_EQ(dos_.Close(in), 0);
  // A handle dies with its first Close, and a second one is reported instead of passing unnoticed.
  EXPECT_EQ(dos_.Close(in), dos_error::kInvalidHandle);
  EXPECT_EQ(Get("in.pi"), "abc");
}

// In DOS the numbers 0 to 4 belong to the standard devices, so files begin at 5. The lowest free
// number is used next: with 5 and 6 open, closing 5 makes the following open return 5 again.
TEST_F(DosFiles, HandlesStartAtFiveAndAreGivenAgain) {
  Put("a", "1");
  FileHandle a = 0, b = 0, c = 0;
  ASSERT_EQ(dos_.Open(Path("a"), a), 0);
  ASSERT_EQ(dos_.Open(Path("a"), b), 0);
  EXPECT_EQ(a, 5);
  EXPECT_EQ(b, 6);
  EXPECT_EQ(dos_.Close(a), 0);
  ASSERT_EQ(dos_.Open(Path("a"), c), 0);
  EXPECT_EQ(c, 5);
}

// A full disk shows only in the count, as it does in DOS: the result is 0 while fewer bytes than
// asked were written. Callers must compare the count and not just test the result.
TEST_F(DosFiles, FullDiskIsAShortWriteWithoutError) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  FileHandle h = 0;
  ASSERT_EQ(dos_.Create("/dev/full", h), 0);
  // Starts at a wrong value, so the test notices if Write leaves the count alone.
  std::size_t written = 99;
  EXPECT_EQ(dos_.Write(h, "abc", 3, written), 0);
  EXPECT_EQ(written, 0u);
  dos_.Close(h);
}

// Every part of the path is folded, not just the file name, and doubled slashes and a leading dot
// folder do no harm. Bytes beyond ASCII have to match exactly.
TEST_F(DosFiles, NamesResolveWithAsciiCaseFolded) {
  fs::create_directory(Path("Pic"));
  Put("Pic/Girl.PI", "girl");
  Put("Pic/\xe7\x94\xbb.pi", "kanji");
  for (const char* name : {"Pic/Girl.PI", "pic/girl.pi", "PIC/GIRL.PI", "pIc/gIRL.pI",
                           "Pic//Girl.PI", "./PIC//girl.pi"}) {
    EXPECT_EQ(ReadAll(dos_, Path(name)), "girl") << name;
  }
  EXPECT_EQ(ReadAll(dos_, Path("PIC/\xe7\x94\xbb.PI")), "kanji");
  FileHandle h = 0;
  // Differs from the existing name in the last byte of the character, BC for BB.
  EXPECT_EQ(dos_.Open(Path("PIC/\xe7\x94\xbc.pi"), h), dos_error::kFileNotFound);  // other bytes
}

TEST_F(DosFiles, AnExactMatchWinsOverAFoldedOne) {
  Put("a.pi", "lower");
  Put("A.PI", "upper");
  EXPECT_EQ(ReadAll(dos_, Path("a.pi")), "lower");
  EXPECT_EQ(ReadAll(dos_, Path("A.PI")), "upper");
  // Neither file has exactly this name, but both match it with case folded. A is 41 hex and a is
  // 61, so A.PI comes first.
  EXPECT_EQ(ReadAll(dos_, Path("A.pi")), "upper");  // of the folded matches, the first by bytes
}

// Creating under another spelling must not put a second file beside the first: the old one keeps
// its name, and its twelve bytes give way to three.
TEST_F(DosFiles, CreateReplacesTheFoldedMatchInPlace) {
  fs::create_directory(Path("Save"));
  Put("Save/Girl.rgb", "old contents");
  FileHandle h = 0;
  ASSERT_EQ(dos_.Create(Path("SAVE/GIRL.RGB"), h), 0);
  WriteAll(dos_, h, "new");
  EXPECT_EQ(dos_.Close(h), 0);
  EXPECT_EQ(Listing("Save"), (std::set<std::string>{"Girl.rgb"}));
  EXPECT_EQ(Get("Save/Girl.rgb"), "new");
  // A name nothing matches is created as written.
  ASSERT_EQ(dos_.Create(Path("SAVE/New.Doc"), h), 0);
  EXPECT_EQ(dos_.Close(h), 0);
  EXPECT_EQ(Listing("Save"), (std::set<std::string>{"Girl.rgb", "New.Doc"}));
}

// Folders read for case-folded look-ups are kept, yet a file made since by the program itself or
// by anyone else (the folder's modification time moved) is found.
TEST_F(DosFiles, FoldedLookUpsSeeFilesMadeSinceTheFolderWasRead) {
  Put("One.doc", "one");
  EXPECT_EQ(ReadAll(dos_, Path("ONE.DOC")), "one");
  FileHandle h = 0;
  // This failed look-up matters, for it leaves a remembered listing of the folder without Two.doc.
  EXPECT_EQ(dos_.Open(Path("TWO.DOC"), h), dos_error::kFileNotFound);

  // Made by another program; the folder's time is set apart so that a coarse clock cannot hide
  // the change.
  Put("Two.doc", "two");
  // Leaves the access time alone and moves the modification time five seconds ahead, which differs
  // from the remembered one even if the clock did not advance between the two steps.
  const struct timespec later[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 5, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, root_.c_str(), later, 0), 0);
  EXPECT_EQ(ReadAll(dos_, Path("TWO.DOC")), "two");

  // Made by the program: an atomic create and a plain one, each found by another case at once.
  for (const char* name : {"Three.rgb", "Four.rgb"}) {
    // The first letter picks the way of creation: Three.rgb is made atomically, Four.rgb plainly.
    const bool atomic = name[0] == 'T';
    ASSERT_EQ(atomic ? dos_.CreateAtomic(Path(name), h) : dos_.Create(Path(name), h), 0);
    WriteAll(dos_, h, name);
    ASSERT_EQ(dos_.Close(h), 0);
    std::string upper(name);
    // The cast to unsigned char is required, as toupper is undefined for negative values other
    // than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(ReadAll(dos_, Path(upper)), name);
  }
  // The first by bytes of the folded matches still wins when a later one is added.
  Put("three.RGB", "later");
  // THREE.rgb matches neither spelling exactly. T is 54 hex and t is 74, so the older Three.rgb
  // stays first.
  EXPECT_EQ(ReadAll(dos_, Path("THREE.rgb")), "Three.rgb");
}

// Only the slash separates folders. The whole DOS path becomes the name of one file in the test
// folder, and its letters, the drive letter included, are folded like others.
TEST_F(DosFiles, BackslashAndColonAreOrdinaryCharacters) {
  FileHandle h = 0;
  ASSERT_EQ(dos_.Create(Path("A:\\PIC\\GIRL.PI"), h), 0);
  EXPECT_EQ(dos_.Close(h), 0);
  EXPECT_EQ(Listing(), (std::set<std::string>{"A:\\PIC\\GIRL.PI"}));
  EXPECT_EQ(dos_.Open(Path("a:\\pic\\girl.pi"), h), 0);
  EXPECT_EQ(dos_.Close(h), 0);
}

// Of ten bytes the first read takes six and the second gets the remaining four of the eight it
// asked for. At the end a read succeeds with a count of zero, so the count and not the result
// tells the caller to stop.
TEST_F(DosFiles, ReadGoesOnToTheEndOfTheFile) {
  Put("data", "0123456789");
  FileHandle h = 0;
  ASSERT_EQ(dos_.Open(Path("data"), h), 0);
  char buffer[8] = {};
  std::size_t got = 0;
  EXPECT_EQ(dos_.Read(h, buffer, 6, got), 0);
  EXPECT_EQ(std::string(buffer, got), "012345");
  EXPECT_EQ(dos_.Read(h, buffer, 8, got), 0);
  EXPECT_EQ(std::string(buffer, got), "6789");
  EXPECT_EQ(dos_.Read(h, buffer, 8, got), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(dos_.Close(h), 0);
}

TEST_F(DosFiles, AtomicCreateKeepsTheOldFileUntilClose) {
  Put("OUT.PI", "old");
  chmod(Path("OUT.PI").c_str(), 0640);

  FileHandle h = 0;
  // Although spelled in lower case, the name resolves to OUT.PI, which is the file to be replaced
  // at Close.
  ASSERT_EQ(dos_.CreateAtomic(Path("out.pi"), h), 0);
  WriteAll(dos_, h, "discarded");
  // Gives up the handle and the bytes written so far. Neither a changed file nor a temporary one
  // may remain.
  dos_.Discard(h);
  EXPECT_EQ(Get("OUT.PI"), "old");
  EXPECT_EQ(Listing(), (std::set<std::string>{"OUT.PI"}));

  ASSERT_EQ(dos_.CreateAtomic(Path("out.pi"), h), 0);
  WriteAll(dos_, h, "new");
  // The new bytes are written but not yet visible under the name; that happens at Close.
  EXPECT_EQ(Get("OUT.PI"), "old");
  EXPECT_EQ(dos_.Close(h), 0);
  EXPECT_EQ(Get("OUT.PI"), "new");
  EXPECT_EQ(Listing(), (std::set<std::string>{"OUT.PI"}));
  struct stat st {};
  ASSERT_EQ(stat(Path("OUT.PI").c_str(), &st), 0);
  // The replacement takes over the permissions of the file it replaces, set to 0640 above, instead
  // of those of a newly created file.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(DosFiles, AtomicCreateOfANewFileAppearsAtClose) {
  FileHandle h = 0;
  ASSERT_EQ(dos_.CreateAtomic(Path("fresh.pi"), h), 0);
  WriteAll(dos_, h, "made");
  // While the file is open the folder may hold a temporary under another name, so just the final
  // name is looked for.
  EXPECT_EQ(Listing().count("fresh.pi"), 0u);
  EXPECT_EQ(dos_.Close(h), 0);
  EXPECT_EQ(Listing(), (std::set<std::string>{"fresh.pi"}));
  EXPECT_EQ(Get("fresh.pi"), "made");
}

// The destructor treats an atomic file still open as discarded, not as closed; otherwise a run
// that broke off would replace a good file with half of a new one.
TEST_F(DosFiles, ADosGoneWithAnAtomicFileOpenLeavesNoTemporary) {
  Put("keep.pi", "old");
  {
    Dos dos(Quiet());
    FileHandle h = 0;
    ASSERT_EQ(dos.CreateAtomic(Path("keep.pi"), h), 0);
    WriteAll(dos, h, "half");
  }
  EXPECT_EQ(Listing(), (std::set<std::string>{"keep.pi"}));
  EXPECT_EQ(Get("keep.pi"), "old");
}

TEST_F(DosFiles, TimeStampsRoundTripInLocalTime) {
  Put("src", "x");
  // A DOS date packs the years since 1980, the month and the day into 7, 4 and 5 bits. Here that
  // is 9, 6 and 15, or 4608 + 192 + 15 = 4815.
  const std::uint16_t date = ((1989 - 1980) << 9) | (6 << 5) | 15;
  // Seconds are stored halved in five bits, so odd ones cannot survive the round trip; 56 is
  // stored as 28.
  const std::uint16_t time = (12 << 11) | (34 << 5) | (56 / 2);
  FileHandle h = 0;
  ASSERT_EQ(dos_.Create(Path("dst"), h), 0);
  WriteAll(dos_, h, "payload");
  // The time is set after the writing, because a write moves the modification time. It then has to
  // survive the Close.
  ASSERT_EQ(dos_.SetFileTime(h, date, time), 0);
  ASSERT_EQ(dos_.Close(h), 0);

  ASSERT_EQ(dos_.Open(Path("DST"), h), 0);
  std::uint16_t gotDate = 0, gotTime = 0;
  ASSERT_EQ(dos_.GetFileTime(h, gotDate, gotTime), 0);
  EXPECT_EQ(gotDate, date);
  EXPECT_EQ(gotTime, time);
  dos_.Close(h);

  struct stat st {};
  ASSERT_EQ(stat(Path("dst").c_str(), &st), 0);
  // Checks the stamp through the C library as well. The round trip alone would also pass if
  // setting and getting were wrong by the same number of hours.
  std::tm local{};
  localtime_r(&st.st_mtime, &local);
  EXPECT_EQ(local.tm_year + 1900, 1989);
  EXPECT_EQ(local.tm_mon + 1, 6);
  EXPECT_EQ(local.tm_mday, 15);
  EXPECT_EQ(local.tm_hour, 12);
  EXPECT_EQ(local.tm_min, 34);
  EXPECT_EQ(local.tm_sec, 56);
}

TEST_F(DosFiles, TimeStampsOutsideTheRangeAreClamped) {
  struct Case {
    int year;
    std::uint16_t date, time;
  };
  // A year before 1980 becomes the first representable moment, 1 January 1980 at 0:00. A year
  // after 2107 (1980 + 127) becomes the last one, 31 December 2107 at 23:59:58.
  const Case cases[] = {
      {1975, (0 << 9) | (1 << 5) | 1, 0},
      {2110, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
  };
  for (const Case& c : cases) {
    Put("t", "x");
    std::tm local{};
    local.tm_year = c.year - 1900;
    local.tm_mon = 5;
    local.tm_mday = 1;
    // Lets mktime work out whether daylight saving applies on that date.
    local.tm_isdst = -1;
    const timespec times[2] = {{0, UTIME_OMIT}, {std::mktime(&local), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Path("t").c_str(), times, 0), 0);
    FileHandle h = 0;
    ASSERT_EQ(dos_.Open(Path("t"), h), 0);
    std::uint16_t date = 0, time = 0;
    EXPECT_EQ(dos_.GetFileTime(h, date, time), 0);
    EXPECT_EQ(date, c.date) << c.year;
    EXPECT_EQ(time, c.time) << c.year;
    dos_.Close(h);
  }
}

// The same file is recognised through two handles, through a name in other case and through a
// symbolic link. A bad handle or a missing name simply compares as different and raises no error.
TEST_F(DosFiles, SameFileComparesDeviceAndInode) {
  Put("Girl.pi", "a");
  Put("other.pi", "b");
  symlink("Girl.pi", Path("link.pi").c_str());
  FileHandle a = 0, b = 0, c = 0;
  ASSERT_EQ(dos_.Open(Path("Girl.pi"), a), 0);
  ASSERT_EQ(dos_.Open(Path("GIRL.PI"), b), 0);
  ASSERT_EQ(dos_.Open(Path("other.pi"), c), 0);
  EXPECT_TRUE(dos_.SameFile(a, b));
  EXPECT_FALSE(dos_.SameFile(a, c));
  EXPECT_FALSE(dos_.SameFile(a, 99));
  EXPECT_TRUE(dos_.SameFile(a, Path("girl.PI")));
  EXPECT_TRUE(dos_.SameFile(a, Path("link.pi")));
  EXPECT_FALSE(dos_.SameFile(a, Path("other.pi")));
  EXPECT_FALSE(dos_.SameFile(a, Path("missing.pi")));
}

// --- Fault injection ---

TEST_F(DosFiles, TheChosenOpenFailsAndEveryKindOfOpenCounts) {
  Put("in", "abc");
  // Operations are counted from 1, with Open, Create and CreateAtomic sharing one counter. An open
  // that fails by itself takes a number too.
  dos_.faults().failOpenAt = 3;
  dos_.faults().openError = dos_error::kAccessDenied;
  FileHandle h = 0;
  EXPECT_EQ(dos_.Open(Path("missing"), h), dos_error::kFileNotFound);  // 1: fails on its own
  ASSERT_EQ(dos_.Create(Path("made"), h), 0);                          // 2
  dos_.Close(h);
  EXPECT_EQ(dos_.CreateAtomic(Path("never"), h), dos_error::kAccessDenied);  // 3: chosen
  EXPECT_EQ(dos_.Open(Path("in"), h), 0);                                    // 4
  dos_.Close(h);
  EXPECT_EQ(dos_.faults().opens, 4);
  // The name "never" must be absent: a create chosen to fail leaves no file.
  EXPECT_EQ(Listing(), (std::set<std::string>{"in", "made"}));
}

// Of ten bytes the first read takes 012, the second fails, the third asks for five but gets 34,
// and the fourth takes 56789. The failed read does not move the file position, or the third would
// have begun later.
TEST_F(DosFiles, TheChosenReadFailsWithoutConsumingAndTheShortOneIsCut) {
  Put("in", "0123456789");
  FaultPlan& plan = dos_.faults();
  plan.failReadAt = 2;
  plan.readError = dos_error::kGeneralFailure;
  plan.shortReadAt = 3;
  plan.shortReadBytes = 2;
  FileHandle h = 0;
  ASSERT_EQ(dos_.Open(Path("in"), h), 0);
  char buffer[16] = {};
  std::size_t got = 99;
  EXPECT_EQ(dos_.Read(h, buffer, 3, got), 0);
  EXPECT_EQ(std::string(buffer, got), "012");
  EXPECT_EQ(dos_.Read(h, buffer, 3, got), dos_error::kGeneralFailure);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(dos_.Read(h, buffer, 5, got), 0);
  EXPECT_EQ(std::string(buffer, got), "34");
  EXPECT_EQ(dos_.Read(h, buffer, 16, got), 0);
  EXPECT_EQ(std::string(buffer, got), "56789");
  // The failed and the shortened read are both counted.
  EXPECT_EQ(plan.reads, 4);
  dos_.Close(h);
}

// The second write fails and stores nothing, and the third stores gh out of ghi and reports 2. The
// file must then hold exactly the reported bytes, 3 + 0 + 2 + 3 = 8.
TEST_F(DosFiles, TheChosenWriteFailsAndTheShortOneWritesWhatItReports) {
  FaultPlan& plan = dos_.faults();
  plan.failWriteAt = 2;
  plan.shortWriteAt = 3;
  plan.shortWriteBytes = 2;
  FileHandle h = 0;
  ASSERT_EQ(dos_.Create(Path("out"), h), 0);
  std::size_t written = 99;
  EXPECT_EQ(dos_.Write(h, "abc", 3, written), 0);
  EXPECT_EQ(written, 3u);
  // No error was chosen in the plan, so its default for writes is returned.
  EXPECT_EQ(dos_.Write(h, "def", 3, written), dos_error::kWriteFault);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(dos_.Write(h, "ghi", 3, written), 0);
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(dos_.Write(h, "jkl", 3, written), 0);
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(plan.writes, 4);
  dos_.Close(h);
  EXPECT_EQ(Get("out"), "abcghjkl");
}

TEST_F(DosFiles, FailingWinsWhenAnOperationIsChosenTwice) {
  Put("in", "0123");
  FaultPlan& plan = dos_.faults();
  // Chooses the first read for both faults. The failure must win, so the count is 0 and not the
  // single byte of the short read.
  plan.failReadAt = plan.shortReadAt = 1;
  plan.shortReadBytes = 1;
  FileHandle h = 0;
  ASSERT_EQ(dos_.Open(Path("in"), h), 0);
  char buffer[4];
  std::size_t got = 0;
  EXPECT_EQ(dos_.Read(h, buffer, 4, got), dos_error::kReadFault);
  EXPECT_EQ(got, 0u);
  dos_.Close(h);
}

// --- Directory search ---

std::vector<std::string> Names(Dos& dos, const std::string& pattern, std::uint8_t attributes,
                               std::uint16_t* end = nullptr) {
  // Collects the names until a call returns a code other than zero. That code goes out through
  // end, so a test can tell the normal end of a search from another error.
  std::vector<std::string> names;
  Search search;
  std::uint16_t result = dos.FindFirst(pattern, attributes, search);
  while (result == 0) {
    names.push_back(search.name);
    result = dos.FindNext(search);
  }
  if (end != nullptr) *end = result;
  return names;
}

class DosSearch : public DosFiles {
 protected:
  void SetUp() override {
    // The base set-up has to run first, as the entries below are created in its folder.
    DosFiles::SetUp();
    Put("b.pi", "bb");
    Put("A.pi", "a");
    Put("c.PI", "ccc");
    Put("d.txt", "d");
    Put(".hidden.pi", "h");
    fs::create_directory(Path("sub.pi"));
    fs::create_directory(Path(".dots.pi"));
    // The pipe and the dangling link below match *.pi, yet no search may report them: neither is a
    // file that can be opened, nor a folder.
    mkfifo(Path("fifo.pi").c_str(), 0644);
    symlink("b.pi", Path("link.pi").c_str());
    symlink("nothing", Path("dangling.pi").c_str());
  }
};

// The attributes add kinds of entries and never narrow the result: plain files appear with each
// set, and the read-only and archive bits change nothing. The folder .dots.pi needs both the
// directory and the hidden bit, so it turns up only with 0x3F.
TEST_F(DosSearch, TheAttributeSetChoosesDirectoriesAndHiddenEntries) {
  struct Case {
    std::uint8_t attributes;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {0x00, {"A.pi", "b.pi", "c.PI", "link.pi"}},
      {dos_attr::kReadOnly | dos_attr::kArchive, {"A.pi", "b.pi", "c.PI", "link.pi"}},
      {dos_attr::kDirectory, {"A.pi", "b.pi", "c.PI", "link.pi", "sub.pi"}},
      {dos_attr::kHidden, {".hidden.pi", "A.pi", "b.pi", "c.PI", "link.pi"}},
      {0x3F, {".dots.pi", ".hidden.pi", "A.pi", "b.pi", "c.PI", "link.pi", "sub.pi"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Names(dos_, Path("*.pi"), c.attributes), c.names) << int(c.attributes);
  }
}

TEST_F(DosSearch, EntriesCarryAttributesAndSizes) {
  // With no write permission left, the file must be reported as read-only.
  chmod(Path("c.PI").c_str(), 0444);
  Search search;
  ASSERT_EQ(dos_.FindFirst(Path("*.PI"), 0x3F, search), 0);
  struct Seen {
    std::uint8_t attributes;
    std::uint64_t size;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  // FindFirst has already filled in the first entry, so it is recorded before FindNext is called.
  do {
    seen.push_back({search.attributes, search.size});
  } while (dos_.FindNext(search) == 0);
  // Folders report size 0. The link reports the 2 bytes of b.pi, not the 4 characters of the name
  // it stores.
  const std::vector<Seen> expected = {
      {dos_attr::kDirectory | dos_attr::kHidden, 0},  // .dots.pi
      {dos_attr::kHidden, 1},                          // .hidden.pi
      {0, 1},                                          // A.pi
      {0, 2},                                          // b.pi
      {dos_attr::kReadOnly, 3},                        // c.PI
      {0, 2},                                          // link.pi, as b.pi
      {dos_attr::kDirectory, 0},                       // sub.pi
  };
  EXPECT_EQ(seen, expected);
}

TEST_F(DosSearch, PatternsMatchWithCaseFoldedAndTheEndIsEighteen) {
  struct Case {
    const char* pattern;
    std::vector<std::string> names;
  };
  // A pattern without wildcards works as a look-up with case folded. With attributes 0 even the
  // lone star leaves out names beginning with a dot.
  const Case cases[] = {
      {"?.pi", {"A.pi", "b.pi", "c.PI"}},
      {"A.PI", {"A.pi"}},
      {"*", {"A.pi", "b.pi", "c.PI", "d.txt", "link.pi"}},
      {"*.p?", {"A.pi", "b.pi", "c.PI", "link.pi"}},
      {"*.doc", {}},
      {"fifo.pi", {}},
      {"dangling.pi", {}},
  };
  for (const Case& c : cases) {
    std::uint16_t end = 0;
    EXPECT_EQ(Names(dos_, Path(c.pattern), 0, &end), c.names) << c.pattern;
    // A search that finds nothing ends with the same code as one that runs out, so FindFirst can
    // return it straight away.
    EXPECT_EQ(end, dos_error::kNoMoreFiles) << c.pattern;
  }
}

// Both dot entries would match the first pattern, and 0x3F asks for folders and hidden names, so
// they must be left out explicitly. An empty folder thus yields nothing.
TEST_F(DosSearch, DotAndDotDotAreNeverFound) {
  EXPECT_EQ(Names(dos_, Path(".*"), 0x3F), (std::vector<std::string>{".dots.pi", ".hidden.pi"}));
  EXPECT_EQ(Names(dos_, Path("sub.pi/*"), 0x3F), std::vector<std::string>{});
}

TEST_F(DosSearch, TheFolderIsResolvedAndAMissingOneIsPathNotFound) {
  fs::create_directory(Path("Pics"));
  Put("Pics/One.pi", "1");
  EXPECT_EQ(Names(dos_, Path("PICS/*.PI"), 0), std::vector<std::string>{"One.pi"});
  Search search;
  EXPECT_EQ(dos_.FindFirst(Path("nowhere/*.pi"), 0x3F, search), dos_error::kPathNotFound);
  // A plain file in the place of the folder counts as a bad path and not as a folder without
  // matches.
  EXPECT_EQ(dos_.FindFirst(Path("b.pi/*.pi"), 0x3F, search), dos_error::kPathNotFound);
  EXPECT_TRUE(search.entries.empty());
  // After a failed FindFirst the search object is empty but still usable, and FindNext reports the
  // ordinary end.
  EXPECT_EQ(dos_.FindNext(search), dos_error::kNoMoreFiles);
}

TEST_F(DosSearch, APatternWithoutAFolderSearchesTheCurrentOne) {
  const fs::path before = fs::current_path();
  fs::current_path(Path("sub.pi"));
  Put("sub.pi/Here.pi", "");
  Dos dos(Quiet());
  EXPECT_EQ(Names(dos, "*.pi", 0), std::vector<std::string>{"Here.pi"});
  // The current folder belongs to the whole process, so it is put back before the next test runs.
  fs::current_path(before);
}

// FindFirst takes a snapshot. A file added afterwards is not reported, and one removed afterwards
// still is, so a caller must expect that opening a found name can fail.
TEST_F(DosSearch, TheFolderIsReadOnceAtFindFirst) {
  Search search;
  ASSERT_EQ(dos_.FindFirst(Path("*.pi"), 0, search), 0);
  Put("aa.pi", "late");
  fs::remove(Path("c.PI"));
  std::vector<std::string> names{search.name};
  while (dos_.FindNext(search) == 0) names.push_back(search.name);
  EXPECT_EQ(names, (std::vector<std::string>{"A.pi", "b.pi", "c.PI", "link.pi"}));
}

// The order shows which way case is folded. The underscore is 5F hex, below a at 61 but above Z at
// 5A, so _x would come last of the ASCII names if letters were folded to upper case. Bytes from 80
// hex up sort as unsigned, after all letters.
TEST_F(DosFiles, EntriesAreSortedByBytesWithCaseFoldedToLower) {
  for (const char* name : {"B", "a", "_x", "Ab", "aB2", "ab1", "\xe3\x81\x82", "Z"}) Put(name, "");
  EXPECT_EQ(Names(dos_, Path("*"), 0),
            (std::vector<std::string>{"_x", "a", "Ab", "ab1", "aB2", "B", "Z", "\xe3\x81\x82"}));
}

TEST(DosWildcard, StarAndQuestionMarkOnlyWithAsciiCaseFolded) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // Brackets and backslashes are ordinary characters, and a star may match nothing. The question
  // mark takes exactly one byte, so a kana of three bytes in UTF-8 does not match it.
  const Case cases[] = {
      {"*.pi", "GIRL.PI", true},     {"*.pi", "girl.pix", false}, {"g?rl.pi", "GIRL.PI", true},
      {"g?rl.pi", "grl.pi", false},  {"*", "", true},             {"?", "", false},
      {"a*b*c", "aXXbYYbc", true},   {"a*b*c", "aXXbYYcb", false}, {"**x", "x", true},
      {"[1].pi", "[1].pi", true},    {"[1].pi", "1.pi", false},   {"a\\*", "A\\b", true},
      {"*\xc3\x89", "x\xc3\xa9", false},  // no folding beyond ASCII
      {"?.pi", "\xe3\x81\x82.pi", false},  // "?" is one byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchWildcard(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
  }
}

// --- Environment ---

TEST(DosEnvironment, TheNameIsUpperCasedAndEntriesAreComparedAsStored) {
  DosOptions options;
  options.useProcessEnvironment = false;
  options.environment = {"user=x", "USERNAME=long", "USER=guest", "PATH=/bin", "RIMO_X=a=b",
                         "EMPTY=", "USER=second"};
  Dos dos(options);
  struct Case {
    const char* name;
    const char* value;
  };
  const Case cases[] = {
      {"user", "guest"}, {"USER", "guest"}, {"uSeR", "guest"}, {"path", "/bin"},
      {"rimo_x", "a=b"}, {"EMPTY", ""},     {"USE", ""},       {"missing", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(dos.GetEnv(c.name), c.value) << c.name;

  options.environment = {"user=x"};
  // With the lower-case entry alone, even asking in lower case finds nothing, and the result is
  // empty as for a missing name.
  Dos lowerOnly(options);
  EXPECT_EQ(lowerOnly.GetEnv("user"), "");
}

TEST(DosEnvironment, TheProcessEnvironmentIsTheDefault) {
  ASSERT_EQ(setenv("RIMO_DOS_TEST_ENTRY", "from the process", 1), 0);
  Dos dos;
  // Removed before the look-up, so the value can only come from a copy the Dos took when it was
  // constructed.
  unsetenv("RIMO_DOS_TEST_ENTRY");
  EXPECT_EQ(dos.GetEnv("rimo_dos_test_entry"), "from the process");

  DosOptions none;
  none.useProcessEnvironment = false;
  // The variable exists while this Dos is constructed, which shows that the option, and not a
  // missing entry, keeps it out.
  ASSERT_EQ(setenv("RIMO_DOS_TEST_ENTRY", "hidden", 1), 0);
  Dos empty(none);
  unsetenv("RIMO_DOS_TEST_ENTRY");
  EXPECT_EQ(empty.GetEnv("RIMO_DOS_TEST_ENTRY"), "");
}

}  // namespace
}  // namespace rimo::platform
