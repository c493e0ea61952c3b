// The workbench's Log: what the boxes that say "Check logging for details"
// send the user to. A device whose clip is gone, activated in the device
// manager; the reason of a failed --us-device, logged before any view
// existed; eight threads that log while the GUI thread is busy; the level
// and filter choices, following the newest record; and the status bar's
// pointer to what came while the Log was not in sight.

#include <QvexaLogView.h>
#include <QvexaWorkbenchWindow.h>
#include <vexaWorkbenchApplication.h>
#include <vexaWorkbenchLogModel.h>
#include <vexaWorkbenchUltrasoundDevice.h>

#include <QvexaUSDeviceManagerWidget.h>
#include <vexaUSVideoDevice.h>

#include <vexaLog.h>
#include <vexaTestDialogDriver.h>
#include <vexaTestQtApplication.h>
#include <vexaTestTemporaryFolder.h>
#include <vexaTestVideos.h>
#include <vorlenLogSink.h>

#include <opencv2/core/utils/logger.hpp>

#include <QAction>
#include <QCheckBox>
#include <QDockWidget>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QRegularExpression>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <thread>
#include <vector>

using vexa::WorkbenchLogModel;
using vexa::test::QtApplication;

namespace
{
  const QString LogId = "org.vexa.views.logging";

  /** A shown record of the Log: "<Level> | <Category> | <Message>". */
  QStringList ShownRecords(QvexaWorkbenchWindow &window)
  {
    QStringList shown;
    auto *view = qobject_cast<QvexaLogView *>(window.GetOpenView(LogId));
    if (!view || !view->GetTable())
      return shown;
    const QAbstractItemModel *model = view->GetTable()->model();
    for (int row = 0; row < model->rowCount(); ++row)
      shown << model->index(row, WorkbenchLogModel::LevelColumn).data().toString() + " | " +
                 model->index(row, WorkbenchLogModel::CategoryColumn).data().toString() + " | " +
                 model->index(row, WorkbenchLogModel::TextColumn).data().toString();
    return shown;
  }

  /** The shown records that hold `fragment`. */
  QStringList Shown(QvexaWorkbenchWindow &window, const QString &fragment)
  {
    return ShownRecords(window).filter(fragment);
  }

  /** Waits (running the event loop) until a shown record holds `fragment`. */
  bool WaitForShown(QvexaWorkbenchWindow &window, const QString &fragment)
  {
    return QtApplication::ProcessEventsUntil([&] { return !Shown(window, fragment).isEmpty(); });
  }

  /** Waits (running the event loop) until an error record that holds `fragment` is shown. */
  bool WaitForShownError(QvexaWorkbenchWindow &window, const QString &fragment)
  {
    return QtApplication::ProcessEventsUntil(
      [&] { return !Shown(window, fragment).filter(QRegularExpression("^Error \\| ")).isEmpty(); });
  }

  QString NewsText(QvexaWorkbenchWindow &window)
  {
    return window.GetLogNewsButton()->isVisible() ? window.GetLogNewsButton()->text() : QString();
  }

  /** Takes what was logged so far in, then closes the Log: whatever was new is seen. */
  void SeeAndCloseTheLog(QvexaWorkbenchWindow &window)
  {
    QtApplication::ProcessEventsFor(std::chrono::milliseconds(2 * WorkbenchLogModel::TakeInterval));
    ASSERT_TRUE(window.OpenView(LogId));
    window.GetViewDock(LogId)->close();
    ASSERT_TRUE(QtApplication::ProcessEventsUntil([&] { return !window.GetViewDock(LogId); }));
    ASSERT_TRUE(NewsText(window).isEmpty()) << NewsText(window).toStdString();
  }

  /** A device configuration of a video device that plays `clip`. */
  QString WriteConfiguration(const vexa::test::TemporaryFolder &folder, const std::string &clip)
  {
    const QString path = QString::fromStdString(folder.File("device.xml"));
    QFile config(path);
    EXPECT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ultrasoundDevice fileversion=\"1\">\n"
                  "  <general deviceType=\"video\" deviceName=\"Bench\" manufacturer=\"Acme\" model=\"L14\"/>\n"
                  "  <video deviceIndex=\"0\" filePath=\"" +
                  clip + "\" useGreyscale=\"true\"/>\n</ultrasoundDevice>\n")
                   .c_str());
    return path;
  }

  /** While it lives, standard error is spared the records (the Log still gets them). */
  struct QuietSink
  {
    QuietSink()
    {
      vorlen::SetSink([](const vorlen::LogRecord &) {});
    }
    ~QuietSink() { vorlen::SetSink(vorlen::LogSink()); }
  };

  /** While it lives, reopening a missing clip is not complained about by OpenCV's backends on every attempt. */
  struct QuietOpenCV
  {
    QuietOpenCV() : level(cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT)) {}
    ~QuietOpenCV() { cv::utils::logging::setLogLevel(level); }
    cv::utils::logging::LogLevel level;
  };
}

// The device manager's box sends the user to the log: a video device whose
// clip was deleted is activated; the box comes, the status bar points at the
// new error, and the Log it opens names the clip.
TEST(WorkbenchLog, AFailedActivationLeavesItsReasonInTheLog)
{
  QtApplication::WithGuiThreadCallback();
  const QuietOpenCV quiet;
  vexa::test::TemporaryFolder folder;
  const std::string clip = folder.File("gone.avi");
  vexa::test::WriteNumberedVideo(clip, 3, 32, 24);
  vexa::test::DialogDriver dialogs;
  QvexaWorkbenchWindow window;
  window.show();
  QvexaUSDeviceManagerWidget manager;
  manager.show();
  vexa::USVideoDevice::Pointer device = vexa::USVideoDevice::New(clip, "Acme", "Clip");
  ASSERT_TRUE(device->Initialize());
  auto *list = manager.findChild<QListWidget *>("m_ServiceList");
  ASSERT_TRUE(QtApplication::ProcessEventsUntil([&] { return list->count() == 1 && list->currentRow() == 0; }));
  std::filesystem::remove(clip);
  SeeAndCloseTheLog(window);

  dialogs.AnswerMessageBox(QMessageBox::Ok);
  QTest::mouseClick(manager.findChild<QPushButton *>("m_BtnActivate"), Qt::LeftButton);
  ASSERT_EQ(1u, dialogs.ShownDialogs().size());
  EXPECT_EQ("Activation failed", dialogs.ShownDialogs()[0].title);
  EXPECT_EQ("Could not activate device. Check logging for details.", dialogs.ShownDialogs()[0].text);
  EXPECT_FALSE(device->GetIsActive());

  // the Log is not open: the status bar points at it, and its button opens it
  ASSERT_TRUE(QtApplication::ProcessEventsUntil([&] { return NewsText(window).contains(" new error"); }))
    << NewsText(window).toStdString();
  QTest::mouseClick(window.GetLogNewsButton(), Qt::LeftButton);
  ASSERT_NE(nullptr, window.GetOpenView(LogId));
  EXPECT_TRUE(window.GetViewDock(LogId)->isVisible());
  EXPECT_TRUE(NewsText(window).isEmpty());
  EXPECT_TRUE(WaitForShownError(window, QString::fromStdString(clip))) << ShownRecords(window).join("\n").toStdString();
  device->UnregisterOnService();
}

// --open-view knows the workbench's own views before the plug-ins': the Log
// opens at start and shows why --us-device failed, logged before it existed.
TEST(WorkbenchLog, OpensFromTheCommandLineAndTheViewsMenuWithWhatWasLoggedBefore)
{
  QtApplication::WithGuiThreadCallback();
  const QuietOpenCV quiet;
  vexa::test::TemporaryFolder folder;
  const std::string clip = folder.File("missing.avi");
  vexa::WorkbenchOptions options;
  QString error;
  bool help = false;
  ASSERT_TRUE(options.Parse({"VexaWorkbench", "--plugins", QString::fromStdString(folder.Path().string()),
                             "--us-device", WriteConfiguration(folder, clip), "--open-view", LogId},
                            &error, &help))
    << error.toStdString();

  vexa::test::DialogDriver dialogs;
  dialogs.AnswerMessageBox(QMessageBox::Ok); // the device did not start
  QvexaWorkbenchWindow window;
  const vexa::USDevice::Pointer device = vexa::SetUpWorkbench(window, options);
  EXPECT_FALSE(device);
  window.show();
  ASSERT_TRUE(window.GetOpenView(LogId)) << window.GetReportedErrors().join("\n").toStdString();
  EXPECT_EQ("Log", window.GetViewDock(LogId)->windowTitle());
  ASSERT_EQ(1, window.GetReportedErrors().size());
  EXPECT_TRUE(window.GetReportedErrors().front().startsWith("The ultrasound device did not start"));
  EXPECT_TRUE(WaitForShownError(window, QString::fromStdString(clip))) << ShownRecords(window).join("\n").toStdString();
  EXPECT_TRUE(QtApplication::ProcessEventsUntil([&] { return dialogs.PendingAnswers() == 0; }));

  // the Views menu lists it beside the plug-ins' views and opens it again once closed
  window.GetViewDock(LogId)->close();
  ASSERT_TRUE(QtApplication::ProcessEventsUntil([&] { return !window.GetViewDock(LogId); }));
  QAction *open = nullptr;
  for (QAction *category : window.GetViewsMenu()->actions())
    if (category->menu() && category->text() == "General")
      for (QAction *view : category->menu()->actions())
        if (view->text() == "Log")
          open = view;
  ASSERT_NE(nullptr, open);
  open->trigger();
  ASSERT_TRUE(window.GetOpenView(LogId));
  EXPECT_TRUE(WaitForShown(window, QString::fromStdString(clip))) << "the records outlive the view";
}

TEST(WorkbenchLog, ShowsWarningsAndErrorsInformationOnRequestAndWhatTheFilterHolds)
{
  QtApplication::WithGuiThreadCallback();
  QvexaWorkbenchWindow window;
  window.show();
  auto *view = qobject_cast<QvexaLogView *>(window.OpenView(LogId));
  ASSERT_NE(nullptr, view);
  VEXA_INFO("Probe") << "choice info: probe L14 attached";
  VEXA_WARN("Probe") << "choice warning: depth out of range";
  VEXA_ERROR("Network") << "choice error: port 19030 taken";
  ASSERT_TRUE(WaitForShown(window, "choice error"));

  struct Case
  {
    bool information;
    QString filter;
    QStringList shown;
  };
  const std::vector<Case> cases = {
    {false,
     "",
     {"Warning | Probe | choice warning: depth out of range", "Error | Network | choice error: port 19030 taken"}},
    {true,
     "",
     {"Info | Probe | choice info: probe L14 attached", "Warning | Probe | choice warning: depth out of range",
      "Error | Network | choice error: port 19030 taken"}},
    {true,
     "PROBE",
     {"Info | Probe | choice info: probe L14 attached", "Warning | Probe | choice warning: depth out of range"}},
    {false, "19030", {"Error | Network | choice error: port 19030 taken"}},
    {false, "L14", {}},
  };
  for (const Case &c : cases)
  {
    view->SetShowInformation(c.information);
    view->SetFilterText(c.filter);
    EXPECT_EQ(c.shown, Shown(window, "choice ")) << c.information << " " << c.filter.toStdString();
  }
  // the form's own controls make the same choices
  view->SetShowInformation(false);
  view->SetFilterText("");
  QTest::mouseClick(window.findChild<QCheckBox *>("m_ShowInformationCheck"), Qt::LeftButton);
  QTest::keyClicks(window.findChild<QLineEdit *>("m_FilterEdit"), "attached");
  EXPECT_EQ(QStringList{"Info | Probe | choice info: probe L14 attached"}, Shown(window, "choice "));
}

// A record quotes file names and peers' messages: its tool tip, which Qt
// would take for rich text, reads as the record, markup and line breaks kept.
TEST(WorkbenchLog, AToolTipShowsARecordsMarkupAsText)
{
  QtApplication::WithGuiThreadCallback();
  QvexaWorkbenchWindow window;
  window.show();
  auto *view = qobject_cast<QvexaLogView *>(window.OpenView(LogId));
  ASSERT_NE(nullptr, view);
  const QString markup = "tipped clip <h1>big</h1><img src=/tmp/x.png> gone\n  second line";
  VEXA_ERROR("Video") << markup.toStdString();
  ASSERT_TRUE(WaitForShown(window, "tipped clip"));
  const QAbstractItemModel *model = view->GetTable()->model();
  const QModelIndex index = model->index(model->rowCount() - 1, WorkbenchLogModel::TextColumn);
  const QString tip = index.data(Qt::ToolTipRole).toString();
  QTextDocument document; // as the tool tip's label reads it
  document.setHtml(tip);
  EXPECT_TRUE(document.toPlainText().contains(markup)) << document.toPlainText().toStdString();
  EXPECT_TRUE(document.toPlainText().contains("Video")) << "the whole record, not only its text";
  EXPECT_FALSE(document.toHtml().contains("<img")) << tip.toStdString();
  EXPECT_FALSE(document.toHtml().contains("<h1")) << tip.toStdString();
}

TEST(WorkbenchLog, FollowsTheNewestRecordUnlessTheUserScrolledUp)
{
  QtApplication::WithGuiThreadCallback();
  QvexaWorkbenchWindow window;
  window.resize(900, 700);
  window.show();
  auto *view = qobject_cast<QvexaLogView *>(window.OpenView(LogId));
  ASSERT_NE(nullptr, view);
  QTableView *table = view->GetTable();
  QScrollBar *bar = table->verticalScrollBar();
  const QuietSink quiet;
  // logs "follow <from>" ... "follow <to - 1>", waits until the Log shows them and lays the table out
  const auto log = [&](int from, int to) {
    for (int i = from; i < to; ++i)
      VEXA_WARN("Follow") << "follow " << i;
    const bool shown = WaitForShown(window, "follow " + QString::number(to - 1));
    table->doItemsLayout(); // what the next paint does
    return shown;
  };
  const auto text = [&](int row) {
    return table->model()->index(row, WorkbenchLogModel::TextColumn).data().toString();
  };
  const auto firstShown = [&] { return text(table->rowAt(0)).toStdString(); };
  const auto lastShown = [&] { return text(table->rowAt(table->viewport()->height() - 2)).toStdString(); };

  ASSERT_TRUE(log(0, 200));
  ASSERT_GT(bar->maximum(), 0) << "the records fill more than the table";
  EXPECT_EQ("follow 199", lastShown());

  // scrolled up, the table stays where the user reads
  bar->setValue(bar->maximum() / 2);
  EXPECT_FALSE(view->IsFollowing());
  const std::string reading = firstShown();
  ASSERT_TRUE(log(200, 300));
  EXPECT_EQ(reading, firstShown());
  EXPECT_NE("follow 299", lastShown());

  // back at the end, it follows again
  bar->setValue(bar->maximum());
  EXPECT_TRUE(view->IsFollowing());
  ASSERT_TRUE(log(300, 400));
  EXPECT_EQ("follow 399", lastShown());

  // the Log full, its oldest records go as new ones come: what the user reads stays in sight
  const int full = WorkbenchLogModel::MaximumRecords + 400;
  ASSERT_TRUE(log(400, full));
  ASSERT_EQ(WorkbenchLogModel::MaximumRecords, table->model()->rowCount());
  bar->setValue(bar->maximum() / 2);
  const std::string read = firstShown();
  ASSERT_TRUE(log(full, full + 100));
  EXPECT_EQ(read, firstShown());
  EXPECT_FALSE(view->IsFollowing());
}

// While the Log is not in sight, a permanent button at the status bar's
// right counts the warnings and errors that come; the temporary message (the
// device watcher's) stays as it is.
TEST(WorkbenchLog, TheStatusBarPointsAtNewsOnlyWhileTheLogIsNotInSight)
{
  QtApplication::WithGuiThreadCallback();
  QvexaWorkbenchWindow window;
  window.show();
  SeeAndCloseTheLog(window);
  window.statusBar()->showMessage("Acme Streamer stopped: the server went away");

  // information is not news
  struct Step
  {
    std::vector<int> levels;
    QString news;
  };
  for (const Step &step : {Step{{0, 1}, "1 new warning"}, Step{{0, 1}, "2 new warnings"},
                           Step{{2}, "1 new error, 2 new warnings"}, Step{{2}, "2 new errors, 2 new warnings"}})
  {
    for (int level : step.levels)
      vorlen::PseudoStream(level, __FILE__, __LINE__, __PRETTY_FUNCTION__)("News") << "news " << level;
    EXPECT_TRUE(QtApplication::ProcessEventsUntil([&] { return NewsText(window) == step.news; }))
      << NewsText(window).toStdString() << " instead of " << step.news.toStdString();
  }
  EXPECT_EQ("Acme Streamer stopped: the server went away", window.statusBar()->currentMessage());

  // opened, nothing is new; while it is in sight nothing is counted
  QTest::mouseClick(window.GetLogNewsButton(), Qt::LeftButton);
  ASSERT_NE(nullptr, window.GetOpenView(LogId));
  EXPECT_TRUE(NewsText(window).isEmpty());
  VEXA_ERROR("News") << "seen at once";
  ASSERT_TRUE(WaitForShown(window, "seen at once"));
  EXPECT_TRUE(NewsText(window).isEmpty());
}

// Eight threads log while the GUI thread handles no events (a batch that
// holds it): none of them waits for it, and once it looks again the Log
// shows the newest records, no more than its bound, oldest first.
TEST(WorkbenchLog, WritersNeverWaitForABusyGuiThreadAndTheLogKeepsTheNewest)
{
  QtApplication::WithGuiThreadCallback();
  QvexaWorkbenchWindow window;
  window.show();
  auto *view = qobject_cast<QvexaLogView *>(window.OpenView(LogId));
  ASSERT_NE(nullptr, view);
  view->SetFilterText("flood");
  QtApplication::ProcessEventsFor(std::chrono::milliseconds(2 * WorkbenchLogModel::TakeInterval));

  constexpr int kWriters = 8;
  constexpr int kEach = 12500; // 100,000 records, ten times what the Log keeps
  std::optional<QuietSink> quiet(std::in_place);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([w] {
      for (int i = 0; i < kEach; ++i)
        VEXA_WARN("Flood") << "flood " << w << " " << i;
    });
  for (std::thread &writer : writers)
    writer.join(); // on the GUI thread, which handles no event meanwhile
  quiet.reset();

  const QAbstractItemModel *shown = view->GetTable()->model();
  ASSERT_TRUE(QtApplication::ProcessEventsUntil([&] {
    return shown->rowCount() > 0 && shown->index(shown->rowCount() - 1, WorkbenchLogModel::TextColumn)
                                      .data()
                                      .toString()
                                      .endsWith(" " + QString::number(kEach - 1));
  }));
  QtApplication::ProcessEventsFor(std::chrono::milliseconds(2 * WorkbenchLogModel::TakeInterval));
  EXPECT_EQ(WorkbenchLogModel::MaximumRecords, window.GetLogModel()->rowCount());
  EXPECT_EQ(WorkbenchLogModel::MaximumRecords - 1, shown->rowCount())
    << "all the Log keeps is of the flood, but the row that says what was dropped";
  EXPECT_EQ("The Log dropped 90001 records here (0 errors and 90001 warnings among them): they were logged faster "
            "than it could take them.",
            window.GetLogModel()->index(0, WorkbenchLogModel::TextColumn).data().toString().toStdString());

  // the newest: the records of each writer shown run without a gap to its last one
  std::map<int, int> next; // writer -> the number its next shown record must have
  for (int row = 0; row < shown->rowCount(); ++row)
  {
    const QStringList parts = shown->index(row, WorkbenchLogModel::TextColumn).data().toString().split(' ');
    ASSERT_EQ(3, parts.size());
    const int writer = parts[1].toInt();
    const int number = parts[2].toInt();
    if (next.count(writer))
    {
      ASSERT_EQ(next[writer], number) << "row " << row;
    }
    next[writer] = number + 1;
  }
  EXPECT_FALSE(next.empty());
  for (const auto &writer : next)
    EXPECT_EQ(kEach, writer.second) << "writer " << writer.first;
  EXPECT_TRUE(QtApplication::ProcessEventsUntil([&] {
    return view->GetTable()->verticalScrollBar()->value() == view->GetTable()->verticalScrollBar()->maximum();
  }));
}

// An error, then a burst of information from another thread while the GUI
// thread takes nothing (a batch holds it): the ring drops the error with the
// oldest of the burst. The status bar still counts it, and the Log says in
// one warning row what it could not show, a row that the level and filter
// choices treat as any other.
TEST(WorkbenchLog, WhatTheRingDroppedIsCountedAndSaidInOneWarningRow)
{
  QtApplication::WithGuiThreadCallback();
  QvexaWorkbenchWindow window;
  window.show();
  SeeAndCloseTheLog(window);

  std::optional<QuietSink> quiet(std::in_place);
  std::thread writer([] {
    VEXA_ERROR("Burst") << "burst error: the probe stopped answering";
    for (int i = 0; i < WorkbenchLogModel::MaximumRecords + 10; ++i)
      VEXA_INFO("Burst") << "burst info " << i;
  });
  writer.join(); // on the GUI thread, which handles no event meanwhile
  quiet.reset();

  // the ring kept the newest 10,000 of the 10,011; the row takes the place of one more
  const QString notice = "Warning | Log | The Log dropped 12 records here (1 error and 0 warnings among them): they "
                         "were logged faster than it could take them.";
  EXPECT_TRUE(QtApplication::ProcessEventsUntil([&] { return NewsText(window) == "1 new error, 1 new warning"; }))
    << NewsText(window).toStdString();

  QTest::mouseClick(window.GetLogNewsButton(), Qt::LeftButton);
  auto *view = qobject_cast<QvexaLogView *>(window.GetOpenView(LogId));
  ASSERT_NE(nullptr, view);
  const QString last = "burst info " + QString::number(WorkbenchLogModel::MaximumRecords + 9);
  struct Case
  {
    bool information;
    QString filter;
    QString dropped; // the rows shown that say what was dropped
    int burst;       // the rows of the burst shown
  };
  const std::vector<Case> cases = {
    {false, "", notice, 0},        {true, "", notice, WorkbenchLogModel::MaximumRecords - 1},
    {false, "DROPPED", notice, 0}, {true, "burst", "", WorkbenchLogModel::MaximumRecords - 1},
    {false, "burst", "", 0},       {true, last, "", 1},
  };
  for (const Case &c : cases)
  {
    view->SetShowInformation(c.information);
    view->SetFilterText(c.filter);
    EXPECT_EQ(c.dropped.toStdString(), Shown(window, "The Log dropped").join("\n").toStdString())
      << c.information << " " << c.filter.toStdString();
    EXPECT_EQ(c.burst, Shown(window, "| Burst | burst ").size()) << c.information << " " << c.filter.toStdString();
    EXPECT_TRUE(Shown(window, "burst error").isEmpty());
  }
}
