#pragma once

#include <QComboBox>

//! A drop-down list of MIDI devices. Device names are long and often alike but for a number
//! ("... USB-MIDI 1 (capture) Port 1:out", "... USB-MIDI 2 ..."). Where the chosen name does not
//! fit, the closed box shows it cut with "…": in what it shares with another name of the list, so
//! that the words where they differ stay in sight, or else in its middle. The tool tip has the
//! whole name, and the open list is wide enough for the longest name. A screen reader reads the
//! whole name as the list's text (see device_list_accessible.h).
class DeviceComboBox : public QComboBox {
  Q_OBJECT

 public:
  explicit DeviceComboBox(QWidget* parent = nullptr);

  //! The text the closed box shows: the chosen name, elided to the box's text field.
  QString shownText() const;

  void showPopup() override;

 signals:
  //! The user chose another entry without opening the list: by a key or the wheel on the box.
  void entryStepped(const QString& entry);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  //! Where the chosen name first differs from the other name of the list that begins most like
  //! it; 0 where none begins alike.
  int whereItDiffersFromAlikeNames() const;
  void tellIfStepped(int indexBefore);
};
