// The program's message sink on Qt Widgets: each message of the error
// manager (error_class.h) in a modal message box with one button, the word its text names, an
// information box for a notice and a critical one for anything else. The
// call returns when the user closes the box.
#pragma once

#include "framework/error_class.h"

namespace fw {

// The program's message sink: a message box with the message's button.
class MessageBoxSink : public MessageSink {
 public:
  void show(const Message& m) override;
};

}  // namespace fw
