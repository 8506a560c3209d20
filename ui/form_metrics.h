#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

//! The two windows are laid out in twips, at 15 twips to a pixel (96 dpi).
namespace FormMetrics {

inline constexpr int kTwipsPerPixel = 15;

int pixelsFromTwips(int twips);
QRect rectFromTwips(int left, int top, int width, int height);
QSize sizeFromTwips(int width, int height);

//! MS Sans Serif 8.25 pt (11 px), or the nearest sans font the machine has when it lacks it.
QFont formFont(bool bold);

}  // namespace FormMetrics
