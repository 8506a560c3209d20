#include "ui/form_metrics.h"

#include <QStringList>

#include <cmath>

namespace FormMetrics {

namespace {
// 8.25 pt at 96 dpi; a pixel size keeps the text in its twips box whatever the screen's dpi.
constexpr int kFormFontPixels = 11;
}  // namespace

int pixelsFromTwips(int twips) {
  return static_cast<int>(std::lround(static_cast<double>(twips) / kTwipsPerPixel));
}

QRect rectFromTwips(int left, int top, int width, int height) {
  return {pixelsFromTwips(left), pixelsFromTwips(top), pixelsFromTwips(width), pixelsFromTwips(height)};
}

QSize sizeFromTwips(int width, int height) { return {pixelsFromTwips(width), pixelsFromTwips(height)}; }

QFont formFont(bool bold) {
  QFont font;
  // Liberation Sans has Arial's widths, close to MS Sans Serif's; DejaVu Sans is on every Debian desktop.
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                    QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(kFormFontPixels);
  font.setBold(bold);
  return font;
}

}  // namespace FormMetrics
