#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QTimer>

#include <cstdint>
#include <functional>

#include "messages/message_path.h"
#include "messages/monitor_host.h"
#include "ui/delay.h"
#include "ports/midi_backend.h"
#include "ports/midi_input.h"
#include "ports/midi_output.h"
#include "messages/piano1.h"

class DisplayTextBox;
class FrameCentring;
class MIDISetupForm;
class PortErrorBoxes;
class PortStatusLabel;
class SpokenNotice;
class QAction;
class QCheckBox;
class QLabel;
class QPushButton;

//! The main window "MIDI Input Monitor". It owns both ports for the whole run and routes the
//! input's events to the message path. Controls carry their design names as object names.
//!
//! Shut-down: closing the window or Exit runs Form_Unload once, which stops and closes the ports,
//! closes every other window, marks the window unloaded and asks the application to quit with 0.
//! From then on PumpUiEvents returns false and every handler returns at once without touching
//! the window or the ports, so a handler interrupted by the close inside a yield ends cleanly.
class Form1 : public QMainWindow, public MonitorHost {
  Q_OBJECT

 public:
  static constexpr const char* kCaption = "MIDI Input Monitor";

  //! Loading: builds the window hidden and starts Timer1. `clock` is the seconds-since-midnight
  //! clock of the count display's Delay.
  Form1(PIANO1& state, PortkitLib::MidiBackend& backend,
        std::function<double()> clock = SecondsSinceMidnight);
  ~Form1() override;

  //! Start-up: centres the window (again once it is shown with its frame), empties the display,
  //! shows the device dialog modally and, once it has been closed, the window.
  void Form_Load();
  bool isUnloaded() const { return unloaded_; }

  bool preventDuplicates() const override;
  bool dropResets() const override;
  bool showDuplicatesInCaption() const override;
  bool showInput() const override;
  void appendDisplayLine(std::string_view line) override;
  void setCaption(std::string_view caption) override;

 protected:
  bool runPendingEvents() override;
  void closeEvent(QCloseEvent* event) override;
  //! A new caption (the count, say) is told to screen readers: as a change of the window's name,
  //! which Qt does not report itself, and, but for the usual caption, as a spoken notice, since
  //! Orca cannot read the name change as Qt 6.4 reports it.
  void changeEvent(QEvent* event) override;
  //! Form_Click: a press on the window's free area, not on a control.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildControls();
  void buildMenus();
  void showSetupForm();
  void showPortStates();
  //! Pumps like PumpUiEvents, but sleeps until an event comes when none is pending.
  [[nodiscard]] bool pumpWaitingForEvents();

  void Form_Unload();
  void Form_Click();
  void Command1_Click();
  void Timer1_Timer();
  void MIDISetup_Click();
  void Exit_Click();
  void MIDIInput1_Error(std::int16_t ErrorCode, const QString& ErrorMessage);
  void MIDIOutput1_Error(std::int16_t ErrorCode, const QString& ErrorMessage);
  //! The port error box of either port; codes 0 and 8 are never shown.
  void showPortError(std::int16_t code, const QString& message);

  PIANO1& state_;
  std::function<double()> clock_;
  PortkitLib::MIDIInput MIDIInput1;
  PortkitLib::MIDIOutput MIDIOutput1;
  MessagePath path_;
  QTimer Timer1;

  PortStatusLabel* InStatus = nullptr;
  PortStatusLabel* OutStatus = nullptr;
  DisplayTextBox* Text1 = nullptr;
  QCheckBox* Check1 = nullptr;
  QPushButton* Command1 = nullptr;
  QAction* NoNotes = nullptr;
  QAction* NoReset = nullptr;
  QAction* NoDebug = nullptr;

  MIDISetupForm* setupForm_ = nullptr;  // created at its first showing
  PortErrorBoxes* errorBoxes_ = nullptr;  // the port error boxes, one at a time
  SpokenNotice* captionNotice_ = nullptr;
  FrameCentring* centring_ = nullptr;
  bool unloaded_ = false;
  //! Whether a pump is to ask the system for its events; see runPendingEvents.
  bool systemEventsDue();
  QElapsedTimer sinceSystemEvents_;  // see runPendingEvents
  int pumpsSinceClockLook_ = 0;
};
