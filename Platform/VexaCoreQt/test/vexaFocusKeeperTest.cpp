// Controls disabled and enabled in a form taller than its scroll area, on
// the offscreen platform (Qt moves the focus and scrolls there as on a
// screen): the form does not move, the focus waits on the panel and comes
// back to its control, unless the user put it elsewhere meanwhile.

#include <vexaFocusKeeper.h>

#include <vexaTestQtApplication.h>

#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <string>

namespace
{
  using vexa::FocusKeeper;

  std::string NameOf(const QWidget *w) { return w ? w->objectName().toStdString() : "no focus"; }

  // Two buttons and a value box near the top of a form, a line edit far below
  // them (the next control in the focus chain), in a scroll area.
  struct Form
  {
    QWidget window;
    QScrollArea *scroll;
    QWidget *contents;
    QPushButton *first;
    QPushButton *second;
    QSpinBox *spin;
    QLineEdit *below;

    Form()
    {
      window.resize(300, 200);
      auto *outer = new QVBoxLayout(&window);
      scroll = new QScrollArea(&window);
      scroll->setWidgetResizable(true);
      outer->addWidget(scroll);
      contents = new QWidget;
      contents->setObjectName("contents");
      auto *layout = new QVBoxLayout(contents);
      auto *gap = new QWidget;
      gap->setFixedHeight(400);
      layout->addWidget(gap);
      first = Named(new QPushButton("First"), "first");
      second = Named(new QPushButton("Second"), "second");
      spin = Named(new QSpinBox, "spin");
      layout->addWidget(first);
      layout->addWidget(second);
      layout->addWidget(spin);
      auto *far = new QWidget;
      far->setFixedHeight(800);
      layout->addWidget(far);
      below = Named(new QLineEdit, "below");
      layout->addWidget(below);
      scroll->setWidget(contents);
      window.show();
      window.activateWindow();
    }
    template <class W>
    static W *Named(W *w, const char *name)
    {
      w->setObjectName(name);
      return w;
    }
    /** Scrolls just far enough to show `w`, as a user scrolls to it; the scroll bar's value. */
    int ShowOnly(QWidget *w)
    {
      scroll->verticalScrollBar()->setValue(0);
      scroll->ensureWidgetVisible(w, 0, 0);
      QApplication::processEvents();
      return scroll->verticalScrollBar()->value();
    }
  };
}

TEST(FocusKeeper, DisablingAFocusedControlMovesNeitherTheFormNorTheFocusToAnotherControl)
{
  vexa::test::QtApplication::Instance();
  Form form;
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form.window));
  QScrollBar *bar = form.scroll->verticalScrollBar();

  // the fault itself: Qt's own hand-over scrolls the form to the line edit below
  int at = form.ShowOnly(form.spin);
  form.spin->setFocus(Qt::MouseFocusReason);
  form.spin->setEnabled(false);
  QApplication::processEvents();
  ASSERT_EQ(form.below, QApplication::focusWidget()) << NameOf(QApplication::focusWidget());
  ASSERT_NE(at, bar->value()) << "the form does not show the fault";
  form.spin->setEnabled(true);

  struct Case
  {
    const char *what;
    QWidget *control;    // disabled and enabled again
    QWidget *focused;    // where the user has the focus: the control or a child of it
    bool focusElsewhere; // the user puts the focus on another control while it is disabled
  };
  for (const Case &c :
       {Case{"a focused button", form.first, form.first, false},
        Case{"a value box whose line edit has the focus", form.spin, form.spin->findChild<QLineEdit *>(), false},
        Case{"the focus put elsewhere meanwhile", form.first, form.first, true}})
  {
    SCOPED_TRACE(c.what);
    FocusKeeper keeper;
    at = form.ShowOnly(c.control);
    c.focused->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(c.control == QApplication::focusWidget() || c.control->isAncestorOf(QApplication::focusWidget()));

    keeper.SetEnabledKeepingPlace({form.second, c.control}, false);
    QApplication::processEvents();
    EXPECT_FALSE(c.control->isEnabled());
    EXPECT_EQ(at, bar->value());
    EXPECT_EQ(form.contents, QApplication::focusWidget()) << NameOf(QApplication::focusWidget());
    EXPECT_EQ(c.control, keeper.ParkedControl());

    if (c.focusElsewhere)
      form.second->setEnabled(true), form.second->setFocus(Qt::MouseFocusReason);
    keeper.SetEnabledKeepingPlace({form.second, c.control}, true);
    QApplication::processEvents();
    EXPECT_TRUE(c.control->isEnabled());
    EXPECT_EQ(c.focusElsewhere ? form.second : c.control, QApplication::focusWidget())
      << NameOf(QApplication::focusWidget());
    EXPECT_EQ(nullptr, keeper.ParkedControl());
    EXPECT_EQ(at, bar->value());
  }
}

TEST(FocusKeeper, AControlParkedByOneCallGetsTheFocusBackFromAnother)
{
  vexa::test::QtApplication::Instance();
  Form form;
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form.window));
  FocusKeeper keeper;
  form.ShowOnly(form.first);
  form.first->setFocus(Qt::MouseFocusReason);

  // a run locks both buttons, a lost selection disables the first again while they are locked
  keeper.SetEnabledKeepingPlace({form.first, form.second}, false);
  keeper.SetEnabledKeepingPlace({form.first}, false);
  EXPECT_EQ(form.first, keeper.ParkedControl());
  // the run ends: the second button comes back, the first waits for the selection
  keeper.SetEnabledKeepingPlace({form.second}, true);
  EXPECT_EQ(form.contents, QApplication::focusWidget()) << NameOf(QApplication::focusWidget());
  EXPECT_EQ(form.first, keeper.ParkedControl());
  keeper.SetEnabledKeepingPlace({form.first}, true);
  EXPECT_EQ(form.first, QApplication::focusWidget()) << NameOf(QApplication::focusWidget());

  // a control deleted while parked is forgotten
  form.second->setFocus(Qt::MouseFocusReason);
  keeper.SetEnabledKeepingPlace({form.second}, false);
  delete form.second;
  keeper.SetEnabledKeepingPlace({form.first}, true);
  EXPECT_EQ(nullptr, keeper.ParkedControl());
  EXPECT_EQ(form.contents, QApplication::focusWidget()) << NameOf(QApplication::focusWidget());
}

TEST(FocusKeeper, TheFocusWaitsOnAContainerThatActsOnNoKey)
{
  vexa::test::QtApplication::Instance();
  QWidget window;
  auto *outer = new QVBoxLayout(&window);
  auto *clickPanel = new QWidget;
  clickPanel->setFocusPolicy(Qt::ClickFocus);
  auto *checkable = new QGroupBox("Steps");
  checkable->setCheckable(true);
  auto *inCheckable = new QPushButton("In a checkable box");
  (new QVBoxLayout(checkable))->addWidget(inCheckable);
  auto *inPanel = new QPushButton("In a panel");
  auto *panelLayout = new QVBoxLayout(clickPanel);
  panelLayout->addWidget(inPanel);
  panelLayout->addWidget(checkable);
  outer->addWidget(clickPanel);
  auto *plain = new QPushButton("In the window");
  outer->addWidget(plain);

  EXPECT_EQ(clickPanel, FocusKeeper::PanelOf(inPanel));
  EXPECT_EQ(clickPanel, FocusKeeper::PanelOf(inCheckable)) << "a checkable group box takes keys";
  EXPECT_EQ(&window, FocusKeeper::PanelOf(plain));
  EXPECT_EQ(nullptr, FocusKeeper::PanelOf(&window));
  EXPECT_EQ(nullptr, FocusKeeper::PanelOf(nullptr));

  // the contents of a scroll area: the panel is the contents, never the viewport or the area
  QScrollArea scroll;
  auto *contents = new QWidget;
  auto *box = new QGroupBox("Group");
  auto *inBox = new QPushButton("In a group");
  (new QVBoxLayout(box))->addWidget(inBox);
  (new QVBoxLayout(contents))->addWidget(box);
  scroll.setWidget(contents);
  EXPECT_EQ(contents, FocusKeeper::PanelOf(inBox));
  EXPECT_EQ(nullptr, FocusKeeper::PanelOf(contents));
}
