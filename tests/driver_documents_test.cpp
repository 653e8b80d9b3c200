// Companion documents: the pager's rows and key waits, its line ends and long lines, the copy
// of an image with its document to a destination asked for once, time stamps, and the faults of
// a copy (onto itself, a missing folder, a full disk).
#include "driver/documents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/palette.h"
#include "driver/path_split.h"
#include "driver/settings.h"
#include "platform/dos/dos.h"
#include "platform/exit.h"
#include "platform/machine/machine.h"
#include "tests/support/run_program.h"
#include "tests/support/shift_jis.h"

namespace rimo::driver {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

constexpr std::string_view kClear = "\x1b[2J";
const std::string kPrompt = test::ToShiftJis("コピー先 : ");
constexpr std::string_view kWaitMark = "<W>";

// Answers every key wait with a key at once and remembers how much console output had gone out
// at each wait.
class KeyFeeder final : public platform::MachineHost {
 public:
  explicit KeyFeeder(int consoleFd) : consoleFd_(consoleFd) {}
  std::uint64_t NowTicks() override { return ticks_ += 10; }
  void OnCharacterPoll(platform::Machine& machine, bool characterWaiting) override {
    if (characterWaiting) return;
    struct stat st {};
    fstat(consoleFd_, &st);
    waits.push_back(static_cast<std::size_t>(st.st_size));
    if (waits.size() > 10000) throw ExitRequest{254};  // a pager that never ends
    machine.QueueCharacter('x');
  }
  void OnMatrixPoll(platform::Machine&) override {}
  void OnRetracePoll(platform::Machine&) override {}

  std::vector<std::size_t> waits;

 private:
  int consoleFd_;
  std::uint64_t ticks_ = 0;
};

class DocumentsTest : public ::testing::Test {
 protected:
  DocumentsTest() {
    consolePath_ = folder_ / "console.out";
    consoleFd_ = open(consolePath_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(consoleFd_, 0);
    EXPECT_EQ(pipe(input_), 0);
    platform::DosOptions options;
    options.useProcessEnvironment = false;
    options.stdoutFd = consoleFd_;
    options.stdinFd = input_[0];
    options.rendering = platform::ConsoleRendering::kRaw;
    dos_ = std::make_unique<platform::Dos>(options);
    feeder_ = std::make_unique<KeyFeeder>(consoleFd_);
    machine_.SetHost(feeder_.get());
    context_ = std::make_unique<Context>(*dos_, machine_);

    // A shown picture: every component 240, on screen at 100%.
    codec::DecoderLayout& d = area_.Decoder();
    std::fill(std::begin(d.palette), std::end(d.palette), 240);
    d.brightness = 100;
    context_->codec.current = &area_;
    context_->codec.paletteRead = true;
    display::ProgramPalette(machine_, area_);
    context_->settings.workArea = &area_;
    context_->settings.memoryParagraphs = 7;  // copies in blocks of 7 bytes
  }
  ~DocumentsTest() override {
    context_.reset();
    dos_.reset();
    close(consoleFd_);
    close(input_[0]);
    if (input_[1] >= 0) close(input_[1]);
  }

  // Standard input: these bytes, then its end.
  void SetInput(const std::string& bytes) {
    EXPECT_EQ(write(input_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(input_[1]);
    input_[1] = -1;
  }

  // A fresh console and no waits seen, for the next case of a table.
  void ClearConsole() {
    dos_->ConsoleFlush();
    EXPECT_EQ(ftruncate(consoleFd_, 0), 0);
    EXPECT_EQ(lseek(consoleFd_, 0, SEEK_SET), 0);
    feeder_->waits.clear();
  }
  std::string Console() {
    dos_->ConsoleFlush();
    return test::ReadWholeFile(consolePath_);
  }
  // The console output with "<W>" where each key wait came.
  std::string Transcript() {
    std::string out = Console();
    std::string marked;
    std::size_t from = 0;
    for (std::size_t at : feeder_->waits) {
      marked += out.substr(from, at - from);
      marked += kWaitMark;
      from = at;
    }
    return marked + out.substr(from);
  }
  std::uint8_t ShownRed() const { return machine_.PaletteEntry(5).red; }

  std::string PathOf(const std::string& name) const { return folder_ / name; }
  void Write(const std::string& name, const std::string& bytes) const {
    fs::create_directories(fs::path(PathOf(name)).parent_path());
    test::WriteWholeFile(PathOf(name), bytes);
  }
  std::string Read(const std::string& name) const { return test::ReadWholeFile(PathOf(name)); }
  bool Exists(const std::string& name) const { return fs::exists(PathOf(name)); }

  // Runs `body`; the exit code when it ended the run, -1 when it returned.
  template <typename Body>
  int ExitCodeOf(Body body) {
    try {
      body();
    } catch (const ExitRequest& exit) {
      return exit.code;
    }
    return -1;
  }

  test::TempFolder folder_;
  std::string consolePath_;
  int consoleFd_ = -1;
  int input_[2] = {-1, -1};
  platform::Machine machine_;
  codec::WorkArea area_{0x1000};
  std::unique_ptr<platform::Dos> dos_;
  std::unique_ptr<KeyFeeder> feeder_;
  std::unique_ptr<Context> context_;
};

std::string Lines(int first, int last, std::string_view end = "\r\n") {
  std::string text;
  for (int i = first; i <= last; ++i) text += "line " + std::to_string(i) + std::string(end);
  return text;
}

// ---------------------------------------------------------------------------------------------
// The pager

struct PagerCase {
  const char* title;
  std::string document;
  std::string transcript;  // what follows ESC "[2J", "<W>" at each key wait
};

std::vector<PagerCase> PagerCases() {
  const std::string x80(80, 'x'), x79(79, 'x'), x159(159, 'x'), x160(160, 'x');
  const std::string twentyTwo = Lines(1, 22);
  return {
      {"empty", "", "<W>"},
      {"24 lines, one wait at the end", Lines(1, 24), Lines(1, 24) + "<W>"},
      {"25 lines wait before the 25th", Lines(1, 25), Lines(1, 24) + "<W>" + Lines(25, 25) + "<W>"},
      {"a new page counts from 1", Lines(1, 49),
       Lines(1, 24) + "<W>" + Lines(25, 48) + "<W>" + Lines(49, 49) + "<W>"},
      {"79 bytes are one row", twentyTwo + x79 + "\r\nend\r\n",
       twentyTwo + x79 + "\r\nend\r\n<W>"},
      {"80 bytes are two rows", twentyTwo + x80 + "\r\nend\r\n",
       twentyTwo + x80 + "\r\n<W>end\r\n<W>"},
      {"159 bytes are two rows", twentyTwo + x159 + "\r\nend\r\n",
       twentyTwo + x159 + "\r\n<W>end\r\n<W>"},
      {"160 bytes are three rows", twentyTwo + x160 + "\r\nend\r\n",
       twentyTwo + "<W>" + x160 + "\r\nend\r\n<W>"},
      {"0x1A ends the text", "first\r\nsec\x1Aond\r\nthird\r\n", "first\r\nsec\r\n<W>"},
      {"0x1A right after a line end", "first\r\n\x1A", "first\r\n<W>"},
      {"lone LF, lone CR and CR LF end lines", "a\nb\rc\r\nd", "a\r\nb\r\nc\r\nd\r\n<W>"},
      {"LF CR is two line ends", "a\n\rb\r\n\r\n", "a\r\n\r\nb\r\n\r\n<W>"},
      {"a line keeps 255 bytes, the rest is skipped",
       std::string(300, 'y') + "\r\nnext",
       std::string(255, 'y') + "\r\nnext\r\n<W>"},
      {"lone LF ends 25 lines too", Lines(1, 25, "\n"),
       Lines(1, 24) + "<W>" + Lines(25, 25) + "<W>"},
      {"binary bytes pass unchanged", "\x00\x01\x1b[31m\xff\x81\r\n\x1b*\x07"s,
       "\x00\x01\x1b[31m\xff\x81\r\n\x1b*\x07\r\n<W>"s},
  };
}

TEST_F(DocumentsTest, PagerRowsWaitsAndLineEnds) {
  for (const PagerCase& c : PagerCases()) {
    SCOPED_TRACE(c.title);
    ClearConsole();
    Write("GIRL.doc", c.document);
    ShowDocument(*context_, PathOf("GIRL.doc"));
    EXPECT_EQ(Transcript(), std::string(kClear) + c.transcript);
  }
}

TEST_F(DocumentsTest, PagerDimsThePictureTo40Percent) {
  Write("GIRL.doc", "text\r\n");
  ASSERT_EQ(ShownRed(), 240);
  ShowDocument(*context_, PathOf("GIRL.doc"));
  EXPECT_EQ(ShownRed(), 96);  // 240 x 40 / 100
  EXPECT_EQ(area_.Decoder().palette[15], 240);
}

TEST_F(DocumentsTest, MissingDocumentDoesNothing) {
  ShowDocument(*context_, PathOf("NONE.doc"));
  EXPECT_EQ(Console(), "");
  EXPECT_TRUE(feeder_->waits.empty());
  EXPECT_EQ(ShownRed(), 240);
}

TEST_F(DocumentsTest, LineEndsAcrossReadBuffers) {
  // Documents longer than any buffer: a CR at the end of one read and its LF at the start of the
  // next make one line end, wherever the reads split them.
  for (std::size_t lead : {509u, 510u, 511u, 512u, 1023u, 1024u}) {
    SCOPED_TRACE(lead);
    ClearConsole();
    Write("BIG.doc", std::string(lead, 'a') + "\r\nb\r\n");
    ShowDocument(*context_, PathOf("BIG.doc"));
    EXPECT_EQ(Transcript(), std::string(kClear) + std::string(255, 'a') + "\r\nb\r\n<W>");
  }
}

TEST_F(DocumentsTest, FailedReadIsFatal) {
  Write("GIRL.doc", "text\r\n");
  dos_->faults().failReadAt = 1;
  EXPECT_EQ(ExitCodeOf([&] { ShowDocument(*context_, PathOf("GIRL.doc")); }), 30);
  EXPECT_EQ(Console(), std::string(kClear) + "Runtime error 30 at ShowDocument.Read\r\n");
}

// ---------------------------------------------------------------------------------------------
// Splitting names for the copy

TEST(PathSplit, FolderNameAndExtension) {
  struct Case {
    std::string path, directory, name, extension;
  };
  const Case cases[] = {
      {"GIRL.PI", "", "GIRL", ".PI"},
      {"/pic/GIRL.PI", "/pic/", "GIRL", ".PI"},
      {"a.b/c/holiday-in-the-mountains.tar.pi", "a.b/c/", "holiday-in-the-mountains", ".tar.pi"},
      {"pic/README", "pic/", "README", ""},
      {"B:GIRL.PI", "", "B:GIRL", ".PI"},               // ":" is an ordinary character
      {"B:\\SAVE\\GIRL.PI", "", "B:\\SAVE\\GIRL", ".PI"},  // and so is "\"
      {"\x95\x5c/GIRL.PI", "\x95\x5c/", "GIRL", ".PI"},   // a double-byte character, then "/"
      {"\x95/GIRL.PI", "\x95/", "GIRL", ".PI"},           // "/" is never a trail byte
      {"\xe5\x86\x99\xe7\x9c\x9f/GIRL.PI", "\xe5\x86\x99\xe7\x9c\x9f/", "GIRL", ".PI"},  // UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const PathParts parts = SplitPath(c.path);
    EXPECT_EQ(parts.directory, c.directory);
    EXPECT_EQ(parts.name, c.name);
    EXPECT_EQ(parts.extension, c.extension);
  }
}

TEST(PathSplit, ExtensionsGoOnTheLastComponent) {
  struct Case {
    std::string name, extension, renamed;
  };
  const Case cases[] = {
      {"GIRL.PI", "rgb", "GIRL.rgb"},
      {"pic/GIRL.PI", "doc", "pic/GIRL.doc"},
      {"a.b.pi", "doc", "a.doc"},  // from the first "."
      {"../pics/girl", "pi", "../pics/girl.pi"},
      {"./x.mag", "pi", "./x.pi"},
      {"a.b/c.d.e", "pi", "a.b/c.pi"},
      {"*.*", "pi", "*.pi"},
      {"girl", "doc", "girl.doc"},  // no extension: one is added
      {"\x95\x2e/GIRL", "rgb", "\x95\x2e/GIRL.rgb"},  // a lone lead byte, then a dot in the folder
      {std::string(300, 'n') + ".PI", "rgb", std::string(300, 'n') + ".rgb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WithExtension(c.name, c.extension), c.renamed);
  }
}

// ---------------------------------------------------------------------------------------------
// Copies

// A fixed time in winter (no daylight saving), on an even second as the packed form keeps it.
constexpr std::time_t kSourceTime = 981173106;  // 2001-02-03 04:05:06 UTC

void SetTime(const std::string& path, std::time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class CopyTest : public DocumentsTest {
 protected:
  void SetUp() override {
    image_ = std::string(100, '\0');
    for (std::size_t i = 0; i < image_.size(); ++i) image_[i] = static_cast<char>(i * 7);
    Write("pic/GIRL.PI", image_);
    Write("pic/GIRL.doc", "the girl\r\n");
    SetTime(PathOf("pic/GIRL.PI"), kSourceTime);
    SetTime(PathOf("pic/GIRL.doc"), kSourceTime + 3600);
    fs::create_directories(PathOf("out"));
  }
  std::string image_;
};

TEST_F(CopyTest, AsksOnceCopiesImageAndDocumentWithTheirTimes) {
  Write("pic/BOY.PI", "boy");
  SetInput(PathOf("out") + "\n" + "never read\n");
  // Everything but the brightness and the palette service's block, which the prompt uses.
  const auto palette = [&] {
    return std::vector<std::uint8_t>(area_.Data(), area_.Data() + offsetof(codec::DecoderLayout, brightness));
  };
  const auto buffers = [&] {
    return std::vector<std::uint8_t>(area_.Decoder().lineBuffer, area_.Data() + area_.Bytes());
  };
  std::fill(area_.Decoder().lineBuffer, area_.Data() + area_.Bytes(), 0x5A);
  const std::vector<std::uint8_t> paletteBefore = palette(), buffersBefore = buffers();

  CopyImageWithDocument(*context_, PathOf("pic/GIRL.PI"));
  EXPECT_EQ(Console(), kPrompt);
  EXPECT_EQ(context_->settings.copyDestination, PathOf("out") + "/");
  EXPECT_EQ(ShownRed(), 120);  // dimmed to 50% under the prompt
  EXPECT_EQ(Read("out/GIRL.PI"), image_);
  EXPECT_EQ(Read("out/GIRL.doc"), "the girl\r\n");
  EXPECT_EQ(StatOf(PathOf("out/GIRL.PI")).st_mtime, kSourceTime);
  EXPECT_EQ(StatOf(PathOf("out/GIRL.doc")).st_mtime, kSourceTime + 3600);
  // The copy buffer is not the work area: the shown image's palette and store survive.
  EXPECT_EQ(palette(), paletteBefore);
  EXPECT_EQ(buffers(), buffersBefore);

  // The next image goes to the same place without a question; it has no document.
  display::SetBrightness(machine_, context_->codec, 100);
  CopyImageWithDocument(*context_, PathOf("pic/BOY.PI"));
  EXPECT_EQ(Console(), kPrompt);
  EXPECT_EQ(ShownRed(), 240);
  EXPECT_EQ(Read("out/BOY.PI"), "boy");
  EXPECT_EQ(Entries(PathOf("out")), (std::vector<std::string>{"BOY.PI", "GIRL.PI", "GIRL.doc"}));
}

TEST_F(CopyTest, EmptyAnswerCopiesNothingAndAsksAgain) {
  std::string answers(1, '\n');  // an empty line first
  answers += PathOf("out");
  answers += "/\n";
  SetInput(answers);
  CopyImageWithDocument(*context_, PathOf("pic/GIRL.PI"));
  EXPECT_TRUE(context_->settings.copyDestination.empty());
  EXPECT_TRUE(Entries(PathOf("out")).empty());
  CopyImageWithDocument(*context_, PathOf("pic/GIRL.PI"));
  EXPECT_EQ(Console(), std::string(kPrompt) + std::string(kPrompt));
  EXPECT_EQ(context_->settings.copyDestination, PathOf("out") + "/");  // no second "/"
  EXPECT_EQ(Read("out/GIRL.PI"), image_);
}

TEST_F(CopyTest, AnswersNameFolders) {
  struct Case {
    std::string answer, folder;
  };
  // ":" and "\" are ordinary characters: "B:" names a folder called "B:".
  const Case cases[] = {{"B:", "B:"}, {"B:\\SAVE:", "B:\\SAVE:"}, {"x\\", "x\\"}};
  std::string answers;
  for (const Case& c : cases) answers += PathOf(c.answer) + "\n";
  SetInput(answers);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    fs::create_directories(PathOf(c.folder));
    context_->settings.copyDestination.clear();
    CopyImageWithDocument(*context_, PathOf("pic/GIRL.PI"));
    EXPECT_EQ(context_->settings.copyDestination, PathOf(c.folder) + "/");
    EXPECT_EQ(Read(c.folder + "/GIRL.PI"), image_);
    EXPECT_EQ(Read(c.folder + "/GIRL.doc"), "the girl\r\n");
  }
}

// The answer is the folder however long it is, up to the longest name the system opens; one
// byte more (with the "/" appended) ends the run with status 1 and copies nothing.
TEST_F(CopyTest, TheWholeAnswerIsTheFolder) {
  const std::string prefix = PathOf("out/");
  struct Case {
    std::size_t answerBytes;
    bool copied;
  };
  const Case cases[] = {{79, true}, {83, true}, {300, true}, {4095, false}, {5000, false}};
  // Folders of at most 60 bytes each, nested to the length of the case.
  const auto answerOf = [&](const Case& c) {
    std::string answer = prefix;
    while (answer.size() < c.answerBytes) {
      if (answer.back() != '/' && (answer.size() - prefix.size()) % 61 == 60) {
        answer += '/';
      } else {
        answer += 'p';
      }
    }
    if (answer.back() == '/') answer.back() = 'p';
    return answer;
  };
  std::string answers;
  for (const Case& c : cases) answers += answerOf(c) + "\n";
  SetInput(answers);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answerBytes);
    const std::string answer = answerOf(c);
    if (c.copied) fs::create_directories(answer);
    context_->settings.copyDestination.clear();
    const int code = ExitCodeOf([&] { CopyImageWithDocument(*context_, PathOf("pic/GIRL.PI")); });
    if (c.copied) {
      EXPECT_EQ(code, -1);
      EXPECT_EQ(context_->settings.copyDestination, answer + "/");
      EXPECT_EQ(test::ReadWholeFile(answer + "/GIRL.PI"), image_);
      EXPECT_EQ(test::ReadWholeFile(answer + "/GIRL.doc"), "the girl\r\n");
    } else {
      EXPECT_EQ(code, kExitNotDone);
    }
  }
  // Nothing landed beside the folders.
  for (const std::string& entry : Entries(PathOf("out"))) EXPECT_EQ(entry[0], 'p');
}

// An answer that never ends (a line without end, /dev/zero as standard input) is read no
// further than one byte past the longest name: the run ends there instead of growing the answer.
TEST_F(CopyTest, AnAnswerIsReadNoFurtherThanTheLongestName) {
  const std::string line(60000, 'a');  // within a pipe's buffer
  SetInput(line);
  const int code = ExitCodeOf([&] { CopyImageWithDocument(*context_, PathOf("pic/GIRL.PI")); });
  EXPECT_EQ(code, kExitNotDone);
  std::string rest(line.size(), '\0');
  EXPECT_EQ(read(input_[0], rest.data(), rest.size()),
            static_cast<ssize_t>(line.size() - kLongestPath - 1));
  EXPECT_EQ(Entries(PathOf("out")), std::vector<std::string>{});
}

TEST_F(CopyTest, LongNamesKeepTheirWholeNameAndExtension) {
  Write("pic/holiday-1989-a.jpeg.PI", "A");
  Write("pic/holiday-1989-b.jpeg.PI", "B");
  Write("pic/holiday-1989-a.doc", "doc A");
  context_->settings.copyDestination = PathOf("out") + "/";
  CopyImageWithDocument(*context_, PathOf("pic/holiday-1989-a.jpeg.PI"));
  CopyImageWithDocument(*context_, PathOf("pic/holiday-1989-b.jpeg.PI"));
  EXPECT_EQ(Entries(PathOf("out")),
            (std::vector<std::string>{"holiday-1989-a.doc", "holiday-1989-a.jpeg.PI",
                                      "holiday-1989-b.jpeg.PI"}));
  EXPECT_EQ(Read("out/holiday-1989-b.jpeg.PI"), "B");
}

TEST_F(CopyTest, NamesLongerThan255BytesAreNotCut) {
  // Two names that differ only past byte 255 of their copies' full names.
  const std::string stem = std::string(240, 'h');
  Write("pic/" + stem + "-a.PI", "A");
  Write("pic/" + stem + "-b.PI", "B");
  Write("pic/" + stem + "-a.doc", "doc A");
  ASSERT_GT(PathOf("out/" + stem).size(), 255u);
  context_->settings.copyDestination = PathOf("out") + "/";
  for (const char* image : {"-a.PI", "-b.PI"}) {
    CopyImageWithDocument(*context_, PathOf("pic/" + stem + image));
  }
  EXPECT_EQ(Entries(PathOf("out")),
            (std::vector<std::string>{stem + "-a.PI", stem + "-a.doc", stem + "-b.PI"}));
  EXPECT_EQ(Read("out/" + stem + "-a.PI"), "A");
  EXPECT_EQ(Read("out/" + stem + "-b.PI"), "B");
}

TEST_F(CopyTest, MissingImageStillCopiesTheDocument) {
  fs::remove(PathOf("pic/GIRL.PI"));
  context_->settings.copyDestination = PathOf("out") + "/";
  CopyImageWithDocument(*context_, PathOf("pic/GIRL.PI"));
  EXPECT_EQ(Entries(PathOf("out")), (std::vector<std::string>{"GIRL.doc"}));
}

TEST_F(CopyTest, CopyOntoItselfIsSkipped) {
  const struct stat before = StatOf(PathOf("pic/GIRL.PI"));
  context_->settings.copyDestination = PathOf("pic") + "/";
  CopyImageWithDocument(*context_, PathOf("pic/GIRL.PI"));
  // The same file, not a rewritten one: same inode, same bytes, nothing else in the folder.
  const struct stat after = StatOf(PathOf("pic/GIRL.PI"));
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(Read("pic/GIRL.PI"), image_);
  EXPECT_EQ(Read("pic/GIRL.doc"), "the girl\r\n");
  EXPECT_EQ(Entries(PathOf("pic")), (std::vector<std::string>{"GIRL.PI", "GIRL.doc"}));
  EXPECT_EQ(Console(), "");
}

TEST_F(CopyTest, MissingDestinationFolderIsFatalAndLeavesNothing) {
  context_->settings.copyDestination = PathOf("gone") + "/";
  EXPECT_EQ(ExitCodeOf([&] { CopyImageWithDocument(*context_, PathOf("pic/GIRL.PI")); }), 3);
  EXPECT_EQ(Console(), "Runtime error 3 at CopyFileKeepTime.Create\r\n");
  EXPECT_FALSE(Exists("gone"));
  EXPECT_EQ(Entries(PathOf("pic")), (std::vector<std::string>{"GIRL.PI", "GIRL.doc"}));
}

TEST_F(CopyTest, FaultsAreFatalAndKeepTheOldCopy) {
  struct Case {
    const char* title;
    platform::FaultPlan plan;
    int code;
    const char* message;
  };
  // Blocks are 7 bytes: the third write is a full disk, the first write or the second read fails.
  const Case cases[] = {
      {"short write", {.shortWriteAt = 3, .shortWriteBytes = 2}, 101,
       "Runtime error 101 at CopyFileKeepTime.Write\r\n"},
      {"failed write", {.failWriteAt = 1}, 29, "Runtime error 29 at CopyFileKeepTime.Write\r\n"},
      {"failed read", {.failReadAt = 2}, 30, "Runtime error 30 at CopyFileKeepTime.Read\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ClearConsole();
    Write("out/GIRL.PI", "old copy");
    context_->settings.copyDestination = PathOf("out") + "/";
    dos_->faults() = c.plan;
    EXPECT_EQ(ExitCodeOf([&] { CopyImageWithDocument(*context_, PathOf("pic/GIRL.PI")); }),
              c.code);
    EXPECT_EQ(Console(), c.message);
    EXPECT_EQ(Read("out/GIRL.PI"), "old copy");
    EXPECT_EQ(Entries(PathOf("out")), (std::vector<std::string>{"GIRL.PI"}));
  }
}

TEST_F(CopyTest, ReplacesAnOlderCopy) {
  Write("out/GIRL.PI", std::string(500, 'o'));
  context_->settings.copyDestination = PathOf("out") + "/";
  CopyImageWithDocument(*context_, PathOf("pic/GIRL.PI"));
  EXPECT_EQ(Read("out/GIRL.PI"), image_);
  EXPECT_EQ(StatOf(PathOf("out/GIRL.PI")).st_mtime, kSourceTime);
}

}  // namespace
}  // namespace rimo::driver

namespace rimo::driver {
namespace {

// A private picture stays private in its copy, and a companion that is a symbolic link is copied
// as the file it names only when that is a regular file.
TEST_F(CopyTest, CopiesAreNeverWiderThanTheirSourcesAndFollowLinksOnlyToFiles) {
  struct Case {
    const char* target;  // what the link pic/GIRL.doc names
    bool copied;
    mode_t expected;
  };
  context_->settings.copyDestination = PathOf("out") + "/";
  const mode_t saved = umask(022);
  Write("private", "secret");
  fs::permissions(PathOf("private"), fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(mkfifo(PathOf("fifo").c_str(), 0600), 0);
  fs::permissions(PathOf("pic/GIRL.PI"), fs::perms::owner_read | fs::perms::owner_write);
  for (const Case& c : {Case{"private", true, 0600}, Case{"fifo", false, 0},
                        Case{"out", false, 0}}) {
    SCOPED_TRACE(c.target);
    fs::remove_all(PathOf("out"));
    fs::create_directories(PathOf("out"));
    fs::remove(PathOf("pic/GIRL.doc"));
    fs::create_symlink(PathOf(c.target), PathOf("pic/GIRL.doc"));
    CopyImageWithDocument(*context_, PathOf("pic/GIRL.PI"));
    EXPECT_EQ(StatOf(PathOf("out/GIRL.PI")).st_mode & 07777, 0600u);
    EXPECT_EQ(Exists("out/GIRL.doc"), c.copied);
    if (c.copied) {
      EXPECT_FALSE(fs::is_symlink(PathOf("out/GIRL.doc")));
      EXPECT_EQ(Read("out/GIRL.doc"), "secret");
      EXPECT_EQ(StatOf(PathOf("out/GIRL.doc")).st_mode & 07777, c.expected);
    }
  }
  umask(saved);
}

}  // namespace
}  // namespace rimo::driver
