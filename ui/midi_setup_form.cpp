/*
 * Lets the user pick a MIDI input and output device from two lists and applies the choice to the
 * ports. The first showing fills the lists through the port objects and selects the entries whose
 * names match the shared state. Ok writes names and list positions back to that state, has
 * ApplyDeviceChoice reopen the ports and then hides the dialog; Cancel only hides it. List
 * positions are not device numbers, since both lists begin with an entry for no device.
 */
#include "ui/midi_setup_form.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "ui/caption_strip.h"
#include "ui/command_button.h"
#include "ui/device_combo_box.h"
#include "ui/fixed_window_size.h"
#include "ui/form_metrics.h"
#include "ui/frame_centring.h"

using FormMetrics::rectFromTwips;

namespace {

const QString kNotEnabled = QStringLiteral("Not Enabled");

// Decodes UTF-8, which toStdString() writes on Ok, so a stored UTF-8 name still equals the
// device's own name at a later load.
QString fromDevice(const std::string& name) { return QString::fromStdString(name); }

}  // namespace

MIDISetupForm::MIDISetupForm(PIANO1& state, PortkitLib::MIDIInput& input, PortkitLib::MIDIOutput& output,
                             QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      state_(state),
      MIDIInput1(input),
      MIDIOutput1(output),
      Label1(new QLabel(QStringLiteral("MIDI In Device"), this)),
      ComboMidiIn(new DeviceComboBox(this)),
      Label2(new QLabel(QStringLiteral("MIDI Out Device"), this)),
      ComboMidiOut(new DeviceComboBox(this)),
      CmdOk(new CommandButton(QStringLiteral("Ok"), this)),
      CmdCancel(new CommandButton(QStringLiteral("Cancel"), this)),
      centring_(new FrameCentring(*this, &FrameCentring::differenceHalved)),
      entryNotice_(std::make_unique<SpokenNotice>(nullptr)) {
  Label1->setObjectName(QStringLiteral("Label1"));
  ComboMidiIn->setObjectName(QStringLiteral("ComboMidiIn"));
  Label2->setObjectName(QStringLiteral("Label2"));
  ComboMidiOut->setObjectName(QStringLiteral("ComboMidiOut"));
  CmdOk->setObjectName(QStringLiteral("CmdOk"));
  CmdCancel->setObjectName(QStringLiteral("CmdCancel"));
  // The captions name the lists for a screen reader: a list's own name is its current entry.
  Label1->setBuddy(ComboMidiIn);
  Label2->setBuddy(ComboMidiOut);
  // Qt 6.4 tells a reader of a new entry of a closed list in no way it speaks; in the open list
  // the reader follows the highlighted entry itself.
  for (DeviceComboBox* list : {ComboMidiIn, ComboMidiOut})
    connect(list, &DeviceComboBox::entryStepped, entryNotice_.get(), &SpokenNotice::say);
  setWindowTitle(QStringLiteral("MIDI Devices"));
  setFont(FormMetrics::formFont(/*bold=*/true));

  Label1->setGeometry(rectFromTwips(150, 240, 2115, 255));
  ComboMidiIn->setGeometry(rectFromTwips(120, 540, 3000, 315));
  Label2->setGeometry(rectFromTwips(3300, 240, 2025, 255));
  ComboMidiOut->setGeometry(rectFromTwips(3300, 540, 3000, 315));
  // 6400 twips are 426.67 pixels, rounded to 427; with a width of 67 the button ends at 494 of the
  // window's 500.
  CmdOk->setGeometry(rectFromTwips(6400, 240, 1005, 375));
  CmdCancel->setGeometry(rectFromTwips(6400, 690, 1005, 375));
  CaptionStrip::addOnWayland(*this);
  new FixedWindowSize(*this, FormMetrics::sizeFromTwips(7500, 1200));

  setTabOrder(ComboMidiIn, ComboMidiOut);
  setTabOrder(ComboMidiOut, CmdOk);
  setTabOrder(CmdOk, CmdCancel);

  connect(CmdOk, &QPushButton::clicked, this, &MIDISetupForm::CmdOk_Click);
  connect(CmdCancel, &QPushButton::clicked, this, &MIDISetupForm::CmdCancel_Click);
}

// Gives -1 before the first showing, while the list is still empty.
std::int16_t MIDISetupForm::ComboMidiInPosition() const {
  return static_cast<std::int16_t>(ComboMidiIn->currentIndex());
}

std::int16_t MIDISetupForm::ComboMidiOutPosition() const {
  return static_cast<std::int16_t>(ComboMidiOut->currentIndex());
}

void MIDISetupForm::warnOutputNotOpened() {
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Open MIDI Output port"),
                  QStringLiteral("Cannot open MIDI Output port"), QMessageBox::Ok, this);
  // Blocks until the user closes the box, so CmdOk_Click hides the dialog, the box's parent, only
  // afterwards.
  box.exec();
}

void MIDISetupForm::showEvent(QShowEvent* event) {
  // The fill methods append without clearing, so a second load would list each device twice.
  if (!loaded_) {
    loaded_ = true;
    Form_Load();
  }
  QDialog::showEvent(event);
}

void MIDISetupForm::closeEvent(QCloseEvent* event) { event->ignore(); }

void MIDISetupForm::Form_Load() {
  centring_->centre();
  fillOutputList();
  fillInputList();
  ComboMidiIn->setFocus();
}

// The loop starts at the virtual device, -1, and position 0 is "Not Enabled", so device i stands
// at i + 2: device 0 is at position 2. A stored name that matches no device selects 0; among equal
// names the last one wins.
void MIDISetupForm::fillOutputList() {
  ComboMidiOut->addItem(kNotEnabled);
  std::int16_t match = 0;
  const std::int16_t count = MIDIOutput1.DeviceCount();
  for (int i = PortkitLib::MIDIOutput::kVirtualDevice; i <= count - 1; ++i) {
    MIDIOutput1.setDeviceIndex(static_cast<std::int16_t>(i));
    ComboMidiOut->addItem(fromDevice(MIDIOutput1.DeviceName()));
    if (MIDIOutput1.DeviceName() == state_.OutDeviceName) match = static_cast<std::int16_t>(i + 2);
  }
  state_.OutDeviceChoice = match;
  ComboMidiOut->setCurrentIndex(match);
}

// There is no virtual input, so device j stands at j + 1. With no devices only "Not Enabled"
// remains.
void MIDISetupForm::fillInputList() {
  ComboMidiIn->addItem(kNotEnabled);
  std::int16_t match = 0;
  const std::int16_t count = MIDIInput1.DeviceCount();
  for (int j = 0; j <= count - 1; ++j) {
    MIDIInput1.setDeviceIndex(static_cast<std::int16_t>(j));
    ComboMidiIn->addItem(fromDevice(MIDIInput1.DeviceName()));
    if (MIDIInput1.DeviceName() == state_.InDeviceName) match = static_cast<std::int16_t>(j + 1);
  }
  state_.InDeviceChoice = match;
  ComboMidiIn->setCurrentIndex(match);
}

// The state is updated before ApplyDeviceChoice receives it. The dialog hides whatever the result,
// even when a port did not open.
void MIDISetupForm::CmdOk_Click() {
  state_.InDeviceName = ComboMidiIn->currentText().toStdString();
  state_.OutDeviceName = ComboMidiOut->currentText().toStdString();
  state_.InDeviceChoice = ComboMidiInPosition();
  state_.OutDeviceChoice = ComboMidiOutPosition();
  ApplyDeviceChoice(state_, MIDIInput1, MIDIOutput1, *this);
  hide();
}

void MIDISetupForm::CmdCancel_Click() { hide(); }
