#ifndef vexaFocusKeeper_h
#define vexaFocusKeeper_h

#include "VexaCoreQtExports.h"

#include <QList>
#include <QPointer>
#include <QWidget>

namespace vexa
{
  /**
   * Enables and disables a panel's controls without moving the panel under
   * the user's pointer. Qt hands the focus of a control it disables to the
   * next control in the focus chain, and a scroll area around the panel
   * scrolls to show that one, wherever it lies. So before a control that
   * holds the focus (or holds a child that does) is disabled, the focus
   * waits on the panel around it instead, which setFocus gives it without
   * scrolling anything; the widget that had the focus is remembered, and a
   * later call that enables controls gives the focus back to it, if it is
   * enabled by then and the focus still waits where it was left (a user who
   * moved the focus meanwhile keeps it where they put it).
   *
   * The panel is the nearest ancestor of the control that takes the focus by
   * click only (Qt::ClickFocus: a container, which acts on no key, unlike
   * an ancestor that also takes it by Tab, such as a checkable group box);
   * failing that, the contents of the nearest scroll area around the control;
   * failing that, its window. A control that is itself a window or the
   * contents of a scroll area has no panel, and Qt moves its focus as usual.
   *
   * One keeper per panel, for every call that enables or disables its
   * controls, so that a control parked by one call is given the focus back
   * by another. GUI thread only; controls and panels may be deleted at any
   * time (they are held by guarded pointers and then forgotten).
   */
  class VEXACOREQT_EXPORT FocusKeeper
  {
  public:
    /** Sets `controls` (null entries are skipped) enabled or disabled, as the class describes. */
    void SetEnabledKeepingPlace(const QList<QWidget *> &controls, bool enabled);

    /** The widget (a control or a child of one) whose focus waits on its panel, or null. */
    QWidget *ParkedControl() const { return m_Parked; }

    /** Where the focus of `control` waits while it is disabled (see the class); null when it has no panel. */
    static QWidget *PanelOf(const QWidget *control);

  private:
    void Park(const QList<QWidget *> &controls);
    void Return();

    QPointer<QWidget> m_Parked;
    QPointer<QWidget> m_Panel;
  };
}

#endif
