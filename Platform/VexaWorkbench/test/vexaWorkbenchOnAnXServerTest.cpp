// Keys where a person meets them: on an X server, whose platform binds more
// keys to "delete" than Qt's offscreen platform. Each test runs this
// program again as a child on an X server of its own; the child's case does
// the checking.

#include "vexaWorkbenchTestSupport.h"

#include <QvexaDataManagerView.h>
#include <QvexaWorkbenchWindow.h>

#include <vexaTestChildProcess.h>
#include <vexaTestQtApplication.h>
#include <vexaTestXServer.h>

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QKeySequence>
#include <QListWidget>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
  const char *const ChildVariable = "VEXA_WORKBENCH_X_CHILD";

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
