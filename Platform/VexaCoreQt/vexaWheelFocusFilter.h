#ifndef vexaWheelFocusFilter_h
#define vexaWheelFocusFilter_h

#include "VexaCoreQtExports.h"

class QCoreApplication;

namespace vexa
{
  /**
   * Makes the mouse wheel scroll a form instead of changing the value boxes
   * that pass under the pointer, for every form of the application: a spin
   * box (any QAbstractSpinBox: integer, floating-point, date and time), a
   * combo box (editable or not) or a slider (not a scroll bar), subclasses
   * included, takes the wheel only
   * while it has the keyboard focus (clicked or tabbed into). Over any other
   * such box the wheel event is ignored by the box, and Qt offers it to the
   * box's parents as it does every ignored wheel event, so the scroll area
   * around the form scrolls (and nothing happens where there is none).
   *
   * Qt gives these boxes Qt::WheelFocus, so that a turn of the wheel would
   * focus an unfocused box before it reaches it: each such box is given
   * Qt::StrongFocus instead (tab and click still focus it) when it is first
   * polished, which Qt does to every widget before it is first shown, and
   * the boxes that exist already are given it at installation. A box whose
   * policy is not Qt::WheelFocus keeps it.
   *
   * Installs one application-wide event filter on `application` (a
   * QApplication; nothing happens for a null one or on a second call); the
   * filter goes with the application. It looks at polish and wheel events
   * only. GUI thread only, after the application object exists.
   */
  VEXACOREQT_EXPORT void InstallWheelFocusFilter(QCoreApplication *application);
}

#endif
