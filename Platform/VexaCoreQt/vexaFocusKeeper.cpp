#include "vexaFocusKeeper.h"

#include <QAbstractScrollArea>

namespace vexa
{
  QWidget *FocusKeeper::PanelOf(const QWidget *control)
  {
    if (!control)
      return nullptr;
    QWidget *below = const_cast<QWidget *>(control);
    for (QWidget *ancestor = control->parentWidget(); ancestor; ancestor = ancestor->parentWidget())
    {
      // the contents of a scroll area: going further up would leave what scrolls
      auto *scroll = qobject_cast<QAbstractScrollArea *>(ancestor->parentWidget());
      if (scroll && scroll->viewport() == ancestor)
        return below == control ? nullptr : below;
      if (ancestor->focusPolicy() == Qt::ClickFocus)
        return ancestor;
      if (ancestor->isWindow())
        return ancestor;
      below = ancestor;
    }
    return nullptr; // a window of its own
  }

  void FocusKeeper::Park(const QList<QWidget *> &controls)
  {
    for (QWidget *control : controls)
    {
      if (!control || !control->isEnabled())
        continue;
      QWidget *focus = control->window()->focusWidget();
      if (!focus || (focus != control && !control->isAncestorOf(focus)))
        continue;
      QWidget *panel = PanelOf(control);
      if (!panel)
        return; // the control is what scrolls: nothing around it to wait on
      // the widget itself, which may lie inside a container given as the control
      m_Parked = focus;
      m_Panel = panel;
      // setFocus, unlike the focus chain, makes no scroll area scroll
      panel->setFocus(Qt::OtherFocusReason);
      return;
    }
  }

  void FocusKeeper::Return()
  {
    if (!m_Parked)
      return;
    if (!m_Panel || m_Panel->window()->focusWidget() != m_Panel)
    {
      // the user moved the focus meanwhile: it stays where they put it
      m_Parked.clear();
      m_Panel.clear();
      return;
    }
    if (!m_Parked->isEnabled())
      return; // still locked by another call; it waits on
    QWidget *control = m_Parked;
    m_Parked.clear();
    m_Panel.clear();
    control->setFocus(Qt::OtherFocusReason);
  }

  void FocusKeeper::SetEnabledKeepingPlace(const QList<QWidget *> &controls, bool enabled)
  {
    if (!enabled)
      Park(controls);
    for (QWidget *control : controls)
      if (control)
        control->setEnabled(enabled);
    if (enabled)
      Return();
  }
}
