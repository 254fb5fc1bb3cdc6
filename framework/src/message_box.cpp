#include "framework/message_box.h"

#include <QMessageBox>

#include "framework/focus_mark.h"

namespace fw {

void MessageBoxSink::show(const Message& m) {
  QMessageBox box(m.severity == kLevelNotify ? QMessageBox::Information : QMessageBox::Critical,
                  QString::fromStdString(m.title), QString::fromStdString(m.text), QMessageBox::Ok);
  box.setObjectName("mensaje");
  FocusReturn keys;
  box.exec();
}

}  // namespace fw
