#include "framework/message_box.h"

#include <QMessageBox>

namespace fw {

void MessageBoxSink::show(const Message& m) {
  QMessageBox box(m.severity == kLevelNotify ? QMessageBox::Information : QMessageBox::Critical,
                  QString::fromStdString(m.title), QString::fromStdString(m.text), QMessageBox::Ok);
  box.exec();
}

}  // namespace fw
