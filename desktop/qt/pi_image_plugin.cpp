// The Qt image plug-in for Pi pictures (imageformats/libqpi.so), built for Qt 5 and Qt 6 from this
// one source: every program that reads images through QImageReader (KDE's viewers, Dolphin's
// thumbnails, any Qt program) reads Pi files through it, and QImageWriter writes them.
//
// It runs inside other programs: it works on the bytes of the device it is given, in memory,
// through the Pi library's C interface only, and keeps everything in the handler. A picture
// reaches the caller only when it decoded whole: a damaged or cut-off file gives no image.
//
// Reading: an indexed image (Format_Indexed8) with the file's 16 colours, the comment as the
// text "Comment" (also before decoding, through the Description option) and the position as the
// image's offset. Writing: any image of at most 16 colours, with the text "Comment" and the
// offset.
#include <QByteArray>
#include <QColor>
#include <QSet>
#include <QIODevice>
#include <QImage>
#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtGlobal>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include <rimo/pi.h>

namespace {

struct DecoderFree {
  void operator()(rimo_pi_decoder* decoder) const { rimo_pi_decoder_free(decoder); }
};
using Decoder = std::unique_ptr<rimo_pi_decoder, DecoderFree>;

// The comment in and out of QImageIOHandler::Description, which holds "Key: value" pairs
// separated by empty lines.
constexpr char kCommentKey[] = "Comment";

QString CommentFromDescription(const QString& description) {
  const QString prefix = QString::fromLatin1(kCommentKey) + QLatin1String(": ");
  const QStringList pairs = description.split(QLatin1String("\n\n"));
  for (const QString& pair : pairs) {
    if (pair.startsWith(prefix)) return pair.mid(prefix.size());
  }
  return QString();
}

class PiHandler : public QImageIOHandler {
 public:
  // Whether the device's next bytes start a Pi file: the header must be whole and good, as the
  // library reads it (a text that begins with "Pi" is not one). The device is only peeked.
  static bool CanRead(QIODevice* device) {
    if (device == nullptr) return false;
    const QByteArray start = device->peek(RIMO_PI_HEADER_ROOM);
    if (start.size() < 2 || start[0] != 'P' || start[1] != 'i') return false;
    Decoder decoder(rimo_pi_decoder_new());
    if (!decoder) return false;
    // A sequential device may not show its whole header yet. A header that more bytes could
    // complete is taken as one (reading it decides) once it shows what the file type's
    // signature asks: a 1Ah that ends the comment and a 00h after it, in the first 1 KB.
    const bool partial = device->isSequential() && start.size() < int(RIMO_PI_HEADER_ROOM);
    const int result = rimo_pi_read_header(decoder.get(), start.constData(),
                                           static_cast<size_t>(start.size()),
                                           partial ? RIMO_PI_PREFIX : 0u);
    if (result == RIMO_PI_OK) return true;
    if (!partial || result != RIMO_PI_ERROR_NEED_MORE) return false;
    const int commentEnd = start.indexOf('\x1a', 2);
    const int dummyEnd = commentEnd < 0 ? -1 : start.indexOf('\0', commentEnd + 1);
    return commentEnd >= 0 && commentEnd <= 1024 && dummyEnd >= 0 && dummyEnd <= 1025;
  }

  bool canRead() const override {
    if (!CanRead(device())) return false;
    setFormat("pi");
    return true;
  }

  bool read(QImage* image) override {
    if (pictureRead_ || !ReadHeader()) return false;
    const rimo_pi_info* info = rimo_pi_get_info(decoder_.get());
    QImage picture(int(info->width), int(info->height), QImage::Format_Indexed8);
    if (picture.isNull()) {
      qWarning("Pi: no memory for a picture of %u x %u pixels", info->width, info->height);
      return false;
    }
    const int result = rimo_pi_decode_indexed(decoder_.get(), picture.bits(),
                                              static_cast<size_t>(picture.bytesPerLine()), 0);
    // One picture per file: the next read finds nothing, whatever this one gave.
    pictureRead_ = true;
    if (result != RIMO_PI_OK) {
      qWarning("Pi: %s", rimo_pi_decoder_message(decoder_.get()));
      return false;
    }
    QVector<QRgb> colours(16);
    for (int index = 0; index < 16; ++index) {
      const std::uint8_t* rgb = info->palette + 3 * index;
      colours[index] = qRgb(rgb[0], rgb[1], rgb[2]);
    }
    picture.setColorTable(colours);
    if (info->comment_utf8[0] != '\0') {
      picture.setText(QString::fromLatin1(kCommentKey), QString::fromUtf8(info->comment_utf8));
    }
    picture.setOffset(QPoint(info->x, info->y));
    *image = picture;
    return true;
  }

  bool write(const QImage& image) override;

  bool supportsOption(ImageOption option) const override {
    return option == Size || option == Description || option == ImageFormat;
  }

  QVariant option(ImageOption option) const override {
    // Writing: the description set. Reading: from the file's header.
    if (option == Description && !description_.isEmpty()) return description_;
    if (!const_cast<PiHandler*>(this)->ReadHeader()) return QVariant();
    const rimo_pi_info* info = rimo_pi_get_info(decoder_.get());
    switch (option) {
      case Size:
        return QSize(int(info->width), int(info->height));
      case ImageFormat:
        return QImage::Format_Indexed8;
      case Description:
        if (info->comment_utf8[0] == '\0') return QString();
        return QString::fromLatin1(kCommentKey) + QLatin1String(": ") +
               QString::fromUtf8(info->comment_utf8);
      default:
        return QVariant();
    }
  }

  void setOption(ImageOption option, const QVariant& value) override {
    if (option == Description) description_ = value.toString();
  }

 private:
  // Reads the whole device and the header from it, once; false (with a warning) when the file
  // is not a good Pi file.
  bool ReadHeader() {
    if (headerRead_) return true;
    if (refused_ || device() == nullptr) return false;
    refused_ = true;  // until the header proves good
    bytes_ = device()->readAll();
    decoder_.reset(rimo_pi_decoder_new());
    if (!decoder_) return false;
    const int result = rimo_pi_read_header(decoder_.get(), bytes_.constData(),
                                           static_cast<size_t>(bytes_.size()), 0);
    if (result != RIMO_PI_OK) {
      qWarning("Pi: %s", rimo_pi_decoder_message(decoder_.get()));
      return false;
    }
    refused_ = false;
    headerRead_ = true;
    return true;
  }

  Decoder decoder_;
  QByteArray bytes_;        // the file, which the decoder reads from
  bool headerRead_ = false;
  bool refused_ = false;    // the file is not a good Pi file
  bool pictureRead_ = false;
  QString description_;     // set for writing
};

// The image as one index (0..15) per pixel and a palette of 48 bytes; false with a warning that
// names the count when it has more than 16 colours. An indexed image whose pixels use only
// colours 0..15 keeps its indices and colours; any other image gets its colours numbered in
// the order they first appear.
bool IndexImage(const QImage& image, std::vector<std::uint8_t>& pixels, std::uint8_t palette[48]) {
  const int width = image.width();
  const int height = image.height();
  pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int index = 0; index < 48; ++index) palette[index] = 0;
  if (image.format() == QImage::Format_Indexed8) {
    const QVector<QRgb> table = image.colorTable();
    bool fits = true;
    for (int y = 0; y < height && fits; ++y) {
      const uchar* row = image.constScanLine(y);
      for (int x = 0; x < width; ++x) {
        if (row[x] >= 16 || row[x] >= table.size()) {
          fits = false;
          break;
        }
        pixels[static_cast<std::size_t>(y) * width + x] = row[x];
      }
    }
    if (fits) {
      for (int index = 0; index < 16 && index < table.size(); ++index) {
        palette[3 * index] = static_cast<std::uint8_t>(qRed(table[index]));
        palette[3 * index + 1] = static_cast<std::uint8_t>(qGreen(table[index]));
        palette[3 * index + 2] = static_cast<std::uint8_t>(qBlue(table[index]));
      }
      return true;
    }
  }
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  QRgb colours[16] = {};
  int count = 0;
  int last = 0;  // the index of the pixel before: pictures have runs
  QSet<QRgb> more;  // colours past the 16th
  for (int y = 0; y < height; ++y) {
    const QRgb* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    for (int x = 0; x < width; ++x) {
      const QRgb colour = row[x] | 0xff000000u;
      if (count == 0 || colours[last] != colour) {
        last = 0;
        while (last < count && colours[last] != colour) ++last;
        if (last == count) {
          if (count == 16) {
            more.insert(colour);
            last = 0;
            continue;
          }
          colours[count++] = colour;
        }
      }
      pixels[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(last);
    }
  }
  if (!more.isEmpty()) {
    qWarning("Pi: the picture has %lld colours; a Pi file holds 16 at most",
             static_cast<long long>(16 + more.size()));
    return false;
  }
  for (int index = 0; index < count; ++index) {
    palette[3 * index] = static_cast<std::uint8_t>(qRed(colours[index]));
    palette[3 * index + 1] = static_cast<std::uint8_t>(qGreen(colours[index]));
    palette[3 * index + 2] = static_cast<std::uint8_t>(qBlue(colours[index]));
  }
  return true;
}

bool PiHandler::write(const QImage& image) {
  if (image.isNull()) return false;
  if (image.width() < 2 || image.width() > 1280 || image.height() < 1 || image.height() > 65535) {
    qWarning("Pi: a picture of %d x %d pixels does not fit a Pi file (widths 2 to 1280, "
             "heights 1 to 65535)", image.width(), image.height());
    return false;
  }
  const QPoint offset = image.offset();
  constexpr int kLow = std::numeric_limits<std::int16_t>::min();
  constexpr int kHigh = std::numeric_limits<std::int16_t>::max();
  if (offset.x() < kLow || offset.x() > kHigh || offset.y() < kLow || offset.y() > kHigh) {
    qWarning("Pi: the offset %d, %d is outside -32768 to 32767", offset.x(), offset.y());
    return false;
  }
  std::vector<std::uint8_t> pixels;
  std::uint8_t palette[48];
  if (!IndexImage(image, pixels, palette)) return false;

  // The comment: QImageWriter::setText's, else the image's own.
  QString comment = CommentFromDescription(description_);
  if (comment.isEmpty()) comment = image.text(QString::fromLatin1(kCommentKey));
  const QByteArray utf8 = comment.toUtf8();
  QByteArray sjis;
  if (!utf8.isEmpty()) {
    const size_t length = rimo_pi_utf8_to_sjis(utf8.constData(), static_cast<size_t>(utf8.size()),
                                               nullptr, 0);
    sjis.resize(static_cast<int>(length + 1));
    rimo_pi_utf8_to_sjis(utf8.constData(), static_cast<size_t>(utf8.size()), sjis.data(),
                         static_cast<size_t>(sjis.size()));
    sjis.resize(static_cast<int>(length));
  }

  rimo_pi_image picture{};
  picture.struct_size = sizeof picture;
  picture.width = static_cast<uint32_t>(image.width());
  picture.height = static_cast<uint32_t>(image.height());
  picture.pixels = pixels.data();
  picture.stride = static_cast<size_t>(image.width());
  picture.palette = palette;
  picture.comment = sjis.isEmpty() ? nullptr : sjis.constData();
  picture.comment_size = static_cast<size_t>(sjis.size());
  picture.x = static_cast<int16_t>(offset.x());
  picture.y = static_cast<int16_t>(offset.y());
  uint8_t* file = nullptr;
  size_t size = 0;
  const int result = rimo_pi_encode_alloc(&picture, &file, &size);
  if (result != RIMO_PI_OK) {
    qWarning("Pi: the picture cannot be written: %s", rimo_pi_strerror(result));
    return false;
  }
  const qint64 written = device()->write(reinterpret_cast<const char*>(file),
                                         static_cast<qint64>(size));
  rimo_pi_free(file);
  return written == static_cast<qint64>(size);
}

}  // namespace

class PiImagePlugin : public QImageIOPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QImageIOHandlerFactoryInterface" FILE "pi.json")

 public:
  Capabilities capabilities(QIODevice* device, const QByteArray& format) const override {
    if (format == "pi" || format == "image/x-pi") return CanRead | CanWrite;
    if (!format.isEmpty() || device == nullptr || !device->isOpen()) return Capabilities();
    Capabilities found;
    if (device->isReadable() && PiHandler::CanRead(device)) found |= CanRead;
    if (device->isWritable()) found |= CanWrite;
    return found;
  }

  QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override {
    auto* handler = new PiHandler;
    handler->setDevice(device);
    handler->setFormat(format.isEmpty() ? QByteArray("pi") : format);
    return handler;
  }
};

#include "pi_image_plugin.moc"
