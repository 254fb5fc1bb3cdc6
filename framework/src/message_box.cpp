#include "framework/message_box.h"

#include <QMessageBox>
#include <QPushButton>

#include "framework/focus_mark.h"

namespace fw {

void MessageBoxSink::show(const Message& m) {
  QMessageBox box(m.severity == kLevelNotify ? QMessageBox::Information : QMessageBox::Critical,
                  QString::fromStdString(m.title), QString::fromStdString(m.text), QMessageBox::NoButton);
  // The button the text names, whatever the language of Qt's own buttons.
  QPushButton* button = box.addButton(QString::fromStdString(m.button), QMessageBox::AcceptRole);
  box.setDefaultButton(button);
  box.setEscapeButton(button);
  box.setObjectName("mensaje");
  FocusReturn keys;
  box.exec();
}

}  // namespace fw
