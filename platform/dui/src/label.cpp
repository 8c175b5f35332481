/*
 * Paints a label's background first, then its text on top.
 */
#include "dui/label.h"

#include "canvas.h"

namespace DuiLib {

void CLabelUI::Paint(Canvas& canvas) {
  PaintBackground(canvas);
  PaintText(canvas, CurrentTextColor());
}

}  // namespace DuiLib
