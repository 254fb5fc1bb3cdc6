#include "framework/picture.h"

#include <QLineEdit>
#include <QValidator>

#include "picture_input.h"

namespace fw {
namespace {

// Integers of up to `width` characters with an optional leading minus, and
// never beyond the 32-bit range of the variable: other keys are not taken.
class IntegerValidator : public QValidator {
 public:
  IntegerValidator(int width, QObject* parent) : QValidator(parent), width_(width) {}
  State validate(QString& input, int&) const override {
    if (input.size() > width_) return Invalid;
    int i = 0;
    if (i < input.size() && input[i] == '-') ++i;
    if (i == input.size()) return Intermediate;
    for (int k = i; k < input.size(); ++k)
      if (!input[k].isDigit() || input[k].unicode() > '9') return Invalid;
    bool ok = false;
    const qlonglong v = input.toLongLong(&ok);
    if (!ok || v < INT32_MIN || v > INT32_MAX) return Invalid;
    return Acceptable;
  }

 private:
  int width_;
};

}  // namespace

QString formatInteger(std::int64_t v) { return QString::number(v); }

QString formatDate(const store::Date& d) {
  if (d.empty()) return QString();
  return QString::asprintf("%02d/%02d/%04d", d.day(), d.month(), d.year());
}

void SetUpEntry(QLineEdit& entry, const Picture& p) {
  switch (p.kind) {
    case Picture::Integer:
      entry.setValidator(new IntegerValidator(p.width, &entry));
      entry.setMaxLength(p.width);
      entry.setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      break;
    case Picture::Date:
      entry.setInputMask("99/99/9999");  // day/month/four-digit year; typing overwrites
      break;
    case Picture::Text:
      entry.setMaxLength(p.width);
      break;
  }
}

}  // namespace fw
