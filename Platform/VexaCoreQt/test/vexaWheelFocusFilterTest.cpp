// The wheel over a form in a scroll area, turned as the window system
// delivers it (spontaneous, to the widget under the pointer, focusing and
// propagating as Qt does): an unfocused value box keeps its value and the
// form scrolls; a focused one steps.

#include <vexaWheelFocusFilter.h>

#include <vexaTestQtApplication.h>

#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace
{
  // A combo box of the application's own, as the device panels have (a step-through list).
  class DerivedComboBox : public QComboBox
  {
  public:
    using QComboBox::QComboBox;
  };

  QComboBox *Combo(QComboBox *combo, bool editable)
  {
    combo->addItems({"first", "second", "third", "fourth"});
    combo->setCurrentIndex(1);
    combo->setEditable(editable);
    return combo;
  }

  // A form much taller than its scroll area, with a line edit to hold the focus elsewhere.
  struct Form
  {
    QWidget window;
    QScrollArea *scroll;
    QWidget *contents;
    QVBoxLayout *layout;
    QLineEdit *elsewhere;

    Form()
    {
      window.resize(320, 240);
      auto *outer = new QVBoxLayout(&window);
      elsewhere = new QLineEdit(&window);
      outer->addWidget(elsewhere);
      scroll = new QScrollArea(&window);
      scroll->setWidgetResizable(true);
      outer->addWidget(scroll);
      contents = new QWidget;
      layout = new QVBoxLayout(contents);
      scroll->setWidget(contents);
    }

    void Add(QWidget *box)
    {
      layout->addWidget(box);
      auto *gap = new QWidget;
      gap->setFixedHeight(300); // room to scroll below every box
      layout->addWidget(gap);
    }
  };
}

TEST(WheelFocusFilter, AnUnfocusedBoxLetsTheFormScrollAFocusedOneSteps)
{
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int argc = 1;
  char name[] = "test";
  char *argv[] = {name, nullptr};
  QApplication application(argc, argv);
  vexa::InstallWheelFocusFilter(&application);
  vexa::InstallWheelFocusFilter(&application); // a second call changes nothing

  struct Case
  {
    const char *what;
    QWidget *box;
    std::function<std::string()> value; // as shown
  };
  Form form;
  auto *spin = new QSpinBox;
  spin->setRange(0, 100);
  spin->setValue(50);
  auto *fraction = new QDoubleSpinBox;
  fraction->setDecimals(3);
  fraction->setValue(1.0);
  auto *date = new QDateTimeEdit(QDateTime(QDate(2020, 6, 15), QTime(12, 0)));
  auto *combo = Combo(new QComboBox, false);
  auto *editable = Combo(new QComboBox, true);
  auto *derived = Combo(new DerivedComboBox, false);
  auto *slider = new QSlider(Qt::Horizontal);
  slider->setRange(0, 100);
  slider->setValue(50);
  std::vector<Case> cases = {
    {"spin box", spin, [spin] { return spin->text().toStdString(); }},
    {"floating-point spin box", fraction, [fraction] { return fraction->text().toStdString(); }},
    {"date and time", date, [date] { return date->text().toStdString(); }},
    {"combo box", combo, [combo] { return combo->currentText().toStdString(); }},
    {"editable combo box", editable, [editable] { return editable->currentText().toStdString(); }},
    {"combo box of the application's own class", derived, [derived] { return derived->currentText().toStdString(); }},
    {"slider", slider, [slider] { return std::to_string(slider->value()); }},
  };
  for (const Case &c : cases)
    form.Add(c.box);
  form.window.show();
  form.window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form.window));

  // a box made after the form was shown
  auto *later = new QSpinBox;
  later->setValue(7);
  form.Add(later);
  later->show();
  cases.push_back({"spin box made after the form was shown", later, [later] { return later->text().toStdString(); }});
  QApplication::processEvents();

  QScrollBar *bar = form.scroll->verticalScrollBar();
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Qt::StrongFocus, c.box->focusPolicy());

    form.elsewhere->setFocus(Qt::TabFocusReason);
    form.scroll->ensureWidgetVisible(c.box);
    QApplication::processEvents();
    const QPoint over = c.box->mapTo(&form.window, c.box->rect().center());
    const std::string before = c.value();
    const int scrolled = bar->value();
    ASSERT_LT(scrolled, bar->maximum());
    vexa::test::TurnWheel(&form.window, over, -1);
    QApplication::processEvents();
    EXPECT_EQ(before, c.value()) << "the wheel changed an unfocused box";
    EXPECT_GT(bar->value(), scrolled) << "the form did not scroll";
    EXPECT_TRUE(form.elsewhere->hasFocus()) << "the wheel moved the focus";

    // tabbed into: the wheel is the box's
    form.scroll->ensureWidgetVisible(c.box);
    QApplication::processEvents();
    c.box->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(c.box->hasFocus());
    const QPoint onFocused = c.box->mapTo(&form.window, c.box->rect().center());
    const int kept = bar->value();
    vexa::test::TurnWheel(&form.window, onFocused, 1);
    QApplication::processEvents();
    EXPECT_NE(before, c.value()) << "the wheel did not step the focused box";
    EXPECT_EQ(kept, bar->value()) << "the form scrolled under a focused box";
  }

  // a box that chose less focus keeps its choice
  auto *clickOnly = new QSpinBox;
  clickOnly->setFocusPolicy(Qt::ClickFocus);
  form.Add(clickOnly);
  clickOnly->show();
  QApplication::processEvents();
  EXPECT_EQ(Qt::ClickFocus, clickOnly->focusPolicy());
}
