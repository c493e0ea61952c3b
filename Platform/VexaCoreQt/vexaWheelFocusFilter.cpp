#include "vexaWheelFocusFilter.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QScrollBar>
#include <QWidget>

namespace
{
  const char *const FilterName = "vexa::WheelFocusFilter";

  // The boxes whose value a turn of the wheel steps (a slider's too; a scroll
  // bar's value is where the panel stands, not a setting, so it keeps the wheel).
  QWidget *ValueBox(QObject *object)
  {
    if (auto *spinBox = qobject_cast<QAbstractSpinBox *>(object))
      return spinBox;
    if (auto *slider = qobject_cast<QAbstractSlider *>(object))
      return qobject_cast<QScrollBar *>(object) ? nullptr : slider;
    return qobject_cast<QComboBox *>(object);
  }

  void TakeNoWheelFocus(QWidget *box)
  {
    if (box->focusPolicy() == Qt::WheelFocus)
      box->setFocusPolicy(Qt::StrongFocus);
  }

  class WheelFocusFilter : public QObject
  {
  public:
    explicit WheelFocusFilter(QObject *parent) : QObject(parent) { setObjectName(FilterName); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
      // Every event of the application passes here. Only widgets get polish
      // and wheel events; the receiver is asked first, so that the events
      // that worker threads post to other objects (the event bridge's calls)
      // are never read on their way.
      if (!watched->isWidgetType())
        return false;
      switch (event->type())
      {
        case QEvent::Polish:
          if (QWidget *box = ValueBox(watched))
            TakeNoWheelFocus(box);
          return false;
        case QEvent::Wheel:
        {
          // The wheel reaches a box directly or, ignored by the line edit
          // inside it, on its way up; an unfocused box lets it go on up to
          // the scroll area.
          QWidget *box = ValueBox(watched);
          if (!box || box->hasFocus())
            return false;
          event->ignore();
          return true;
        }
        default:
          return false;
      }
    }
  };
}

namespace vexa
{
  void InstallWheelFocusFilter(QCoreApplication *application)
  {
    if (!qobject_cast<QApplication *>(application) ||
        application->findChild<QObject *>(FilterName, Qt::FindDirectChildrenOnly))
      return;
    application->installEventFilter(new WheelFocusFilter(application));
    for (QWidget *widget : QApplication::allWidgets())
      if (QWidget *box = ValueBox(widget))
        TakeNoWheelFocus(box);
  }
}
