#include "ui/device_combo_box.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include <algorithm>

#include "ui/device_list_accessible.h"

DeviceComboBox::DeviceComboBox(QWidget* parent) : QComboBox(parent) {
  installDeviceListAccessible();
  connect(this, &QComboBox::currentTextChanged, this, &QWidget::setToolTip);
}

QString DeviceComboBox::shownText() const {
  QStyleOptionComboBox option;
  initStyleOption(&option);
  const int room =
      style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this).width();
  const QFontMetrics metrics = fontMetrics();
  const QString name = currentText();
  if (metrics.horizontalAdvance(name) <= room) return name;
  const int differsAt = whereItDiffersFromAlikeNames();
  if (differsAt == 0) return metrics.elidedText(name, Qt::ElideMiddle, room);

  // The end from the word before the differing one ("USB-MIDI 2 ..."), or from the differing one
  // where that is too long, and as much of the start as fits before it.
  const QChar space = QLatin1Char(' ');
  const QString ellipsis(QChar(0x2026));
  const auto fits = [&](const QString& text) { return metrics.horizontalAdvance(text) <= room; };
  const int differingWord = name.lastIndexOf(space, differsAt - 1) + 1;
  int wordBefore = differingWord - 1;
  while (wordBefore > 0 && name.at(wordBefore - 1) == space) --wordBefore;
  wordBefore = wordBefore > 0 ? name.lastIndexOf(space, wordBefore - 1) + 1 : 0;
  const int tailStart = fits(ellipsis + name.mid(wordBefore)) ? wordBefore : differingWord;
  const QString tail = name.mid(tailStart);
  if (!fits(ellipsis + tail))
    return ellipsis + metrics.elidedText(tail, Qt::ElideRight, room - metrics.horizontalAdvance(ellipsis));
  QString head = name.left(tailStart);
  while (!head.isEmpty() && !fits(head + ellipsis + tail)) head.chop(1);
  return head + ellipsis + tail;
}

int DeviceComboBox::whereItDiffersFromAlikeNames() const {
  const QString name = currentText();
  int longestShared = 0;
  for (int i = 0; i < count(); ++i) {
    const QString other = itemText(i);
    if (i == currentIndex() || other == name) continue;
    int shared = 0;
    while (shared < name.size() && shared < other.size() && name.at(shared) == other.at(shared)) ++shared;
    longestShared = std::max(longestShared, shared);
  }
  return longestShared;
}

void DeviceComboBox::showPopup() {
  int widest = 0;
  const QFontMetrics metrics = view()->fontMetrics();
  for (int i = 0; i < count(); ++i) widest = std::max(widest, metrics.horizontalAdvance(itemText(i)));
  // The items' own margins and a scroll bar, should the list need one.
  const int frame = 4 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) +
                    style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this) + metrics.averageCharWidth() * 2;
  view()->setMinimumWidth(std::max(width(), widest + frame));
  QComboBox::showPopup();
}

void DeviceComboBox::paintEvent(QPaintEvent*) {
  // QComboBox's own painting, with the elided text in place of the whole one, which it would clip.
  QStylePainter painter(this);
  QStyleOptionComboBox option;
  initStyleOption(&option);
  option.currentText = shownText();
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

void DeviceComboBox::keyPressEvent(QKeyEvent* event) {
  const int before = currentIndex();
  QComboBox::keyPressEvent(event);
  // A typed letter finds its entry through the list's item view, open or not, whose focus a
  // reader follows and speaks.
  if (event->text().trimmed().isEmpty()) tellIfStepped(before);
}

void DeviceComboBox::wheelEvent(QWheelEvent* event) {
  const int before = currentIndex();
  QComboBox::wheelEvent(event);
  tellIfStepped(before);
}

void DeviceComboBox::tellIfStepped(int indexBefore) {
  if (currentIndex() != indexBefore) emit entryStepped(currentText());
}
