#include "ui/caption_strip.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

namespace {

// Room above and below the caption's text, and around the close button.
constexpr int kTextPadding = 7;
constexpr int kButtonMargin = 3;
// How much darker than the window the strip of the active window is.
constexpr int kActiveDarkerPercent = 108;

bool onWayland() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

//! A cross in the caption's colour, on a round shade while the pointer is over it.
class CloseButton : public QAbstractButton {
 public:
  explicit CloseButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("CaptionCloseButton"));
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QStringLiteral("Close"));
    setToolTip(QStringLiteral("Close"));
    setAttribute(Qt::WA_Hover);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (underMouse() || isDown()) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(palette().color(QPalette::Window).darker(isDown() ? 130 : 118));
      painter.drawEllipse(rect());
    }
    painter.setPen(QPen(palette().color(QPalette::WindowText), 1.5));
    const QRectF cross = QRectF(rect()).marginsRemoved(QMarginsF(1, 1, 1, 1) * (width() * 0.32));
    painter.drawLine(cross.topLeft(), cross.bottomRight());
    painter.drawLine(cross.topRight(), cross.bottomLeft());
  }
};

}  // namespace

void CaptionStrip::addOnWayland(QWidget& window) {
  if (!onWayland()) return;
  new CaptionStrip(window);
}

CaptionStrip::CaptionStrip(QWidget& window) : QWidget(&window), window_(window) {
  setObjectName(QStringLiteral("CaptionStrip"));
  // The desktop's caption font, bold as GNOME draws its caption bars, whatever the window's own.
  QFont caption = QFontDatabase::systemFont(QFontDatabase::TitleFont);
  caption.setBold(true);
  setFont(caption);
  setFixedHeight(fontMetrics().height() + 2 * kTextPadding);
  setFocusPolicy(Qt::NoFocus);

  const Qt::WindowFlags flags = window.windowFlags();
  if (flags & Qt::WindowCloseButtonHint) {
    closeButton_ = new CloseButton(this);
    const int side = height() - 2 * kButtonMargin;
    closeButton_->setFixedSize(side, side);
    connect(closeButton_, &QAbstractButton::clicked, &window, &QWidget::close);
  }
  // Without a frame from the window system. Qt drops the frameless flag beside any button's.
  window.setWindowFlags((flags & ~(Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint |
                                   Qt::WindowContextHelpButtonHint)) |
                        Qt::FramelessWindowHint);
  makeRoomAtTheTop();
  placeAtTheTop();
  window.installEventFilter(this);
}

void CaptionStrip::makeRoomAtTheTop() {
  const QMargins before = window_.contentsMargins();
  window_.setContentsMargins(before.left(), before.top() + height(), before.right(), before.bottom());
  // A layout places the contents inside the margins by itself; controls placed by hand move.
  if (window_.layout()) return;
  for (QWidget* control : window_.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (control != this && !control->isWindow()) control->move(control->pos() + QPoint(0, height()));
  }
}

void CaptionStrip::placeAtTheTop() {
  setGeometry(0, 0, window_.width(), height());
  if (closeButton_) closeButton_->move(width() - kButtonMargin - closeButton_->width(), kButtonMargin);
}

bool CaptionStrip::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &window_) {
    switch (event->type()) {
      case QEvent::Resize:
        placeAtTheTop();
        break;
      case QEvent::WindowTitleChange:
      case QEvent::ActivationChange:
        update();
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void CaptionStrip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const bool active = window_.isActiveWindow();
  const QColor window = palette().color(QPalette::Window);
  painter.fillRect(rect(), active ? window.darker(kActiveDarkerPercent) : window);
  painter.setPen(palette().color(QPalette::Mid));
  painter.drawLine(0, height() - 1, width() - 1, height() - 1);

  // Centred on the strip, as desktops centre captions, and clear of the button on either side.
  const int buttonRoom = closeButton_ ? width() - closeButton_->x() : 0;
  const QRect text = rect().adjusted(buttonRoom + kTextPadding, 0, -buttonRoom - kTextPadding, 0);
  const QString caption = fontMetrics().elidedText(window_.windowTitle(), Qt::ElideRight, text.width());
  painter.setPen(palette().color(active ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  painter.drawText(text, Qt::AlignCenter, caption);
}

void CaptionStrip::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && window_.windowHandle()) window_.windowHandle()->startSystemMove();
  event->accept();
}

void CaptionStrip::mouseDoubleClickEvent(QMouseEvent* event) {
  // A caption bar's double click maximises a window elsewhere; these windows keep their size.
  event->accept();
}
