// Building the controls of kamo-datos' own documents (the summary, the report
// cards): positions in millimetres from the band's corner, as the report
// engine takes them.
#pragma once

#include <functional>
#include <utility>

#include "framework/report.h"

namespace kamo::datos::controls {

using fw::report::Align;
using fw::report::Control;
using fw::report::Kind;

// A document on A4 paper, portrait, in the sheet's font.
inline fw::report::Layout a4Portrait(QString name) {
  fw::report::Layout l;
  l.documentName = std::move(name);
  l.orientation = QPageLayout::Portrait;
  l.pageWidth = 210, l.pageHeight = 297;
  l.font = "Calibri";
  l.points = 9;
  return l;
}

inline Control text(double x, double y, QString caption, double points = 0, bool bold = false) {
  Control c;
  c.kind = Kind::Text;
  c.x = x, c.y = y;
  c.text = std::move(caption);
  c.points = points;
  c.bold = bold;
  return c;
}

// A value drawn in the box x..x+w (clipped to it when `h` is given), aligned.
inline Control value(double x, double y, double w, std::function<QString()> v, Align align = Align::Left,
                     double points = 0, bool bold = false, double h = -1) {
  Control c;
  c.kind = Kind::Value;
  c.x = x, c.y = y, c.w = w, c.h = h;
  c.value = std::move(v);
  c.align = align;
  c.points = points;
  c.bold = bold;
  return c;
}

// A caption aligned in the box x..x+w.
inline Control caption(double x, double y, double w, QString caption, Align align, double points = 0,
                       bool bold = true) {
  Control c = text(x, y, std::move(caption), points, bold);
  c.w = w;
  c.align = align;
  return c;
}

inline Control box(double x, double y, double w, double h, QColor border, QColor fill = QColor()) {
  Control c;
  c.kind = Kind::Box;
  c.x = x, c.y = y, c.w = w, c.h = h;
  c.color = border;
  c.fill = fill;
  return c;
}

inline Control line(double x, double y, double w, double h, QColor color) {
  Control c = box(x, y, w, h, color);
  c.kind = Kind::Line;
  return c;
}

// A bar filled in `color`, `share()` of the box drawn (upward or rightward).
inline Control bar(double x, double y, double w, double h, QColor color, std::function<double()> share,
                   bool upward) {
  Control c = box(x, y, w, h, color, color);
  c.share = std::move(share);
  c.upward = upward;
  return c;
}

}  // namespace kamo::datos::controls
