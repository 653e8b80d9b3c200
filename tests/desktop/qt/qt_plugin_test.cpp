// The Qt image plug-in as Qt programs use it: QImageReader and QImageWriter find it through
// QT_PLUGIN_PATH (set by CTest to the build's plug-in folder) and never see it otherwise. Built
// and run once for each Qt; the pictures are compared with librimo-pi's own decode.
#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <rimo/pi.h>

namespace {

// Holds the plug-in to what librimo-pi itself makes of the same bytes. Decode turns a file into a
// Reference with the library alone, and ExpectEqual compares an image that came through Qt with
// it. Read and Write take images through memory buffers, so a test can write a picture, read it
// back and compare without touching the disk. Damaged and Bands make the inputs, and Warnings
// catches what is logged while a piece of code runs, through a global that Collect fills.
QByteArray ReadFile(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return file.readAll();
}

QStringList Samples() {
  QDir folder(QStringLiteral(RIMO_SOURCE_DIR "/samples"));
  QStringList paths;
  for (const QString& name : folder.entryList({QStringLiteral("*.pi")}, QDir::Files, QDir::Name)) {
    paths << folder.filePath(name);
  }
  return paths;
}

const QString kTestcard = QStringLiteral(RIMO_SOURCE_DIR "/samples/testcard.pi");

// What the library itself makes of a file.
struct Reference {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
  std::vector<QRgb> colours;
  QString comment;
  int x = 0;
  int y = 0;
};

// Everything is copied out before the decoder is freed, since info belongs to it; the Reference
// then stands alone. The 16 palette entries are taken whether or not the file stores a palette.
Reference Decode(const QByteArray& file) {
  Reference reference;
  rimo_pi_decoder* decoder = rimo_pi_decoder_new();
  EXPECT_EQ(rimo_pi_read_header(decoder, file.constData(), size_t(file.size()), 0), RIMO_PI_OK);
  const rimo_pi_info* info = rimo_pi_get_info(decoder);
  reference.width = int(info->width);
  reference.height = int(info->height);
  reference.pixels.resize(size_t(info->width) * info->height);
  EXPECT_EQ(rimo_pi_decode_indexed(decoder, reference.pixels.data(), info->width, 0), RIMO_PI_OK);
  for (int index = 0; index < 16; ++index) {
    const std::uint8_t* rgb = info->palette + 3 * index;
    reference.colours.push_back(qRgb(rgb[0], rgb[1], rgb[2]));
  }
  reference.comment = QString::fromUtf8(info->comment_utf8);
  reference.x = info->x;
  reference.y = info->y;
  rimo_pi_decoder_free(decoder);
  return reference;
}

// Needs an image of one byte a pixel. It goes row by row because QImage pads its lines to 4 bytes:
// a picture 15 wide has lines of 16 bytes, and the last one is no pixel.
std::vector<std::uint8_t> Indices(const QImage& image) {
  std::vector<std::uint8_t> pixels;
  for (int y = 0; y < image.height(); ++y) {
    const uchar* row = image.constScanLine(y);
    pixels.insert(pixels.end(), row, row + image.width());
  }
  return pixels;
}

void ExpectEqual(const QImage& image, const Reference& reference, const std::string& what) {
  // A null image leaves this helper here, before its pixels are touched; the calling test goes on.
  ASSERT_FALSE(image.isNull()) << what;
  EXPECT_EQ(image.format(), QImage::Format_Indexed8) << what;
  EXPECT_EQ(image.size(), QSize(reference.width, reference.height)) << what;
  const QVector<QRgb> table = image.colorTable();
  EXPECT_EQ(std::vector<QRgb>(table.begin(), table.end()), reference.colours) << what;
  EXPECT_TRUE(Indices(image) == reference.pixels) << what;
  EXPECT_EQ(image.text(QStringLiteral("Comment")), reference.comment) << what;
  EXPECT_EQ(image.offset(), QPoint(reference.x, reference.y)) << what;
}

// The warnings the plug-in gives while `run` runs.
QStringList* gWarnings = nullptr;
// Qt takes a plain function as handler, which cannot capture a list, hence the global. Messages of
// other types are dropped while it is installed.
void Collect(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (gWarnings != nullptr && type == QtWarningMsg) *gWarnings << text;
}
// Calls must not nest: the inner one would set gWarnings to null, and the outer list would miss
// the rest. The old handler is put back before the pointer is cleared, as the list is a local.
template <typename Run>
QStringList Warnings(Run run) {
  QStringList warnings;
  gWarnings = &warnings;
  const QtMessageHandler previous = qInstallMessageHandler(Collect);
  run();
  qInstallMessageHandler(previous);
  gWarnings = nullptr;
  return warnings;
}

// The must-fail files: each named case breaks one rule of the format or cuts the file short.
std::map<std::string, QByteArray> Damaged(const QByteArray& data) {
  // The offsets count from the first 1Ah. Were it at byte 20, headerEnd would be 22, the planes
  // byte 25, the width bytes 32 and 33 and the height bytes 34 and 35.
  const int headerEnd = data.indexOf('\x1a') + 2;  // "Pi", comment, 1Ah, 00h
  const int planes = headerEnd + 3, width = headerEnd + 10, height = headerEnd + 12;
  // Overwrites as many bytes as it is given, so the copy keeps its length and the other fields
  // their places.
  auto patch = [&](int at, QByteArray bytes) {
    QByteArray copy = data;
    copy.replace(at, bytes.size(), bytes);
    return copy;
  };
  // Starts in the middle and steps back while the three bytes before the cut are all zero, because
  // a whole file ends in zeros and the cut one must not look finished.
  int cut = data.size() / 2;
  while (data.mid(cut - 3, 3) == QByteArray(3, '\0')) --cut;
  // Sizes are stored high byte first: 05h 01h is 5 * 256 + 1 = 1281. The patches give their length
  // because a QByteArray made from a plain literal stops at the first zero byte.
  return {
      {"empty", QByteArray()},
      {"not Pi", QByteArray("Px") + data.mid(2)},
      {"text starting Pi", QByteArray("Pi is about 3.14159\n").repeated(4)},
      {"no comment end", QByteArray("Pi") + QByteArray(200, 'A')},
      {"no dummy end", QByteArray("Pi" "comment\x1a") + QByteArray(200, '\x01')},
      {"256 colours", patch(planes, QByteArray("\x08", 1))},
      {"width 0", patch(width, QByteArray("\x00\x00", 2))},
      {"width 1", patch(width, QByteArray("\x00\x01", 2))},
      {"width 1281", patch(width, QByteArray("\x05\x01", 2))},
      {"height 0", patch(height, QByteArray("\x00\x00", 2))},
      {"header cut", data.left(headerEnd + 8)},
      {"picture cut", data.left(cut)},
  };
}

// An image of `colours` colours (all different), each in a band of columns.
QImage Bands(int colours, QImage::Format format = QImage::Format_RGB32) {
  QImage image(64, 8, QImage::Format_RGB32);
  for (int x = 0; x < image.width(); ++x) {
    // The colours repeat across the columns: with 16 of them, column 17 has colour 1, which is 5,
    // 252, 37. Red alone tells them apart up to 52 colours, where colour * 5 reaches 255.
    const int colour = x % colours;
    for (int y = 0; y < image.height(); ++y) {
      image.setPixel(x, y, qRgb(colour * 5, 255 - colour * 3, (colour * 37) % 256));
    }
  }
  return image.convertToFormat(format);
}

// A null comment sets no text at all, which leaves the image's own text to count. A refused image
// gives an empty array, even if the buffer had received some bytes.
QByteArray Write(const QImage& image, const QString& comment = QString()) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "pi");
  if (!comment.isNull()) writer.setText(QStringLiteral("Comment"), comment);
  if (!writer.write(image)) return QByteArray();
  return bytes;
}

// No format is named, so the plug-in has to be found by content. The data is set before opening,
// since QBuffer ignores setData while open.
QImage Read(const QByteArray& bytes) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  return reader.read();
}

TEST(QtPlugin, IsFoundForReadingAndWritingByNameAndType) {
  EXPECT_TRUE(QImageReader::supportedImageFormats().contains("pi"));
  EXPECT_TRUE(QImageReader::supportedMimeTypes().contains("image/x-pi"));
  EXPECT_TRUE(QImageWriter::supportedImageFormats().contains("pi"));
  EXPECT_TRUE(QImageWriter::supportedMimeTypes().contains("image/x-pi"));
}

TEST(QtPlugin, EverySampleEqualsTheLibrarysDecodeFromAFileAndFromMemory) {
  ASSERT_FALSE(Samples().isEmpty());
  for (const QString& path : Samples()) {
    const std::string name = path.toStdString();
    const QByteArray file = ReadFile(path);
    const Reference reference = Decode(file);
    QImageReader reader(path);
    EXPECT_EQ(reader.format(), "pi") << name;
    // Known before the picture is decoded, for those who refuse large pictures early.
    EXPECT_EQ(reader.size(), QSize(reference.width, reference.height)) << name;
    EXPECT_EQ(reader.imageFormat(), QImage::Format_Indexed8) << name;
    // QImageReader collapses white space in the texts it reports before reading, hence
    // simplified(); the image read below must carry the comment unchanged.
    EXPECT_EQ(reader.text(QStringLiteral("Comment")), reference.comment.simplified()) << name;
    ExpectEqual(reader.read(), reference, name + " (file)");
    ExpectEqual(Read(file), reference, name + " (memory)");
  }
}

TEST(QtPlugin, ARenamedFileIsKnownByItsContent) {
  QTemporaryDir folder;
  const Reference reference = Decode(ReadFile(kTestcard));
  // An unknown suffix, none, and one that belongs to another format: none of them may decide.
  for (const char* name : {"picture.bin", "picture", "picture.png"}) {
    const QString path = folder.filePath(QString::fromLatin1(name));
    ASSERT_TRUE(QFile::copy(kTestcard, path));
    EXPECT_EQ(QImageReader::imageFormat(path), "pi") << name;
    ExpectEqual(QImage(path), reference, name);
  }
}

// A device that can only be read forward (a pipe, a download): the header is judged from what
// has come so far.
class Sequential : public QIODevice {
 public:
  explicit Sequential(QByteArray data) : data_(std::move(data)) { open(QIODevice::ReadOnly); }
  bool isSequential() const override { return true; }
  // The base class counts bytes already fetched into its own buffer, for instance by a peek;
  // without them they would seem lost.
  qint64 bytesAvailable() const override {
    return data_.size() - at_ + QIODevice::bytesAvailable();
  }

 protected:
  // At the end of the data the count is 0. at_ only moves forward, so nothing can be read from
  // here twice.
  qint64 readData(char* to, qint64 most) override {
    const qint64 count = std::min<qint64>(most, data_.size() - at_);
    std::memcpy(to, data_.constData() + at_, size_t(count));
    at_ += count;
    return count;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  QByteArray data_;
  qint64 at_ = 0;
};

TEST(QtPlugin, ASequentialDeviceIsReadByItsContent) {
  const QByteArray file = ReadFile(kTestcard);
  Sequential device(file);
  QImageReader reader(&device);
  // Finding the format must not use up bytes, because this device cannot go back and the read
  // below needs them all.
  EXPECT_EQ(reader.format(), "pi");
  ExpectEqual(reader.read(), Decode(file), "sequential");
  // What has come so far: a text that starts with "Pi" is not taken; the start of a header
  // whose comment and dummy ends have come is, and reading it whole decides.
  Sequential text(QByteArray("Pi is about 3.14159\n").repeated(4));
  EXPECT_NE(QImageReader::imageFormat(&text), "pi");
  const int headerEnd = file.indexOf('\x1a') + 2;
  // Eight bytes after the dummy end stop short of the width, which starts at the tenth.
  Sequential start(file.left(headerEnd + 8));
  QImageReader startReader(&start);
  EXPECT_EQ(startReader.format(), "pi");
  QImage image;
  // The list is thrown away; Warnings only keeps the expected messages out of the test's output.
  Warnings([&] { image = startReader.read(); });
  EXPECT_TRUE(image.isNull());
}

TEST(QtPlugin, DamagedAndCutFilesGiveNoImage) {
  for (const auto& [name, bytes] : Damaged(ReadFile(kTestcard))) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // Naming the format brings the plug-in in even for bytes it would not recognise, so its
    // reading is what refuses them.
    QImageReader reader(&buffer, "pi");
    QImage image;
    Warnings([&] { image = reader.read(); });
    EXPECT_TRUE(image.isNull()) << name;
    // By content, only a file whose header is whole and good is taken for Pi.
    const bool headerGood = name == "picture cut";
    // The read above moved the buffer, and recognition needs the start. The cut header that passes
    // on a sequential device must fail here, where no more bytes can come.
    buffer.seek(0);
    EXPECT_EQ(QImageReader::imageFormat(&buffer) == "pi", headerGood) << name;
  }
}

TEST(QtPlugin, WritingKeepsPixelsColoursCommentAndOffset) {
  const QByteArray file = ReadFile(kTestcard);
  QImage image = Read(file);
  ASSERT_FALSE(image.isNull());
  image.setOffset(QPoint(8, -16));
  // The comment from QImageWriter::setText, then from the image's own text.
  const QString comment = QStringLiteral("Tokyo 東京");
  for (bool throughWriter : {true, false}) {
    QImage copy = image;
    // In the writer's round the image's own text is emptied, so the comment can only have come
    // through setText.
    copy.setText(QStringLiteral("Comment"), throughWriter ? QString() : comment);
    const QByteArray written = Write(copy, throughWriter ? comment : QString());
    ASSERT_FALSE(written.isEmpty());
    Reference expected = Decode(file);
    expected.comment = comment;
    expected.x = 8;
    expected.y = -16;
    ExpectEqual(Read(written), expected, throughWriter ? "writer's text" : "image's text");
    // Decoded by the library directly, so a mistake shared by the plug-in's reader and writer
    // would still show.
    EXPECT_TRUE(Decode(written).pixels == expected.pixels);
  }
}

TEST(QtPlugin, AnImageOfAnyFormatIsWrittenByItsColours) {
  for (QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32,
                                QImage::Format_RGB888, QImage::Format_Indexed8,
                                QImage::Format_Grayscale8}) {
    const QImage image = format == QImage::Format_Grayscale8
                             ? Bands(16).convertToFormat(format)
                             : Bands(16, format);
    const QImage back = Read(Write(image));
    ASSERT_FALSE(back.isNull()) << format;
    // The picture comes back indexed, so both sides are turned into RGB32 and compared by colour.
    EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32),
              image.convertToFormat(QImage::Format_RGB32)) << format;
  }
  // An indexed image whose pixels use colours 0..15 keeps its numbers, even in a larger table.
  QImage indexed(4, 2, QImage::Format_Indexed8);
  QVector<QRgb> table(256);
  for (int index = 0; index < 256; ++index) table[index] = qRgb(index, 0, 255 - index);
  indexed.setColorTable(table);
  const uchar numbers[] = {15, 3, 3, 0, 7, 15, 1, 2};
  // For an indexed image setPixel takes the colour number: i = 5 puts 15 at column 1, row 1.
  for (int i = 0; i < 8; ++i) indexed.setPixel(i % 4, i / 4, numbers[i]);
  const QImage back = Read(Write(indexed));
  ASSERT_FALSE(back.isNull());
  // Numbering the colours afresh in order of appearance would turn the leading 15 into 0 and fail
  // here.
  EXPECT_EQ(Indices(back), std::vector<std::uint8_t>(numbers, numbers + 8));
  EXPECT_EQ(back.colorTable().mid(0, 16), table.mid(0, 16));
}

TEST(QtPlugin, MoreThan16ColoursAreRefusedNamingTheCount) {
  for (int colours : {16, 17, 40}) {
    QByteArray written;
    const QStringList warnings = Warnings([&] { written = Write(Bands(colours)); });
    if (colours <= 16) {
      EXPECT_FALSE(written.isEmpty());
      EXPECT_EQ(Read(written).convertToFormat(QImage::Format_RGB32), Bands(colours));
    } else {
      EXPECT_TRUE(written.isEmpty()) << colours;
      // The whole count must be named, such as "40 colours", so counting may not stop at the 17th.
      EXPECT_TRUE(warnings.join(QLatin1Char('\n'))
                      .contains(QStringLiteral("%1 colours").arg(colours)))
          << colours << ": " << warnings.join(QLatin1Char('\n')).toStdString();
    }
  }
}

TEST(QtPlugin, SizesAndOffsetsNoPiFileHoldsAreRefused) {
  // Despite its name this image is 1 pixel wide, a width that Damaged also lists as refused.
  QImage wide = Bands(2).copy(0, 0, 1, 4);
  QImage offset = Bands(2);
  // 40000 is beyond 32767, the most a signed 16-bit position can hold.
  offset.setOffset(QPoint(40000, 0));
  for (const QImage& image : {wide, offset, Bands(2).scaled(1281, 2)}) {
    QByteArray written;
    const QStringList warnings = Warnings([&] { written = Write(image); });
    EXPECT_TRUE(written.isEmpty());
    EXPECT_FALSE(warnings.isEmpty());
  }
}

}  // namespace

int main(int argc, char** argv) {
  // No window, whatever the session has.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Reading and writing a QImage needs no GUI application. The object lives until the tests have
  // run, as Qt looks for plug-ins through it.
  QCoreApplication application(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
