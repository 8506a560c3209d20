#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <string>
#include <vector>

#include "ports/midi_input.h"
#include "ports/midi_output.h"

namespace sonvue_test {

//! For fixtures that hold the main window as `form`: its controls and ports by object name; a
//! test failure when one is missing.
template <typename Fixture>
class FindsControls {
 protected:
  template <typename T>
  T* control(const char* name) {
    T* found = static_cast<Fixture*>(this)->form.template findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  PortkitLib::MIDIInput& input() { return *control<PortkitLib::MIDIInput>("MIDIInput1"); }
  PortkitLib::MIDIOutput& output() { return *control<PortkitLib::MIDIOutput>("MIDIOutput1"); }

  //! The first input and output devices open, as after Ok in the dialog, and the window shown.
  void openPortsAndShow() {
    input().setDeviceIndex(0);
    input().setPortCommand(PortkitLib::PortCommand::Open);
    input().setPortCommand(PortkitLib::PortCommand::Start);
    output().setDeviceIndex(0);
    output().setPortCommand(PortkitLib::PortCommand::Open);
    static_cast<Fixture*>(this)->form.show();
  }
};

//! Every command issued to either port while it lives, in order: "in Open", "out Close", ...
class CommandLog {
 public:
  CommandLog(PortkitLib::MIDIInput& input, PortkitLib::MIDIOutput& output) {
    QObject::connect(&input, &PortkitLib::MIDIInput::portCommandIssued, &listening_,
                     [this](PortkitLib::PortCommand c) { entries.push_back("in " + name(c)); });
    QObject::connect(&output, &PortkitLib::MIDIOutput::portCommandIssued, &listening_,
                     [this](PortkitLib::PortCommand c) { entries.push_back("out " + name(c)); });
  }
  std::vector<std::string> entries;

 private:
  //! Ends the connections with the log: the ports outlive it.
  QObject listening_;

  static std::string name(PortkitLib::PortCommand command) {
    switch (command) {
      case PortkitLib::PortCommand::Open: return "Open";
      case PortkitLib::PortCommand::Close: return "Close";
      case PortkitLib::PortCommand::Start: return "Start";
      case PortkitLib::PortCommand::Stop: return "Stop";
      case PortkitLib::PortCommand::Dequeue: return "Dequeue";
      case PortkitLib::PortCommand::Send: return "Send";
    }
    return "?";
  }
};

//! Stands in for the person at the screen: presses OK on every message box that appears, modal
//! loop or not, and remembers what each one showed.
class MessageBoxDismisser {
 public:
  struct Seen {
    QString title;
    QString text;
    QMessageBox::Icon icon;
    Qt::TextFormat format;
    Qt::WindowModality modality;
  };

  MessageBoxDismisser() {
    QObject::connect(&poll_, &QTimer::timeout, [this] { dismissVisibleBoxes(); });
    poll_.start(5);
  }
  std::vector<Seen> seen;
  //! How many boxes were open at once, at most.
  int mostOpenAtOnce = 0;

 private:
  void dismissVisibleBoxes() {
    std::vector<QMessageBox*> open;
    for (QWidget* window : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible()) open.push_back(box);
    mostOpenAtOnce = std::max(mostOpenAtOnce, static_cast<int>(open.size()));
    for (QMessageBox* box : open) {
      seen.push_back({box->windowTitle(), box->text(), box->icon(), box->textFormat(), box->windowModality()});
      box->button(QMessageBox::Ok)->click();
    }
  }
  QTimer poll_;
};

//! The widget that Tab moves the focus to from `from`.
inline QWidget* nextTabStop(QWidget* from) {
  QWidget* w = from->nextInFocusChain();
  while (w != from && (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(from->window())))
    w = w->nextInFocusChain();
  return w;
}

//! Runs the event loop until `done` holds, for at most `timeoutMs`.
template <typename Pred>
bool processEventsUntil(Pred done, int timeoutMs = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QApplication::processEvents();
    QThread::msleep(2);
  }
  return true;
}

}  // namespace sonvue_test
