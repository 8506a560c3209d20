#pragma once

#include <QDialog>

#include <memory>

#include "ports/midi_input.h"
#include "ports/midi_output.h"
#include "messages/piano1.h"
#include "ui/port_setup.h"
#include "ui/spoken_notice.h"

class FrameCentring;
class DeviceComboBox;
class QLabel;
class QPushButton;

//! The device dialog "MIDI Devices". Its lists are built at the first showing and kept: Ok and
//! Cancel only hide it, so a later showing shows the same lists with the positions the user left.
//! Ok and Cancel are the only ways out: Enter presses a button only while it has the focus (see
//! CommandButton), Esc never does, and the window manager's close request is refused. Controls
//! carry their design names as object names.
class MIDISetupForm : public QDialog, public PortSetupView {
  Q_OBJECT

 public:
  MIDISetupForm(PIANO1& state, PortkitLib::MIDIInput& MIDIInput1, PortkitLib::MIDIOutput& MIDIOutput1,
                QWidget* parent = nullptr);

  std::int16_t ComboMidiInPosition() const override;
  std::int16_t ComboMidiOutPosition() const override;
  void warnOutputNotOpened() override;

  //! Esc does nothing: only the buttons close the dialog.
  void reject() override {}

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void Form_Load();
  void fillOutputList();
  void fillInputList();
  void CmdOk_Click();
  void CmdCancel_Click();

  PIANO1& state_;
  PortkitLib::MIDIInput& MIDIInput1;
  PortkitLib::MIDIOutput& MIDIOutput1;
  QLabel* Label1;
  DeviceComboBox* ComboMidiIn;
  QLabel* Label2;
  DeviceComboBox* ComboMidiOut;
  QPushButton* CmdOk;
  QPushButton* CmdCancel;
  FrameCentring* centring_;
  // Says a list's new entry to a screen reader. A window of its own: a reader speaks the name of
  // the dialog before each notification inside it.
  std::unique_ptr<SpokenNotice> entryNotice_;
  bool loaded_ = false;
};
