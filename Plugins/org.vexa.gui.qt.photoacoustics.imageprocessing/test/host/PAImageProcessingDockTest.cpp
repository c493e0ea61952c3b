// The view in its dock of the workbench, at the window sizes of a laptop and
// of a desktop screen: idle, while beamforming runs, after a batch and its
// message boxes, every control lies inside the dock and shows its whole
// text, measured on the widgets and with their font metrics; on an X server
// the same runs leave screenshots for a person to look at.

#include "PAImageProcessingTestSupport.h"

#include <QvexaDataManagerView.h>
#include <QvexaWorkbenchWindow.h>

#include <vexaIOUtil.h>
#include <vexaTestChildProcess.h>
#include <vexaTestDialogDriver.h>
#include <vexaTestQtApplication.h>
#include <vexaTestTemporaryFolder.h>
#include <vexaTestXServer.h>

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
  const QString ViewId = "org.vexa.views.paimageprocessing";

  // A beamforming run that lasts well past its first progress report, so
  // that the panel is measured while it runs: every frame through every
  // element of a wide probe in an optimised build, a narrower run in the
  // unoptimised (sanitizer) builds, whose kernels are far slower.
  struct LongRun
  {
    unsigned int elements, frames;
    double angle;
  };
#ifdef NDEBUG
  constexpr LongRun Long{1024, 6, 180};
#else
  constexpr LongRun Long{128, 2, 27};
#endif

  const auto Application = &vexa::test::QtApplication::WithGuiThreadCallback;
  using vexa::test::ApplicationFirst;

  void Spin(int ms) { vexa::test::QtApplication::ProcessEventsFor(std::chrono::milliseconds(ms)); }

  QString Describe(const QWidget *w)
  {
    return QString("%1 \"%2\"").arg(w->objectName(), w->property("text").toString());
  }

  /**
   * What of the view its dock does not show whole, one line per control: a
   * control (value box, combo box, button, check box, label) that reaches
   * past the dock's visible width, or whose text is wider than the room its
   * widget gives it. Empty when everything fits.
   */
  QStringList CutControls(QDockWidget *dock)
  {
    QStringList cut;
    auto *scroll = qobject_cast<QScrollArea *>(dock->widget());
    if (!scroll || !scroll->widget())
      return {"the dock holds no scroll area"};
    QWidget *viewport = scroll->viewport();
    const QRect visible(0, 0, viewport->width(), viewport->height());
    if (!dock->window()->rect().contains(QRect(dock->mapTo(dock->window(), QPoint(0, 0)), dock->size())))
      cut << "the dock reaches past the window";
    if (scroll->widget()->x() != 0)
      cut << QString("the contents are shifted by %1").arg(scroll->widget()->x());
    if (scroll->widget()->width() > viewport->width())
      cut << QString("the contents are %1 wide in a dock of %2").arg(scroll->widget()->width()).arg(viewport->width());

    for (QWidget *w : scroll->widget()->findChildren<QWidget *>())
    {
      if (!w->isVisibleTo(scroll->widget()))
        continue;
      const bool control = qobject_cast<QAbstractSpinBox *>(w) || qobject_cast<QComboBox *>(w) ||
                           qobject_cast<QAbstractButton *>(w) || qobject_cast<QLabel *>(w) ||
                           qobject_cast<QProgressBar *>(w);
      if (!control || qobject_cast<QLineEdit *>(w->parentWidget()) ||
          qobject_cast<QAbstractSpinBox *>(w->parentWidget()))
        continue;
      const QRect at(w->mapTo(viewport, QPoint(0, 0)), w->size());
      // up and down the dock scrolls; across it must show the whole control
      if (at.left() < visible.left() || at.right() > visible.right())
        cut << QString("%1 lies at x %2 to %3 of a dock %4 wide")
                 .arg(Describe(w))
                 .arg(at.left())
                 .arg(at.right())
                 .arg(visible.width());

      const QFontMetrics metrics(w->font());
      if (auto *spin = qobject_cast<QAbstractSpinBox *>(w))
      {
        // the line edit of a value box has no frame of its own and keeps 2 pixels each side
        const QLineEdit *edit = spin->findChild<QLineEdit *>();
        const int room = edit->contentsRect().width() - edit->textMargins().left() - edit->textMargins().right() - 4;
        const int needs = QFontMetrics(edit->font()).horizontalAdvance(spin->text());
        if (needs > room)
          cut << QString("%1 shows \"%2\" (%3 px) in %4 px").arg(w->objectName(), spin->text()).arg(needs).arg(room);
      }
      else if (auto *combo = qobject_cast<QComboBox *>(w))
      {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        option.frame = combo->hasFrame();
        option.currentText = combo->currentText();
        const QRect field =
          combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
        const int needs = metrics.horizontalAdvance(combo->currentText());
        if (needs > field.width())
          cut << QString("%1 shows \"%2\" (%3 px) in %4 px")
                   .arg(w->objectName(), combo->currentText())
                   .arg(needs)
                   .arg(field.width());
      }
      else if (auto *button = qobject_cast<QAbstractButton *>(w))
      {
        // what the style needs around the text: the button's margins, or a check box's indicator
        const QSize text = metrics.size(Qt::TextShowMnemonic, button->text());
        int needs = 0;
        if (qobject_cast<QCheckBox *>(w))
        {
          QStyleOptionButton option;
          option.initFrom(button);
          needs = button->style()->sizeFromContents(QStyle::CT_CheckBox, &option, text, button).width();
        }
        else
          needs = text.width() + 2 * button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
        if (needs > w->width())
          cut << QString("%1 needs %2 px, has %3").arg(Describe(w)).arg(needs).arg(w->width());
      }
      else if (auto *label = qobject_cast<QLabel *>(w))
      {
        if (label->wordWrap() ? label->heightForWidth(label->width()) > label->height()
                              : label->minimumSizeHint().width() > label->width())
          cut << QString("%1 needs %2 x %3 px, has %4 x %5")
                   .arg(Describe(w))
                   .arg(label->wordWrap() ? label->width() : label->minimumSizeHint().width())
                   .arg(label->wordWrap() ? label->heightForWidth(label->width()) : label->minimumSizeHint().height())
                   .arg(label->width())
                   .arg(label->height());
      }
    }
    return cut;
  }

  /** The workbench at a screen's size with the plug-in loaded, its view open on a raw point absorber. */
  struct DockedView
  {
    DockedView(int width, int height)
    {
      Application();
      loaded = window.LoadPlugin(org_vexa_gui_qt_photoacoustics_imageprocessing_PLUGIN);
      raw = vexa::test::MakePointAbsorber(Long.elements, 2048, Long.elements * 0.3 / 2, 15.0, Long.frames);
      source = vexa::test::MakeNode(raw, "point absorber");
      window.GetDataStorage()->AddNode(source);
      window.GetDataManager()->Synchronize();
      window.resize(width, height);
      window.show();
      view = window.OpenView(ViewId);
      Spin(100);
    }
    template <class T>
    T *Control(const char *name) const
    {
      return view ? view->GetParentWidget()->findChild<T *>(name) : nullptr;
    }
    /** Fails the test for each control the dock does not show whole in this state. */
    void ExpectAllFit(const std::string &state)
    {
      Spin(50); // the layouts settle in the event loop
      const QStringList cut = CutControls(window.GetViewDock(ViewId));
      EXPECT_TRUE(cut.isEmpty()) << state << ":\n" << cut.join("\n").toStdString();
    }
    /**
     * Saves the window, scrolled to `shown` when it is given, when the test
     * runs on an X server for a person to look at.
     */
    void Shoot(const char *state, QWidget *shown = nullptr)
    {
      if (const char *folder = std::getenv("VEXA_SELVENOR_DOCK_SHOTS"))
      {
        if (shown)
        {
          qobject_cast<QScrollArea *>(window.GetViewDock(ViewId)->widget())->ensureWidgetVisible(shown);
          Spin(50);
        }
        EXPECT_TRUE(window.SaveScreenshot(
          QString("%1/selvenor-dock-%2x%3-%4.png").arg(folder).arg(window.width()).arg(window.height()).arg(state)));
      }
    }

    ApplicationFirst application; // before any widget
    QvexaWorkbenchWindow window;
    bool loaded = false;
    QvexaAbstractView *view = nullptr;
    vexa::Image::Pointer raw;
    vexa::DataNode::Pointer source;
  };

  /** Every state of the view at one window size; each state's cut controls are test failures. */
  void CheckEveryState(int width, int height)
  {
    SCOPED_TRACE(QString("%1x%2").arg(width).arg(height).toStdString());
    DockedView d(width, height);
    ASSERT_TRUE(d.loaded) << d.window.GetReportedErrors().join("\n").toStdString();
    ASSERT_TRUE(d.view);

    // nothing selected: the four warnings are shown
    d.ExpectAllFit("idle, no image");
    d.Shoot("idle-no-image");
    d.window.GetDataManager()->SetSelectedNodes({d.source});
    d.ExpectAllFit("idle");
    d.Shoot("idle");

    // a long beamforming run: the bar and the service's progress texts show while it runs
    d.Control<QComboBox>("BFAlgorithm")->setCurrentText("sDMAS");
    d.Control<QDoubleSpinBox>("Angle")->setValue(Long.angle);
    d.Control<QSpinBox>("Samples")->setValue(4096);
    d.Control<QSpinBox>("Lines")->setValue(512);
    auto *info = d.Control<QLabel>("ProgressInfo");
    QTest::mouseClick(d.Control<QPushButton>("buttonApplyBeamforming"), Qt::LeftButton);
    ASSERT_TRUE(d.view->HasRunningWork());
    EXPECT_TRUE(vexa::test::QtApplication::ProcessEventsUntil([&] { return info->text().contains("frame"); },
                                                              std::chrono::seconds(60)));
    d.ExpectAllFit("during a run, at \"" + info->text().toStdString() + "\"");
    d.Shoot("during-run", info);
    EXPECT_TRUE(d.view->HasRunningWork()) << "the run ended before it was measured";
    ASSERT_TRUE(vexa::test::QtApplication::ProcessEventsUntil([&] { return !d.view->HasRunningWork(); },
                                                              std::chrono::seconds(120)));
    d.ExpectAllFit("after the run");

    // a batch whose high-pass limit is refused in a message box; its last text stays shown
    vexa::test::TemporaryFolder folder;
    const QString input = QString::fromStdString(folder.File("point absorber recorded on the long probe.nrrd"));
    vexa::IOUtil::Save(vexa::test::MakePointAbsorber(64, 512, 9.6, 8.0), input.toStdString());
    d.Control<QSpinBox>("Samples")->setValue(256);
    d.Control<QSpinBox>("Lines")->setValue(64);
    d.Control<QDoubleSpinBox>("BPhigh")->setValue(d.Control<QDoubleSpinBox>("BPhigh")->maximum());
    vexa::test::DialogDriver dialogs;
    dialogs.AnswerFileDialog(input);
    dialogs.AnswerFileDialog(QString::fromStdString(folder.Path().string()));
    dialogs.AnswerMessageBox(QMessageBox::Ok);
    QTest::mouseClick(d.Control<QPushButton>("BatchProcessing"), Qt::LeftButton);
    EXPECT_EQ(0, dialogs.PendingAnswers());
    EXPECT_FALSE(d.view->HasRunningWork());
    EXPECT_TRUE(info->isVisible());
    d.ExpectAllFit("after a batch, at \"" + info->text().toStdString() + "\"");
    d.Shoot("after-batch", info);
  }
}

TEST(SelvenorDock, EveryControlFitsTheDockIdleDuringARunAndAfterABatch)
{
  if (std::getenv("VEXA_SELVENOR_DOCK_SHOTS"))
    GTEST_SKIP() << "the child on the X server runs the states itself";
  CheckEveryState(1200, 800);
  CheckEveryState(1600, 1000);
}

// Run by the next test in a child of this program on an X server of its
// own: the same states, with a screenshot of each.
TEST(SelvenorDock, ChildOnAnXServer)
{
  if (!std::getenv("VEXA_SELVENOR_DOCK_SHOTS"))
    GTEST_SKIP() << "run by SelvenorDock.ScreenshotsOnAnXServer";
  CheckEveryState(1200, 800);
  CheckEveryState(1600, 1000);
}

TEST(SelvenorDock, ScreenshotsOnAnXServer)
{
  if (std::getenv("VEXA_SELVENOR_DOCK_SHOTS"))
    GTEST_SKIP();
  Application(); // for the program's own path
  vexa::test::XServer server(1600, 1000);
  std::string error;
  if (!server.StartForChildProgram(&error))
    GTEST_SKIP() << error;
  ASSERT_TRUE(QDir().mkpath(VEXA_SCREENSHOT_FOLDER));
  const QStringList states = {"idle-no-image", "idle", "during-run", "after-batch"};
  for (const char *size : {"1200x800", "1600x1000"})
    for (const QString &state : states)
      QFile::remove(QString("%1/selvenor-dock-%2-%3.png").arg(VEXA_SCREENSHOT_FOLDER, size, state));

  vexa::test::ChildProcess::Options options;
  options.environment = server.ClientEnvironment();
  options.environment.push_back(std::string("VEXA_SELVENOR_DOCK_SHOTS=") + VEXA_SCREENSHOT_FOLDER);
  const vexa::test::ProgramResult run =
    vexa::test::RunProgram(QCoreApplication::applicationFilePath().toStdString(),
                           {"--gtest_filter=SelvenorDock.ChildOnAnXServer"}, std::chrono::seconds(240), options);
  const std::string output = run.out + run.err;
  ASSERT_TRUE(run.started) << output;
  ASSERT_FALSE(run.timedOut) << output;
  EXPECT_EQ(0, run.exitCode) << output;

  // each picture is the window at its size, and the panel right of the render window shows text on its background
  for (const char *size : {"1200x800", "1600x1000"})
    for (const QString &state : states)
    {
      QImage picture;
      const QString path = QString("%1/selvenor-dock-%2-%3.png").arg(VEXA_SCREENSHOT_FOLDER, size, state);
      ASSERT_TRUE(picture.load(path)) << path.toStdString();
      EXPECT_EQ(QString(size), QString("%1x%2").arg(picture.width()).arg(picture.height()));
      const QRect render = vexa::test::ScreenshotRegion(picture, "RenderWindowRegion");
      ASSERT_FALSE(render.isNull()) << path.toStdString();
      const QRect panel(QPoint(render.x() + render.width() + 10, render.y()),
                        QPoint(picture.width() - 25, render.y() + render.height()));
      ASSERT_TRUE(panel.isValid() && panel.width() > 200) << path.toStdString();
      int dark = 0, light = 0;
      for (int y = panel.top(); y <= panel.bottom(); ++y)
        for (int x = panel.left(); x <= panel.right(); ++x)
        {
          const int grey = qGray(picture.pixel(x, y));
          dark += grey < 100;
          light += grey > 200;
        }
      const int area = panel.width() * panel.height();
      EXPECT_GT(dark, area / 200) << path.toStdString();
      EXPECT_GT(light, area / 2) << path.toStdString();
    }
}

namespace
{
  const char *const FocusChild = "VEXA_SELVENOR_FOCUS_CHILD";
}

// A run locks the controls, the button clicked among them. Clicked as a
// person clicks it on an X server, the panel stays scrolled where it was
// while the run locks and unlocks it, and the button has the focus again at
// the end, unless the user has put the focus elsewhere meanwhile.
TEST(SelvenorDock, ChildARunMovesNeitherThePanelNorTheFocus)
{
  if (!std::getenv(FocusChild))
    GTEST_SKIP() << "run by SelvenorDock.ARunMovesNeitherThePanelNorTheFocus";
  DockedView d(1200, 800);
  ASSERT_TRUE(d.loaded) << d.window.GetReportedErrors().join("\n").toStdString();
  ASSERT_TRUE(d.view);
  d.window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&d.window));
  d.window.GetDataManager()->SetSelectedNodes({d.source});
  auto *scroll = qobject_cast<QScrollArea *>(d.window.GetViewDock(ViewId)->widget());
  ASSERT_NE(nullptr, scroll);
  QScrollBar *bar = scroll->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0) << "the panel does not scroll at this size";

  struct Case
  {
    const char *button;
    bool focusElsewhere; // the user puts the focus on another control while the run goes
  };
  for (const Case &c :
       {Case{"buttonApplyBandpass", false}, Case{"buttonApplyBModeFilter", false}, Case{"buttonApplyBandpass", true}})
  {
    SCOPED_TRACE(std::string(c.button) + (c.focusElsewhere ? ", focus put elsewhere" : ""));
    auto *button = d.Control<QPushButton>(c.button);
    ASSERT_NE(nullptr, button);
    // scrolled down just far enough to show the button, as a user scrolls to it
    bar->setValue(0);
    scroll->ensureWidgetVisible(button, 0, 0);
    Spin(50);
    const int scrolled = bar->value();
    const QPoint centre = button->mapToGlobal(button->rect().center());
    std::vector<int> seen;
    QObject watcher;
    QObject::connect(bar, &QScrollBar::valueChanged, &watcher, [&](int value) { seen.push_back(value); });
    ASSERT_TRUE(
      vexa::test::Xdotool({"mousemove", std::to_string(centre.x()), std::to_string(centre.y()), "click", "1"}));
    ASSERT_TRUE(vexa::test::QtApplication::ProcessEventsUntil([&] { return !button->isEnabled(); }))
      << "the click did not start a run";
    // locked, the focus is on no other control
    const QWidget *locked = QApplication::focusWidget();
    EXPECT_TRUE(!locked || locked->focusPolicy() == Qt::NoFocus) << locked->objectName().toStdString();
    QWidget *other = d.Control<QCheckBox>("IsBFImage");
    if (c.focusElsewhere)
    {
      other->setFocus(Qt::MouseFocusReason); // a control that runs leave enabled
      EXPECT_TRUE(other->hasFocus());
    }
    ASSERT_TRUE(
      vexa::test::QtApplication::ProcessEventsUntil([&] { return button->isEnabled(); }, std::chrono::seconds(60)));
    Spin(100);
    EXPECT_EQ(scrolled, bar->value());
    EXPECT_TRUE(seen.empty()) << "the panel moved to " << seen.front();
    QWidget *focus = QApplication::focusWidget();
    EXPECT_EQ(c.focusElsewhere ? other : static_cast<QWidget *>(button), focus)
      << (focus ? focus->objectName().toStdString() : "no focus");
  }
}

TEST(SelvenorDock, ARunMovesNeitherThePanelNorTheFocus)
{
  if (std::getenv(FocusChild))
    GTEST_SKIP();
  if (QStandardPaths::findExecutable("xdotool").isEmpty())
    GTEST_SKIP() << "xdotool, which clicks on the X server, is not installed";
  Application(); // for the program's own path
  vexa::test::XServer server(1600, 1000);
  std::string error;
  if (!server.StartForChildProgram(&error))
    GTEST_SKIP() << error;
  vexa::test::ChildProcess::Options options;
  options.environment = server.ClientEnvironment();
  options.environment.push_back(std::string(FocusChild) + "=1");
  const vexa::test::ProgramResult run = vexa::test::RunProgram(
    QCoreApplication::applicationFilePath().toStdString(),
    {"--gtest_filter=SelvenorDock.ChildARunMovesNeitherThePanelNorTheFocus"}, std::chrono::seconds(180), options);
  const std::string output = run.out + run.err;
  ASSERT_TRUE(vexa::test::RanToSuccess(run)) << output;
  EXPECT_EQ(0, run.exitCode) << output;
  // a child that skipped would pass without a check
  EXPECT_NE(std::string::npos, run.out.find("[  PASSED  ] 1 test")) << output;
}

TEST(SelvenorDock, AnApplyButtonTheSelectionDisablesGetsTheFocusBackWithTheNextImage)
{
  DockedView d(1200, 800);
  ASSERT_TRUE(d.loaded) << d.window.GetReportedErrors().join("\n").toStdString();
  ASSERT_TRUE(d.view);
  d.window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&d.window));
  d.window.GetDataManager()->SetSelectedNodes({d.source});
  auto *scroll = qobject_cast<QScrollArea *>(d.window.GetViewDock(ViewId)->widget());
  ASSERT_NE(nullptr, scroll);
  QScrollBar *bar = scroll->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0) << "the panel does not scroll at this size";
  auto *button = d.Control<QPushButton>("buttonApplyBandpass");
  ASSERT_NE(nullptr, button);
  ASSERT_TRUE(vexa::test::QtApplication::ProcessEventsUntil([&] { return button->isEnabled(); }));
  QWidget *other = d.Control<QCheckBox>("IsBFImage");
  const auto focusName = [] {
    const QWidget *focus = QApplication::focusWidget();
    return focus ? focus->objectName().toStdString() : std::string("no focus");
  };

  // twice in a row, and then with the focus put elsewhere while no image is selected
  for (const bool focusElsewhere : {false, false, true})
  {
    SCOPED_TRACE(focusElsewhere ? "focus put elsewhere" : "focus left alone");
    bar->setValue(0);
    scroll->ensureWidgetVisible(button, 0, 0);
    Spin(50);
    const int scrolled = bar->value();
    button->setFocus(Qt::MouseFocusReason);
    ASSERT_EQ(button, QApplication::focusWidget()) << focusName();

    d.window.GetDataManager()->SetSelectedNodes({});
    ASSERT_TRUE(vexa::test::QtApplication::ProcessEventsUntil([&] { return !button->isEnabled(); }));
    Spin(50);
    EXPECT_EQ(scrolled, bar->value());
    const QWidget *waiting = QApplication::focusWidget();
    EXPECT_TRUE(!waiting || waiting->focusPolicy() == Qt::NoFocus) << focusName();
    if (focusElsewhere)
      other->setFocus(Qt::MouseFocusReason);

    d.window.GetDataManager()->SetSelectedNodes({d.source});
    ASSERT_TRUE(vexa::test::QtApplication::ProcessEventsUntil([&] { return button->isEnabled(); }));
    Spin(50);
    EXPECT_EQ(focusElsewhere ? other : static_cast<QWidget *>(button), QApplication::focusWidget()) << focusName();
    EXPECT_EQ(scrolled, bar->value());
  }
}
