// The window's controls and menus, placed as designed in twips.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>

#include "ui/command_button.h"
#include "ui/form_metrics.h"
#include "ui/display_text_box.h"
#include "ui/form1.h"
#include "ui/option_item_accessible.h"
#include "ui/port_status_label.h"

using FormMetrics::formFont;
using FormMetrics::rectFromTwips;

namespace {

// The parent owns the label, so the caller keeps a bare pointer and must not delete it. Both
// callers list the sentences in the same order: closed, then open, then, for the input alone,
// receiving.
PortStatusLabel* makeStatusLabel(const char* name, const QString& caption, const QStringList& sentences,
                                 QWidget* parent) {
  auto* label = new PortStatusLabel(caption, sentences, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  label->setLineWidth(1);
  label->setTextFormat(Qt::PlainText);
  label->setBackgroundRole(QPalette::Base);
  // A label leaves its background unpainted by default; without this the Base role above would not
  // show.
  label->setAutoFillBackground(true);
  label->setFont(formFont(/*bold=*/false));
  return label;
}

QLabel* makeCaptionLabel(const char* name, const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setFont(formFont(/*bold=*/true));
  return label;
}

// Only sets the starting check mark. The message path's questions, preventDuplicates and its like,
// read isChecked() when asked, so a change made in the menu counts from the next question on.
QAction* makeOption(const char* name, const QString& caption, bool checked, QObject* parent) {
  auto* action = new QAction(caption, parent);
  action->setObjectName(QString::fromLatin1(name));
  action->setCheckable(true);
  action->setChecked(checked);
  return action;
}

}  // namespace

// The control pointers are null until this has run, so the constructor calls it before it connects
// Command1, starts Timer1 or lets a MIDI message in.
void Form1::buildControls() {
  auto* client = new QWidget(this);
  client->setObjectName(QStringLiteral("Form1Client"));
  // 5475 by 6195 twips is 365 by 413 pixels. The menu bar lies above this widget and takes nothing
  // from it.
  client->setFixedSize(FormMetrics::sizeFromTwips(5475, 6195));
  setCentralWidget(client);
  // Form1::eventFilter compares the watched object with centralWidget(), so the filter has to sit
  // on this very widget for a click on the free area to arrive.
  client->installEventFilter(this);

  QLabel* label1 = makeCaptionLabel("Label1", QStringLiteral("Midi In Status"), client);
  label1->setGeometry(rectFromTwips(120, 120, 1455, 255));
  InStatus = makeStatusLabel("InStatus", label1->text(),
                             {QStringLiteral("Input closed"), QStringLiteral("Input open"),
                              QStringLiteral("Input receiving")},
                             client);
  InStatus->setGeometry(rectFromTwips(1800, 120, 615, 255));
  QLabel* label2 = makeCaptionLabel("Label2", QStringLiteral("Midi Out Status"), client);
  label2->setGeometry(rectFromTwips(2640, 120, 1455, 255));
  OutStatus = makeStatusLabel("OutStatus", label2->text(),
                              {QStringLiteral("Output closed"), QStringLiteral("Output open")}, client);
  // The right edge is at 4440 + 615 = 5055 twips, pixel 337 of 365.
  OutStatus->setGeometry(rectFromTwips(4440, 120, 615, 255));
  // The captions name the read-outs for a screen reader (the labelled-by relation).
  label1->setBuddy(InStatus);
  label2->setBuddy(OutStatus);

  Text1 = new DisplayTextBox(client);
  Text1->setObjectName(QStringLiteral("Text1"));
  Text1->setAccessibleName(QStringLiteral("Midi In Display"));
  Text1->setFont(formFont(/*bold=*/false));
  // Covers pixels 0 to 361 across and 32 to 369 down. The 4 pixels left at its right and the 15
  // above the bottom row are free area, where a click shows the count.
  Text1->setGeometry(rectFromTwips(0, 480, 5415, 5055));

  Check1 = new QCheckBox(QStringLiteral("Display Midi Input?"), client);
  Check1->setObjectName(QStringLiteral("Check1"));
  Check1->setFont(formFont(/*bold=*/true));
  // A new check box is unticked, so showInput() is false until the user ticks it.
  Check1->setGeometry(rectFromTwips(120, 5760, 2055, 255));

  Command1 = new CommandButton(QStringLiteral("Clear Midi In Display"), client);
  Command1->setObjectName(QStringLiteral("Command1"));
  Command1->setFont(formFont(/*bold=*/true));
  // Ends at 3120 + 2295 = 5415 twips, flush with the display's right edge, and at pixel 409 of 413
  // downwards.
  Command1->setGeometry(rectFromTwips(3120, 5760, 2295, 375));

  setTabOrder(Text1, Check1);
  setTabOrder(Check1, Command1);
  // The window is still hidden here; Qt remembers the choice and gives the display the focus once
  // the window becomes active.
  Text1->setFocus();
}

void Form1::buildMenus() {
  // Comes before the menus are made: Qt keeps the first interface it creates for an object, so a
  // menu queried earlier would stay with Qt's own.
  installOptionItemAccessible();
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  file->setObjectName(QStringLiteral("File"));
  QAction* midiSetup = file->addAction(QStringLiteral("MIDI &Setup"));
  midiSetup->setObjectName(QStringLiteral("MIDISetup"));
  file->addSeparator()->setObjectName(QStringLiteral("line1"));
  QAction* exit = file->addAction(QStringLiteral("E&xit"));
  exit->setObjectName(QStringLiteral("Exit"));

  QMenu* options = menuBar()->addMenu(QStringLiteral("&Options"));
  options->setObjectName(QStringLiteral("MIDI"));
  // Checkable items invert their own check mark when chosen.
  NoNotes = makeOption("NoNotes", QStringLiteral("&Prevent Duplicate Notes?"), true, options);
  // The options have no triggered handler, unlike the File items; their check marks are the only
  // record of the setting.
  NoReset = makeOption("NoReset", QStringLiteral("&Disable GM/XG/GS Resets?"), false, options);
  NoDebug = makeOption("NoDebug", QStringLiteral("Debug?"), false, options);
  // A hidden item cannot be chosen from the menu, so showDuplicatesInCaption() stays false unless
  // code sets the check mark.
  NoDebug->setVisible(false);
  // Adding the actions also associates them with the menu, and the accessibility factory finds an
  // item's menu through that association.
  options->addActions({NoNotes, NoReset, NoDebug});

  connect(midiSetup, &QAction::triggered, this, &Form1::MIDISetup_Click);
  // Exit_Click calls close(), so the menu takes the same way out through closeEvent and
  // Form_Unload as the caption bar's button.
  connect(exit, &QAction::triggered, this, &Form1::Exit_Click);
}
