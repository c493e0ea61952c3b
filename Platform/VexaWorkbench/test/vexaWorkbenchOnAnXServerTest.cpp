// Keys and the mouse wheel where a person meets them: on an X server, whose
// platform binds more keys to "delete" than Qt's offscreen platform and
// delivers a real wheel through the window system. Each test runs this
// program again as a child on an X server of its own; the child's case does
// the checking.

#include "vexaWorkbenchTestSupport.h"

#include <QvexaDataManagerView.h>
#include <QvexaWorkbenchWindow.h>
#include <vexaWorkbenchApplication.h>

#include <vexaTestChildProcess.h>
#include <vexaTestQtApplication.h>
#include <vexaTestTemporaryFolder.h>
#include <vexaTestXServer.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QKeySequence>
#include <QLayout>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace
{
  const char *const ChildVariable = "VEXA_WORKBENCH_X_CHILD";
  const QString TestViewId = "org.vexa.views.workbenchtest";

  bool InChild() { return std::getenv(ChildVariable) != nullptr; }

  // Runs the child case `name` of this program on an X server of its own.
  void RunChildOnAnXServer(const std::string &name)
  {
    vexa::test::QtApplication::Instance(); // for the program's own path
    vexa::test::XServer server;
    std::string error;
    if (!server.StartForChildProgram(&error))
      GTEST_SKIP() << error;
    vexa::test::ChildProcess::Options options;
    options.environment = server.ClientEnvironment();
    options.environment.push_back(std::string(ChildVariable) + "=1");
    const vexa::test::ProgramResult run =
      vexa::test::RunProgram(QCoreApplication::applicationFilePath().toStdString(),
                             {"--gtest_filter=WorkbenchOnAnXServerChild." + name}, std::chrono::seconds(120), options);
    ASSERT_TRUE(vexa::test::RanToSuccess(run));
    // a child that skipped would pass without a check
    EXPECT_NE(std::string::npos, run.out.find("[  PASSED  ] 1 test")) << run.out << run.err;
  }

  // The workbench window shown and active on the X server.
  struct ActiveWorkbench
  {
    ActiveWorkbench()
    {
      window.resize(1000, 700);
      window.show();
      window.activateWindow();
      EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    vexa::test::ApplicationFirst application;
    QvexaWorkbenchWindow window;
  };

  std::string At(int coordinate) { return std::to_string(coordinate); }
}

TEST(WorkbenchOnAnXServerChild, OnlyDeleteAndBackspaceRemove)
{
  if (!InChild())
    GTEST_SKIP() << "run by WorkbenchOnAnXServer.OnlyDeleteAndBackspaceRemove";
  ActiveWorkbench shown;
  ASSERT_EQ(QString("xcb"), QGuiApplication::platformName());
  // what made Ctrl+D remove: the X11 platform binds it to "delete" too
  ASSERT_TRUE(QKeySequence::keyBindings(QKeySequence::Delete).contains(QKeySequence(Qt::CTRL + Qt::Key_D)));

  QvexaDataManagerView *manager = shown.window.GetDataManager();
  auto *list = manager->findChild<QListWidget *>("m_NodeList");
  ASSERT_NE(nullptr, list);
  std::vector<vexa::DataNode::Pointer> nodes;
  for (const char *name : {"n0", "n1", "n2"})
  {
    nodes.push_back(vexa::test::MakeNode(vexa::test::MakeBands(12, 4), name));
    shown.window.GetDataStorage()->AddNode(nodes.back());
  }
  manager->Synchronize();
  list->setFocus();
  ASSERT_TRUE(vexa::test::QtApplication::ProcessEventsUntil([&] { return list->hasFocus(); }));

  struct Case
  {
    const char *key;
    Qt::Key code;
    Qt::KeyboardModifiers modifiers;
    std::size_t selected;
    bool removes;
  };
  const std::vector<Case> cases = {
    {"Ctrl+D", Qt::Key_D, Qt::ControlModifier, 0, false},
    {"Delete", Qt::Key_Delete, Qt::NoModifier, 0, true},
    {"Backspace", Qt::Key_Backspace, Qt::NoModifier, 1, true},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.key);
    manager->SetSelectedNodes({nodes[c.selected]});
    const int before = manager->GetListedNodes().size();
    QTest::keyClick(list, c.code, c.modifiers);
    vexa::test::QtApplication::ProcessEventsFor(std::chrono::milliseconds(50));
    EXPECT_EQ(c.removes, !manager->GetListedNodes().contains(nodes[c.selected]));
    EXPECT_EQ(before - (c.removes ? 1 : 0), manager->GetListedNodes().size());
  }
  const QAction *remove = manager->findChild<QAction *>("m_RemoveAction");
  ASSERT_NE(nullptr, remove);
  QStringList keys;
  for (const QKeySequence &key : remove->shortcuts())
    keys << key.toString();
  EXPECT_EQ("Del, Backspace", keys.join(", ").toStdString());
}

TEST(WorkbenchOnAnXServer, OnlyDeleteAndBackspaceRemove)
{
  if (InChild())
    GTEST_SKIP();
  RunChildOnAnXServer("OnlyDeleteAndBackspaceRemove");
}

// A view's form in its dock, taller than the dock: the real wheel (xdotool's
// buttons 4 and 5) over a value box scrolls the dock until the box is
// clicked into, then steps the box.
TEST(WorkbenchOnAnXServerChild, TheWheelScrollsAViewAndStepsOnlyAFocusedBox)
{
  if (!InChild())
    GTEST_SKIP() << "run by WorkbenchOnAnXServer.TheWheelScrollsAViewAndStepsOnlyAFocusedBox";
  ActiveWorkbench shown;
  ASSERT_TRUE(shown.window.LoadPlugin(VEXA_TEST_PLUGIN));
  ASSERT_NE(nullptr, shown.window.OpenView(TestViewId));
  auto *scroll = qobject_cast<QScrollArea *>(shown.window.GetViewDock(TestViewId)->widget());
  ASSERT_NE(nullptr, scroll);
  QWidget *contents = scroll->widget();
  ASSERT_NE(nullptr, contents->layout());

  // boxes added to the open view, as a panel that appears later adds them
  auto *lowPass = new QDoubleSpinBox(contents);
  lowPass->setDecimals(3);
  lowPass->setRange(0.01, 200);
  lowPass->setValue(1.0);
  auto *choice = new QComboBox(contents);
  choice->setEditable(true);
  choice->addItems({"DAS", "DMAS", "sDMAS"});
  choice->setCurrentIndex(1);
  for (QWidget *box : std::vector<QWidget *>{lowPass, choice})
  {
    contents->layout()->addWidget(box);
    auto *gap = new QWidget(contents);
    gap->setFixedHeight(1200); // the form is taller than the dock
    contents->layout()->addWidget(gap);
  }
  vexa::test::QtApplication::ProcessEventsFor(std::chrono::milliseconds(100));
  QScrollBar *bar = scroll->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);

  struct Case
  {
    const char *what;
    QWidget *box;
    std::function<QString()> value;
  };
  const std::vector<Case> cases = {
    {"floating-point spin box", lowPass, [lowPass] { return lowPass->text(); }},
    {"editable combo box", choice, [choice] { return choice->currentText(); }},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    scroll->ensureWidgetVisible(c.box);
    vexa::test::QtApplication::ProcessEventsFor(std::chrono::milliseconds(50));
    const QString before = c.value();
    const int top = bar->value();
    // over the text of the box, clear of a spin box's arrows
    QPoint over = c.box->mapToGlobal(QPoint(c.box->width() / 3, c.box->height() / 2));
    ASSERT_TRUE(vexa::test::Xdotool({"mousemove", At(over.x()), At(over.y()), "click", "5"}));
    EXPECT_TRUE(vexa::test::QtApplication::ProcessEventsUntil([&] { return bar->value() > top; }))
      << "the dock did not scroll";
    EXPECT_EQ(before.toStdString(), c.value().toStdString()) << "the wheel changed an unfocused box";
    EXPECT_FALSE(c.box->hasFocus());

    // clicked into, the box takes the wheel and the dock stays
    scroll->ensureWidgetVisible(c.box);
    vexa::test::QtApplication::ProcessEventsFor(std::chrono::milliseconds(50));
    over = c.box->mapToGlobal(QPoint(c.box->width() / 3, c.box->height() / 2));
    ASSERT_TRUE(vexa::test::Xdotool({"mousemove", At(over.x()), At(over.y()), "click", "1"}));
    ASSERT_TRUE(vexa::test::QtApplication::ProcessEventsUntil([&] { return c.box->hasFocus(); }));
    const int kept = bar->value();
    ASSERT_TRUE(vexa::test::Xdotool({"click", "4"}));
    EXPECT_TRUE(vexa::test::QtApplication::ProcessEventsUntil([&] { return c.value() != before; }))
      << "the wheel did not step the focused box";
    EXPECT_EQ(kept, bar->value());
  }
}

TEST(WorkbenchOnAnXServer, TheWheelScrollsAViewAndStepsOnlyAFocusedBox)
{
  if (InChild())
    GTEST_SKIP();
  if (QStandardPaths::findExecutable("xdotool").isEmpty())
    GTEST_SKIP() << "xdotool, which turns the X server's wheel, is not installed";
  RunChildOnAnXServer("TheWheelScrollsAViewAndStepsOnlyAFocusedBox");
}

namespace
{
  // A colour no style draws: a picture of it on the screen is the one planted.
  const QRgb Planted = qRgb(255, 0, 255);

  int PlantedPixels(const QImage &picture)
  {
    int count = 0;
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y)
      for (int x = 0; x < rgb.width(); ++x)
        count += (rgb.pixel(x, y) & 0xffffff) == (Planted & 0xffffff);
    return count;
  }

  // What the X server shows of a top-level window once it is exposed.
  QImage OnTheScreen(QWidget *window)
  {
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
    vexa::test::QtApplication::ProcessEventsFor(std::chrono::milliseconds(200));
    return window->screen()->grabWindow(window->winId()).toImage();
  }
}

TEST(WorkbenchOnAnXServerChild, TheBoxOfADeviceThatDidNotStartShowsAMarkedUpNameAsText)
{
  if (!InChild())
    GTEST_SKIP() << "run by WorkbenchOnAnXServer.TheBoxOfADeviceThatDidNotStartShowsAMarkedUpNameAsText";
  vexa::test::ApplicationFirst application;
  ASSERT_EQ(QString("xcb"), QGuiApplication::platformName());
  vexa::test::TemporaryFolder folder;
  QImage picture(64, 64, QImage::Format_RGB32);
  picture.fill(Planted);
  ASSERT_TRUE(picture.save(QString::fromStdString(folder.File("planted.png"))));
  // a relative source is read from the working folder
  ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(folder.Path().string())));
  const QString name = "<h1>big</h1><img src=planted.png>.xml";

  // the same text in a label that guesses its format draws the picture on this screen
  QLabel guessing(name);
  guessing.show();
  EXPECT_GT(PlantedPixels(OnTheScreen(&guessing)), 1000) << "the planted picture is not drawn where Qt guesses";
  guessing.hide();

  vexa::WorkbenchOptions options;
  options.pluginFolder = QString::fromStdString(folder.Path().string());
  options.usDevice = QString::fromStdString(folder.File(name.toStdString()));
  QvexaWorkbenchWindow window;
  window.resize(800, 600);
  window.show();
  EXPECT_FALSE(vexa::SetUpWorkbench(window, options));
  QMessageBox *box = nullptr;
  ASSERT_TRUE(vexa::test::QtApplication::ProcessEventsUntil([&] {
    for (QWidget *top : QApplication::topLevelWidgets())
      if (auto *candidate = qobject_cast<QMessageBox *>(top); candidate && candidate->isVisible())
        box = candidate;
    return box != nullptr;
  }));
  EXPECT_TRUE(box->text().startsWith("The ultrasound device did not start: ")) << box->text().toStdString();
  EXPECT_TRUE(box->text().contains(name)) << box->text().toStdString();
  const QImage shown = OnTheScreen(box);
  EXPECT_EQ(0, PlantedPixels(shown)) << "the box drew the planted picture";
  // the box's label holds the name as it is, in plain text
  QLabel *label = nullptr;
  for (QLabel *candidate : box->findChildren<QLabel *>())
    if (candidate->text() == box->text())
      label = candidate;
  ASSERT_NE(nullptr, label);
  EXPECT_EQ(Qt::PlainText, label->textFormat());
  EXPECT_TRUE(label->isVisible());
  box->close();
}

TEST(WorkbenchOnAnXServer, TheBoxOfADeviceThatDidNotStartShowsAMarkedUpNameAsText)
{
  if (InChild())
    GTEST_SKIP();
  RunChildOnAnXServer("TheBoxOfADeviceThatDidNotStartShowsAMarkedUpNameAsText");
}
