// Makes the desktop icons of the hicolor theme from the window icon, at build time:
// hicolor_icons ICON FOLDER SIZE... writes FOLDER/SIZExSIZE/apps/meridal-station.png for each
// size, scaled down from the icon's largest image. Qt writes PNG files without a time stamp,
// so the icons come out the same on every build.
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <cstdio>

namespace {

QImage largest_image(QImageReader& reader) {
  QImage best;
  const int count = std::max(reader.imageCount(), 1);
  for (int index = 0; index < count; ++index) {
    if (!reader.jumpToImage(index) && index > 0) break;
    const QImage image = reader.read();
    if (!image.isNull() && image.width() > best.width()) best = image;
  }
  return best;
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication application(argc, argv);
  if (argc < 4) {
    std::fprintf(stderr, "Usage: hicolor_icons ICON FOLDER SIZE...\n");
    return 2;
  }
  QImageReader reader(QString::fromLocal8Bit(argv[1]));
  const QImage source = largest_image(reader).convertToFormat(QImage::Format_ARGB32);
  if (source.isNull()) {
    std::fprintf(stderr, "hicolor_icons: cannot read %s: %s\n", argv[1],
                 qPrintable(reader.errorString()));
    return 1;
  }
  for (int index = 3; index < argc; ++index) {
    const int size = QString::fromLocal8Bit(argv[index]).toInt();
    const QString folder = QString("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[2])).arg(size);
    const QString file = folder + "/meridal-station.png";
    const QImage icon = size == source.width() ? source
                                               : source.scaled(size, size, Qt::KeepAspectRatio,
                                                               Qt::SmoothTransformation);
    if (size <= 0 || !QDir().mkpath(folder) || !icon.save(file, "PNG")) {
      std::fprintf(stderr, "hicolor_icons: cannot write %s\n", qPrintable(file));
      return 1;
    }
  }
  return 0;
}
