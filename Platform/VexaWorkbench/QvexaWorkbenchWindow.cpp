/*
 * The workbench main window owns one data storage, shared by a central render window and a docked
 * data manager. It loads plug-ins from a folder, lists their views and the built-in Log in a Views
 * menu, and opens each view in a dock recorded in m_Views under its id. The data manager's
 * selection is forwarded to every open view. Closing a view marks its entry, defers the
 * destruction to the event loop and retries while the view reports running work. On destruction
 * the window first closes all views, waiting for their work, and then stops the plug-ins in
 * reverse load order. Errors go through ReportError to the log, the status bar, m_Errors and, on
 * request, a message box.
 */
#include "QvexaWorkbenchWindow.h"

#include "QvexaDataManagerView.h"
#include "QvexaLogView.h"
#include "QvexaRenderWindow.h"
#include "vexaWorkbenchDeviceWatcher.h"
#include "vexaWorkbenchLogModel.h"
#include "ui_QvexaWorkbenchWindowControls.h"

#include <usGetModuleContext.h>
#include <wickExtensionType.h>

#include <vexaException.h>
#include <vexaIOUtil.h>
#include <vexaImage.h>
#include <vexaLog.h>
#include <vexaPlainText.h>
#include <vexaSlotGuard.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibrary>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <exception>

namespace
{
  // A view that cannot tell whether it works is taken as idle (and the fault logged).
  bool HasRunningWork(const QvexaAbstractView *view)
  {
    // A view that throws here is treated as having no work, so FinishClose and CloseAllViews go on
    // to destroy it.
    try
    {
      return view->HasRunningWork();
    }
    catch (const std::exception &e)
    {
      VEXA_ERROR << "The view " << view->GetViewId().toStdString() << " failed to report its work: " << e.what();
    }
    catch (...)
    {
      VEXA_ERROR << "The view " << view->GetViewId().toStdString() << " failed to report its work.";
    }
    return false;
  }
}

// One open view. closing is set by CloseView and stays set until FinishClose removes the entry;
// while it is set, GetOpenView, GetOpenViewIds and selection updates skip the view, but OpenView
// still refuses to open the id again.
struct QvexaWorkbenchWindow::ViewEntry
{
  vexa::ViewDeclaration declaration;
  int type = 0; // the extension type of a plug-in's view; 0 for the workbench's own
  QvexaAbstractView *view = nullptr;
  QDockWidget *dock = nullptr;
  bool closing = false;
};

QvexaWorkbenchWindow::QvexaWorkbenchWindow(QWidget *parent)
  : QMainWindow(parent), m_Controls(new Ui::QvexaWorkbenchWindowControls), m_Storage(vexa::DataStorage::New()),
    m_RenderWindow(nullptr), m_DataManager(nullptr)
{
  m_Controls->setupUi(this);
  // The render window fills the central widget through a margin-free layout, and it shares
  // m_Storage with the data manager.
  m_RenderWindow = new QvexaRenderWindow(m_Controls->m_Central);
  auto *layout = new QVBoxLayout(m_Controls->m_Central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_RenderWindow);
  m_RenderWindow->SetDataStorage(m_Storage);

  auto *dataDock = new QDockWidget("Data Manager", this);
  dataDock->setObjectName("DataManagerDock");
  // No closable feature, so the data manager's dock can be moved or floated but not closed.
  dataDock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
  m_DataManager = new QvexaDataManagerView(dataDock);
  dataDock->setWidget(m_DataManager);
  addDockWidget(Qt::LeftDockWidgetArea, dataDock);
  m_DataManager->SetDataStorage(m_Storage);

  connect(m_DataManager, &QvexaDataManagerView::SelectionChanged, this, &QvexaWorkbenchWindow::OnSelectionChanged);
  connect(m_RenderWindow, &QvexaRenderWindow::LevelWindowChanged, this, [this](const vexa::LevelWindow &levelWindow) {
    statusBar()->showMessage(QvexaRenderWindow::LevelWindowText(levelWindow), 10000);
  });
  // Failures of the two children reach only the log and status bar, without a message box.
  connect(m_RenderWindow, &QvexaRenderWindow::Failed, this, [this](const QString &text) { ReportError(text, false); });
  connect(m_DataManager, &QvexaDataManagerView::Failed, this,
          [this](const QString &text) { ReportError(text, false); });
  // Any visibility or row change asks the rendering manager to update all render windows.
  connect(m_DataManager, &QvexaDataManagerView::VisibilityChanged, this, [this] { RequestUpdate(); });
  connect(m_DataManager, &QvexaDataManagerView::NodesChanged, this, [this] { RequestUpdate(); });
  connect(m_Controls->m_OpenAction, &QAction::triggered, this, &QvexaWorkbenchWindow::OnOpenTriggered);
  connect(m_Controls->m_SaveAction, &QAction::triggered, this, &QvexaWorkbenchWindow::OnSaveTriggered);
  connect(m_Controls->m_QuitAction, &QAction::triggered, this, &QWidget::close);
  // the Log's records, and the status bar's pointer to what came while the Log is not in sight
  m_LogModel = new vexa::WorkbenchLogModel(vexa::WorkbenchLogModel::ProcessRing(), this);
  m_LogNewsButton = new QPushButton(statusBar());
  m_LogNewsButton->setObjectName("LogNewsButton");
  m_LogNewsButton->setFlat(true);
  m_LogNewsButton->setToolTip("Open the Log");
  statusBar()->addPermanentWidget(m_LogNewsButton);
  // Hidden until OnLogRecordsAdded has warnings or errors to report.
  m_LogNewsButton->hide();
  connect(m_LogModel, &vexa::WorkbenchLogModel::RecordsAdded, this, &QvexaWorkbenchWindow::OnLogRecordsAdded);
  connect(m_LogNewsButton, &QPushButton::clicked, this, [this] { OpenView(QvexaLogView::VIEW_ID); });
  // Built now so the Log is offered before any plug-in is loaded.
  RebuildViewsMenu();
  // Parented to the status bar, which owns it.
  new vexa::WorkbenchDeviceWatcher(statusBar()); // an ultrasound device that stops by itself is told there
}

QvexaWorkbenchWindow::~QvexaWorkbenchWindow()
{
  // Every view is destroyed before the plug-ins are stopped; an exception is logged, and the form
  // is deleted in any case.
  try
  {
    CloseAllViews();
    StopPlugins();
  }
  catch (const std::exception &e)
  {
    VEXA_ERROR << "Closing the workbench: " << e.what();
  }
  delete m_Controls;
}

// ------------------------------------------------------------------ plug-ins

int QvexaWorkbenchWindow::LoadPlugins(const QString &folder)
{
  const QDir dir(folder);
  // An empty or missing folder is reported in the status bar only and starts nothing.
  if (folder.isEmpty() || !dir.exists())
  {
    ReportError(QString("The plug-in folder \"%1\" does not exist.").arg(folder), false);
    return 0;
  }
  int started = 0;
  // Files are taken in name order, and only those that look like libraries are tried; the count
  // includes only plug-ins that started.
  for (const QString &file : dir.entryList(QDir::Files, QDir::Name))
    if (QLibrary::isLibrary(file) && LoadPlugin(dir.absoluteFilePath(file)))
      ++started;
  const QString summary = QString("%1 plug-in(s) started from %2").arg(started).arg(folder);
  VEXA_INFO << summary.toStdString();
  statusBar()->showMessage(summary, 10000);
  return started;
}

bool QvexaWorkbenchWindow::LoadPlugin(const QString &path)
{
  auto plugin = std::make_unique<vexa::WorkbenchPlugin>(path);
  QString error;
  // The names passed to Start are the built-in plug-ins plus every plug-in started so far, so a
  // plug-in sees only those loaded before it.
  QStringList available = vexa::WorkbenchPlugin::BuiltInPluginNames();
  for (const auto &other : m_Plugins)
    if (other->IsStarted())
      available << other->GetSymbolicName();
  if (plugin->Load(&error))
  {
    // A second plug-in with a symbolic name that is already started is refused after Load and
    // never started.
    if (available.contains(plugin->GetSymbolicName()))
      error = "a plug-in with the symbolic name " + plugin->GetSymbolicName() + " is started already";
    else
      plugin->Start(available, us::GetModuleContext(), &error);
  }
  // Success is judged by error staying empty, not by return values; a refused plug-in is dropped
  // with its unique_ptr here.
  if (!error.isEmpty())
  {
    ReportError(QString("The plug-in %1 did not start: %2").arg(QFileInfo(path).fileName(), error), false);
    return false;
  }
  VEXA_INFO << "Plug-in " << plugin->GetSymbolicName().toStdString() << " started from " << path.toStdString();
  // Only started plug-ins are kept, and the menu is rebuilt so their views appear.
  m_Plugins.push_back(std::move(plugin));
  RebuildViewsMenu();
  return true;
}

std::vector<vexa::WorkbenchPlugin *> QvexaWorkbenchWindow::GetPlugins() const
{
  std::vector<vexa::WorkbenchPlugin *> plugins;
  for (const auto &plugin : m_Plugins)
    plugins.push_back(plugin.get());
  return plugins;
}

void QvexaWorkbenchWindow::StopPlugins()
{
  // Stops plug-ins in reverse load order; the rebuilt menu then drops their views, since
  // GetViewDeclarations lists started plug-ins only.
  for (auto it = m_Plugins.rbegin(); it != m_Plugins.rend(); ++it)
    (*it)->Stop();
  RebuildViewsMenu();
}

// --------------------------------------------------------------------- views

QList<vexa::ViewDeclaration> QvexaWorkbenchWindow::GetBuiltInViewDeclarations()
{
  // The Log is the only view the workbench declares itself.
  vexa::ViewDeclaration log;
  log.id = QvexaLogView::VIEW_ID;
  log.name = "Log";
  log.category = "General";
  log.className = "QvexaLogView";
  return {log};
}

QList<vexa::ViewDeclaration> QvexaWorkbenchWindow::GetViewDeclarations() const
{
  QList<vexa::ViewDeclaration> views;
  for (const auto &plugin : m_Plugins)
    if (plugin->IsStarted())
      views << plugin->GetViews();
  return views;
}

void QvexaWorkbenchWindow::RebuildViewsMenu()
{
  QMenu *menu = m_Controls->m_ViewsMenu;
  menu->clear();
  QMap<QString, QList<vexa::ViewDeclaration>> byCategory;
  const QList<vexa::ViewDeclaration> builtIn = GetBuiltInViewDeclarations();
  QList<vexa::ViewDeclaration> views = builtIn;
  for (const vexa::ViewDeclaration &view : GetViewDeclarations())
    if (std::none_of(builtIn.begin(), builtIn.end(),
                     [&view](const vexa::ViewDeclaration &own) { return own.id == view.id; }))
      views << view; // a plug-in's view with the id of one of the workbench's own is never opened
  for (const vexa::ViewDeclaration &view : views)
    byCategory[view.category.isEmpty() ? QString("Other") : view.category] << view;
  for (auto it = byCategory.begin(); it != byCategory.end(); ++it)
  {
    QMenu *category = menu->addMenu(it.key());
    for (const vexa::ViewDeclaration &view : it.value())
    {
      QAction *action = category->addAction(QIcon(view.iconResource), view.name);
      action->setData(view.id);
      action->setObjectName(view.id);
      // The id is copied for the lambda, so the action does not depend on the declaration list,
      // which ends with this call.
      const QString id = view.id;
      connect(action, &QAction::triggered, this, [this, id] { OpenView(id); });
    }
  }
}

QMenu *QvexaWorkbenchWindow::GetViewsMenu() const { return m_Controls->m_ViewsMenu; }

QvexaAbstractView *QvexaWorkbenchWindow::OpenView(const QString &id)
{
  if (id == QvexaLogView::VIEW_ID)
    ClearLogNews(); // the user goes to look
  const auto open = m_Views.find(id);
  // An open view that is not closing is brought forward instead of being made twice.
  if (open != m_Views.end() && !open->second->closing)
  {
    open->second->dock->show();
    open->second->dock->raise();
    return open->second->view;
  }
  // An entry that is still closing blocks a new view with the same id until FinishClose removes
  // it.
  if (open != m_Views.end())
  {
    ReportError(QString("The view %1 is still closing; open it again in a moment.").arg(id), true);
    return nullptr;
  }

  // the workbench's own views first, then the plug-ins'
  const QList<vexa::ViewDeclaration> builtIn = GetBuiltInViewDeclarations();
  // Built-in views come first, so a built-in id is found before any plug-in's view with the same
  // id.
  const QList<vexa::ViewDeclaration> declarations = builtIn + GetViewDeclarations();
  const auto declaration = std::find_if(declarations.begin(), declarations.end(),
                                        [&id](const vexa::ViewDeclaration &v) { return v.id == id; });
  if (declaration == declarations.end())
  {
    ReportError(QString("No started plug-in declares the view \"%1\".").arg(id), true);
    return nullptr;
  }
  // With one built-in view, a declaration at index 0 is the workbench's own, and index 1 or higher
  // belongs to a plug-in.
  const bool own = declaration - declarations.begin() < builtIn.size();
  // Plug-in classes are looked up by class name; type 0 means the class was never registered.
  const int type = own ? 0 : wick::ExtensionType::type(declaration->className.toLatin1().constData());
  if (!own && type == 0)
  {
    ReportError(QString("The view class %1 of %2 was not registered by its plug-in.").arg(declaration->className, id),
                true);
    return nullptr;
  }

  auto opened = std::make_unique<ViewEntry>();
  opened->declaration = *declaration;
  opened->type = type;
  QString error;
  QObject *object = nullptr;
  try
  {
    object = own ? MakeOwnView(id) : wick::ExtensionType::construct(type);
    // Any object that is not a QvexaAbstractView is refused here and destroyed below.
    opened->view = qobject_cast<QvexaAbstractView *>(object);
    if (!opened->view)
      error = QString("the class %1 does not make a view").arg(declaration->className);
    else
    {
      // Id, name and host are set before CreatePartControl, so the view can use them while it
      // builds its form.
      opened->view->SetViewId(id);
      opened->view->SetPartName(declaration->name);
      opened->view->SetViewHost(this);
      opened->dock = new QDockWidget(declaration->name, this);
      opened->dock->setObjectName(id);
      opened->dock->setWindowIcon(QIcon(declaration->iconResource));
      // Closing the dock only hides it; DestroyView deletes it after the view.
      opened->dock->setAttribute(Qt::WA_DeleteOnClose, false);
      // a view taller than the screen scrolls instead of stretching the window past it
      auto *scroll = new QScrollArea(opened->dock);
      scroll->setWidgetResizable(true);
      scroll->setFrameShape(QFrame::NoFrame);
      auto *contents = new QWidget(scroll);
      contents->setObjectName(id + ".contents");
      scroll->setWidget(contents);
      opened->dock->setWidget(scroll);
      opened->view->CreatePartControl(contents);
      // The dock starts as wide as the view and its scroll bar, so it scrolls up
      // and down only; a view that later needs more width than it asked for
      // gets a horizontal scroll bar rather than having its right side cut off.
      scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
      // For example, contents needing 300 pixels and a 15-pixel scroll bar give a 315-pixel
      // minimum.
      scroll->setMinimumWidth(contents->minimumSizeHint().width() + scroll->verticalScrollBar()->sizeHint().width());
    }
  }
  catch (const std::exception &e)
  {
    error = QString("it failed to build: %1").arg(e.what());
  }
  catch (...)
  {
    error = "it failed to build";
  }
  if (!error.isEmpty())
  {
    // Destroyed through its extension type when that takes the object, otherwise deleted directly;
    // the dock's deletion also removes the scroll area and its contents.
    if (object && !wick::ExtensionType::destroy(type, object))
      delete object;
    delete opened->dock;
    ReportError(QString("The view %1 could not be opened: %2").arg(id, error), true);
    return nullptr;
  }

  if (id == QvexaLogView::VIEW_ID)
  {
    // a log reads best wide, below the pictures; once it is in sight its news are seen
    addDockWidget(Qt::BottomDockWidgetArea, opened->dock);
    // Showing the Log dock, for instance by picking its tab, clears the status bar's news.
    connect(opened->dock, &QDockWidget::visibilityChanged, this, [this](bool visible) {
      if (visible)
        ClearLogNews();
    });
  }
  else
    addDockWidget(Qt::RightDockWidgetArea, opened->dock);
  opened->dock->show(); // at once, also in a window shown already
  // The window's eventFilter turns the dock's Close event into CloseView.
  opened->dock->installEventFilter(this);
  QvexaAbstractView *view = opened->view;
  // Recorded before the view is notified, so it already counts as open, and it starts with the
  // current data manager selection.
  m_Views[id] = std::move(opened);
  view->NotifyNodeSelectionChanged(nullptr, GetDataManagerSelection());
  view->SetFocus();
  statusBar()->showMessage(QString("Opened %1").arg(declaration->name), 5000);
  return view;
}

QObject *QvexaWorkbenchWindow::MakeOwnView(const QString &id)
{
  if (id == QvexaLogView::VIEW_ID)
    return new QvexaLogView(m_LogModel);
  return nullptr;
}

QvexaAbstractView *QvexaWorkbenchWindow::GetOpenView(const QString &id) const
{
  const auto it = m_Views.find(id);
  // A closing view counts as not open.
  return it == m_Views.end() || it->second->closing ? nullptr : it->second->view;
}

QDockWidget *QvexaWorkbenchWindow::GetViewDock(const QString &id) const
{
  const auto it = m_Views.find(id);
  // Unlike GetOpenView, this still returns the dock of a view that is closing.
  return it == m_Views.end() ? nullptr : it->second->dock;
}

QStringList QvexaWorkbenchWindow::GetOpenViewIds() const
{
  QStringList ids;
  for (const auto &entry : m_Views)
    if (!entry.second->closing)
      ids << entry.first;
  return ids;
}

bool QvexaWorkbenchWindow::eventFilter(QObject *watched, QEvent *event)
{
  // Only docks whose object name is the id of a view in m_Views, which excludes the data manager's
  // dock. The event is not consumed, so the dock still hides.
  if (event->type() == QEvent::Close)
    if (auto *dock = qobject_cast<QDockWidget *>(watched))
      if (m_Views.count(dock->objectName()))
        CloseView(dock->objectName());
  return QMainWindow::eventFilter(watched, event);
}

void QvexaWorkbenchWindow::CloseView(const QString &id)
{
  const auto it = m_Views.find(id);
  if (it == m_Views.end())
    return;
  // Marked and hidden at once, so the view vanishes and stops getting selection updates before it
  // is destroyed.
  it->second->closing = true;
  it->second->view->NotifyCloseRequested();
  it->second->dock->hide();
  // Deferred deletion runs only when control is back in the event loop this
  // close was asked in, never inside a loop nested below it (a modal dialog
  // of the view, say): the ticket's destruction carries the close out.
  auto *ticket = new QObject(this);
  connect(ticket, &QObject::destroyed, this, [this, id] { FinishClose(id); });
  ticket->deleteLater();
}

void QvexaWorkbenchWindow::FinishClose(const QString &id)
{
  const auto it = m_Views.find(id);
  if (it == m_Views.end())
    return;
  // While the view still works, the close is tried again after 50 ms through CloseView, which
  // notifies the view and defers once more.
  if (HasRunningWork(it->second->view))
  {
    QTimer::singleShot(50, this, [this, id] { CloseView(id); });
    return;
  }
  // The entry leaves m_Views before DestroyView, so a call made during destruction finds no entry
  // for this id.
  std::unique_ptr<ViewEntry> view = std::move(it->second);
  m_Views.erase(it);
  DestroyView(*view);
}

void QvexaWorkbenchWindow::DestroyView(ViewEntry &view)
{
  try
  {
    // the view goes before its parent widget: its destructor may still read its form
    if (!wick::ExtensionType::destroy(view.type, view.view))
      delete view.view;
  }
  catch (const std::exception &e)
  {
    // A failing view destructor is logged, and the dock is deleted anyway.
    VEXA_ERROR << "Destroying the view " << view.declaration.id.toStdString() << ": " << e.what();
  }
  view.view = nullptr;
  delete view.dock;
  view.dock = nullptr;
}

void QvexaWorkbenchWindow::CloseAllViews()
{
  // A blocking version of the close, without deferral: each view is notified and waited for until
  // it reports no work, including views that were already closing.
  while (!m_Views.empty())
  {
    auto it = m_Views.begin();
    it->second->view->NotifyCloseRequested();
    QElapsedTimer waited;
    waited.start();
    qint64 lastReport = 0;
    while (HasRunningWork(it->second->view))
    {
      // the view's workers may need the event loop to finish
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(5);
      // The warning repeats at most every five seconds while the wait goes on.
      if (waited.elapsed() - lastReport > 5000)
      {
        lastReport = waited.elapsed();
        VEXA_WARN << "Waiting for the work of the view " << it->first.toStdString() << " to end";
      }
    }
    std::unique_ptr<ViewEntry> view = std::move(it->second);
    m_Views.erase(it);
    DestroyView(*view);
  }
}

// ----------------------------------------------------------------------- log

bool QvexaWorkbenchWindow::IsLogSeen() const
{
  // The Log counts as seen only when it is open, not closing, and its dock is visible.
  const QDockWidget *dock = GetOpenView(QvexaLogView::VIEW_ID) ? GetViewDock(QvexaLogView::VIEW_ID) : nullptr;
  return dock && dock->isVisible();
}

void QvexaWorkbenchWindow::ClearLogNews()
{
  m_NewWarnings = 0;
  m_NewErrors = 0;
  m_LogNewsButton->hide();
}

void QvexaWorkbenchWindow::OnLogRecordsAdded(int warnings, int errors)
{
  // Nothing is counted while the Log is in sight, or when the records hold no warnings or errors.
  if ((warnings == 0 && errors == 0) || IsLogSeen())
    return;
  m_NewWarnings += warnings;
  m_NewErrors += errors;
  QStringList news;
  // With 1 error and 3 warnings the button reads "1 new error, 3 new warnings" and gets the
  // critical icon; warnings alone get the warning icon.
  if (m_NewErrors > 0)
    news << (m_NewErrors == 1 ? QString("1 new error") : QString("%1 new errors").arg(m_NewErrors));
  if (m_NewWarnings > 0)
    news << (m_NewWarnings == 1 ? QString("1 new warning") : QString("%1 new warnings").arg(m_NewWarnings));
  m_LogNewsButton->setText(news.join(", "));
  m_LogNewsButton->setIcon(
    style()->standardIcon(m_NewErrors > 0 ? QStyle::SP_MessageBoxCritical : QStyle::SP_MessageBoxWarning));
  m_LogNewsButton->show();
}

// ---------------------------------------------------------------------- data

QList<vexa::DataNode::Pointer> QvexaWorkbenchWindow::GetDataManagerSelection() const
{
  return m_DataManager->GetSelectedNodes();
}

vexa::IRenderWindowPart *QvexaWorkbenchWindow::GetRenderWindowPart() const
{
  // The window itself serves as the render window part; const_cast is needed because this method
  // is const.
  return const_cast<QvexaWorkbenchWindow *>(this);
}

void QvexaWorkbenchWindow::OnSelectionChanged(const QList<vexa::DataNode::Pointer> &nodes)
{
  // Closing views are skipped.
  for (const auto &entry : m_Views)
    if (!entry.second->closing)
      entry.second->view->NotifyNodeSelectionChanged(nullptr, nodes);
}

QList<vexa::DataNode::Pointer> QvexaWorkbenchWindow::LoadFiles(const QStringList &paths)
{
  QList<vexa::DataNode::Pointer> loaded;
  for (const QString &path : paths)
  {
    try
    {
      // One file can yield several data objects; each becomes a node named after the file's
      // complete base name, so "/data/head.scan.nrrd" gives "head.scan".
      for (const vexa::BaseData::Pointer &data : vexa::IOUtil::Load(path.toStdString()))
      {
        auto node = vexa::DataNode::New();
        node->SetName(QFileInfo(path).completeBaseName().toStdString());
        node->SetData(data);
        if (const auto *image = dynamic_cast<const vexa::Image *>(data.GetPointer()))
        {
          vexa::LevelWindow levelWindow;
          // An image gets its automatic level window when it is loaded.
          if (levelWindow.SetAuto(image))
            node->SetLevelWindow(levelWindow);
        }
        m_Storage->AddNode(node);
        loaded << node;
      }
    }
    catch (const std::exception &e)
    {
      // A failing file is reported with a box and the remaining files are still loaded; nodes
      // already added from the same file stay in the storage.
      ReportError(QString("Could not open %1: %2").arg(path, QString::fromStdString(vexa::UserText(e))), true);
    }
  }
  if (!loaded.isEmpty())
  {
    // Synchronized first, so the new rows exist before they are selected.
    m_DataManager->Synchronize();
    // what was opened last is what the views work on next
    m_DataManager->SetSelectedNodes({loaded.back()});
    GetRenderingManager()->FitViewsToGeometry(loaded.back()->GetData()->GetTimeGeometry());
    statusBar()->showMessage(QString("Opened %1 file(s)").arg(loaded.size()), 5000);
  }
  return loaded;
}

bool QvexaWorkbenchWindow::SaveNode(const vexa::DataNode *node, const QString &path)
{
  const vexa::BaseData::Pointer data = node ? node->GetData() : nullptr;
  const auto *image = dynamic_cast<const vexa::Image *>(data.GetPointer());
  if (!image)
  {
    ReportError("Select an image to save.", true);
    return false;
  }
  QString target = path;
  // "out" becomes "out.nrrd", while "out.png" keeps its suffix.
  if (QFileInfo(target).suffix().isEmpty())
    target += ".nrrd";
  try
  {
    vexa::IOUtil::Save(image, target.toStdString());
  }
  catch (const std::exception &e)
  {
    ReportError(QString("Could not save %1: %2").arg(target, QString::fromStdString(vexa::UserText(e))), true);
    return false;
  }
  statusBar()->showMessage(QString("Saved %1").arg(target), 5000);
  return true;
}

void QvexaWorkbenchWindow::OnOpenTriggered()
{
  const QStringList paths =
    QFileDialog::getOpenFileNames(this, "Open", QString(), "Images (*.nrrd *.nhdr);;All files (*)");
  if (!paths.isEmpty())
    LoadFiles(paths);
}

void QvexaWorkbenchWindow::OnSaveTriggered()
{
  vexa::DataNode::Pointer chosen;
  // The first image among the selected nodes, in list order, is saved.
  for (const vexa::DataNode::Pointer &node : GetDataManagerSelection())
    if (dynamic_cast<const vexa::Image *>(node->GetData().GetPointer()))
    {
      chosen = node;
      break;
    }
  if (!chosen)
  {
    ReportError("Select an image to save.", true);
    return;
  }
  const QString path = QFileDialog::getSaveFileName(this, "Save", QString::fromStdString(chosen->GetName()) + ".nrrd",
                                                    "NRRD images (*.nrrd)");
  if (!path.isEmpty())
    SaveNode(chosen, path);
}

// ----------------------------------------------------------- render windows

vexa::RenderingManager *QvexaWorkbenchWindow::GetRenderingManager() const
{
  return vexa::RenderingManager::GetInstance();
}

void QvexaWorkbenchWindow::RequestUpdate(int requestType)
{
  GetRenderingManager()->RequestUpdateAll(static_cast<vexa::RenderingManager::RequestType>(requestType));
}

bool QvexaWorkbenchWindow::SaveScreenshot(const QString &path)
{
  QImage shot;
  // On X11 the window is grabbed from its screen; elsewhere, or when that yields nothing, the
  // widget renders itself into the image.
  if (QGuiApplication::platformName() == "xcb")
  {
    QScreen *screen = windowHandle() ? windowHandle()->screen() : QGuiApplication::primaryScreen();
    if (screen)
      shot = screen->grabWindow(winId()).toImage();
  }
  if (shot.isNull())
    shot = grab().toImage();
  if (shot.isNull())
  {
    ReportError("Could not take a screenshot.", false);
    return false;
  }
  // Converts widget coordinates to image pixels. A 1000-pixel-wide window shot at 2000 pixels
  // gives scale 2, so a render window at (200,50) of size 600x400 is stored as "400,100,1200,800".
  const double scale = width() > 0 ? double(shot.width()) / width() : 1.0;
  const QRect region(m_RenderWindow->mapTo(this, QPoint(0, 0)), m_RenderWindow->size());
  // Stored as a text entry of the PNG, so the render window's part of the shot can be found later.
  shot.setText("RenderWindowRegion", QString("%1,%2,%3,%4")
                                       .arg(qRound(region.x() * scale))
                                       .arg(qRound(region.y() * scale))
                                       .arg(qRound(region.width() * scale))
                                       .arg(qRound(region.height() * scale)));
  if (!shot.save(path, "PNG"))
  {
    ReportError(QString("Could not write the screenshot %1.").arg(path), false);
    return false;
  }
  VEXA_INFO << "Screenshot written to " << path.toStdString();
  return true;
}

void QvexaWorkbenchWindow::ReportError(const QString &text, bool box)
{
  VEXA_ERROR << text.toStdString();
  // Every reported text is kept in m_Errors, whether or not a box is shown.
  m_Errors << text;
  statusBar()->showMessage(text, 15000);
  if (box)
  {
    // the text names files and devices: shown as it is
    QMessageBox *message =
      vexa::NewPlainMessageBox(QMessageBox::Critical, "Vexa Workbench", text, QMessageBox::Ok, this);
    message->setAttribute(Qt::WA_DeleteOnClose);
    message->open(); // window-modal, no nested event loop
  }
}
