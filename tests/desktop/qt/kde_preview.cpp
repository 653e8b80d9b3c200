// Asks KDE for the thumbnails of files, as Dolphin does: a KIO::PreviewJob with KDE's image
// thumbnailer (kio-extras' imagethumbnail, which reads through QImageReader). Run by
// kde_thumbnail_test.py in a session of its own.
//   kde_preview SIZE OUT_FOLDER FILE...
// prints, for each file, "preview FILE OUT.png" (the thumbnail written as PNG) or "failed FILE".
#include <KFileItem>
#include <KIO/PreviewJob>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QUrl>

#include <cstdio>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  const QStringList arguments = application.arguments();
  if (arguments.size() < 4) {
    std::fprintf(stderr, "usage: kde_preview SIZE OUT_FOLDER FILE...\n");
    return 2;
  }
  const int size = arguments[1].toInt();
  const QDir out(arguments[2]);
  KFileItemList items;
  for (const QString& path : arguments.mid(3)) {
    items << KFileItem(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
  }
  const QStringList plugins{QStringLiteral("imagethumbnail")};
  auto* job = new KIO::PreviewJob(items, QSize(size, size), &plugins);
  job->setScaleType(KIO::PreviewJob::Scaled);  // the thumbnail itself, not cached on disk
  int done = 0;
  QObject::connect(job, &KIO::PreviewJob::gotPreview,
                   [&](const KFileItem& item, const QPixmap& preview) {
                     const QString png = out.filePath(item.name() + QStringLiteral(".png"));
                     preview.toImage().save(png, "PNG");
                     std::printf("preview %s %s\n", qPrintable(item.localPath()), qPrintable(png));
                     ++done;
                   });
  QObject::connect(job, &KIO::PreviewJob::failed, [&](const KFileItem& item) {
    std::printf("failed %s\n", qPrintable(item.localPath()));
    ++done;
  });
  const bool finished = job->exec();
  std::fflush(stdout);
  if (!finished) {
    std::fprintf(stderr, "the preview job failed: %s\n", qPrintable(job->errorString()));
  }
  return done == items.size() ? 0 : 1;
}
