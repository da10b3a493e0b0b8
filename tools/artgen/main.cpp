// artgen OUTDIR_LAUNCHER OUTDIR_SERVER: draws every picture of the launcher and the server.
#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <cstdio>

#include "art.h"
#include "paint.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: artgen OUTDIR_LAUNCHER OUTDIR_SERVER\n");
    return 1;
  }
  const QString launcherDir = QString::fromLocal8Bit(argv[1]);
  const QString serverDir = QString::fromLocal8Bit(argv[2]);
  int qtArgc = 1;
  QGuiApplication app(qtArgc, argv);
  // The words are drawn from this font's outlines; a substitute would change every button.
  if (!QFontDatabase::families().contains(QString::fromLatin1(art::kFontFamily))) {
    std::fprintf(stderr, "artgen: font \"%s\" is not installed\n", art::kFontFamily);
    return 3;
  }
  if (!QDir().mkpath(launcherDir) || !QDir().mkpath(serverDir)) {
    std::fprintf(stderr, "artgen: cannot create the output folders\n");
    return 2;
  }
  art::drawStartWindow(launcherDir);
  art::drawLauncherWindow(launcherDir);
  art::drawToolsWindow(launcherDir);
  art::drawLatencyWindow(launcherDir);
  art::drawServerIcon(serverDir);
  return 0;
}
