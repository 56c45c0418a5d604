/*
 * Maps a picture set and index, or an icon number, to a pixmap from the resources compiled into
 * the program. Each loading function first calls ensure_resources, whose function-local static
 * registers the resources exactly once. Out-of-range indices give a null pixmap before any path is
 * built.
 */
#include "sentrel/ui/pictures.h"

// Resources of a static library must be registered by hand.
static void init_picture_resources() { Q_INIT_RESOURCE(pictures); }

namespace sentrel::ui {
namespace {

void ensure_resources() {
  static const bool done = [] {
    init_picture_resources();
    return true;
  }();
  (void)done;
}

}  // namespace

QString picture_path(int set, int k) {
  return QStringLiteral(":/pictures/%1/%2.png").arg(set).arg(k);
}

QPixmap picture(int set, int k) {
  ensure_resources();
  if (set < 0 || set >= PICTURE_SETS || k < 1 || k > PICTURES_PER_SET) return {};
  return QPixmap(picture_path(set, k));
}

QPixmap message_icon(int which) {
  ensure_resources();
  if (which < ICON_ERROR || which > ICON_QUESTION) return {};
  return QPixmap(QStringLiteral(":/pictures/icons/%1.png").arg(which));
}

QIcon satellite_icon() {
  ensure_resources();
  return QIcon(QStringLiteral(":/pictures/satellite.png"));
}

}  // namespace sentrel::ui
