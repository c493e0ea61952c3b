/*
 * Keeps a list widget in step with a data storage's nodes and turns the user's work on its rows
 * into changes of those nodes. SetDataStorage subscribes to the storage's node events and starts a
 * refresh timer, and both end in Synchronize, which rebuilds the rows in storage order while
 * m_Synchronizing is set and the list's signals are blocked. User edits come back through three
 * slots: OnItemChanged writes check boxes to node visibility, OnSelectionChanged enables the
 * remove action and emits SelectionChanged, and OnRemoveTriggered removes nodes from the storage
 * and resynchronizes at once. Each row carries its node under NodeRole, and NodeOf reads it back.
 */
#include "QvexaDataManagerView.h"

#include "ui_QvexaDataManagerViewControls.h"

#include <vexaLog.h>
#include <vexaSlotGuard.h>

#include <vexaQtEventBridge.h>

#include <QAction>
#include <QKeySequence>
#include <QSignalBlocker>

#include <exception>
#include <unordered_map>
#include <unordered_set>

// Lets QVariant hold the node smart pointer, which setData and value<> under NodeRole need.
Q_DECLARE_METATYPE(vexa::DataNode::Pointer)

namespace
{
  // Above Qt::UserRole, so the node never overwrites the text or check state the list keeps in its
  // own roles.
  const int NodeRole = Qt::UserRole + 1;

  vexa::DataNode::Pointer NodeOf(const QListWidgetItem *item)
  {
    // A null item yields a null node, so callers treat a missing row and a row without a node
    // alike.
    return item ? item->data(NodeRole).value<vexa::DataNode::Pointer>() : nullptr;
  }
}

QvexaDataManagerView::QvexaDataManagerView(QWidget *parent)
  : QWidget(parent), m_Controls(new Ui::QvexaDataManagerViewControls)
{
  // Must run first, because m_RemoveAction and m_NodeList exist only after setupUi.
  m_Controls->setupUi(this);
  // Exactly these two keys, on every platform: the platform's own bindings of
  // "delete" add Ctrl+D on X11, which would remove results by a slip. The
  // form takes one shortcut per action; Backspace is the Delete key of some
  // keyboards.
  m_Controls->m_RemoveAction->setShortcuts({QKeySequence(Qt::Key_Delete), QKeySequence(Qt::Key_Backspace)});
  // Stays disabled until OnSelectionChanged finds a selected row.
  m_Controls->m_RemoveAction->setEnabled(false);
  connect(m_Controls->m_NodeList, &QListWidget::itemSelectionChanged, this, &QvexaDataManagerView::OnSelectionChanged);
  connect(m_Controls->m_NodeList, &QListWidget::itemChanged, this, &QvexaDataManagerView::OnItemChanged);
  connect(m_Controls->m_RemoveAction, &QAction::triggered, this, &QvexaDataManagerView::OnRemoveTriggered);
  // The timer is not started here; only SetDataStorage with a non-null storage starts it, so an
  // unset view never polls.
  connect(&m_Refresh, &QTimer::timeout, this, &QvexaDataManagerView::Synchronize);
  m_Refresh.setInterval(500);
}

QvexaDataManagerView::~QvexaDataManagerView()
{
  // Drops the storage subscription first, so no storage event can reach Synchronize while the
  // members are being destroyed.
  Observe(false);
  delete m_Controls;
}

void QvexaDataManagerView::Observe(bool on)
{
  // Always disconnects before anything else, so calling Observe(true) twice never leaves two
  // subscriptions, and Observe(false) simply drops the current one.
  m_StorageEvents.Disconnect();
  // The handler ignores which node event came: adding, removing or anything else leads to a full
  // Synchronize.
  if (on && m_Storage)
    m_StorageEvents = vexa::ForwardEvent(m_Storage.GetPointer(), vexa::DataStorage::NodeEvent(), this,
                                         [this](const itk::EventObject &) { Synchronize(); });
}

void QvexaDataManagerView::SetDataStorage(vexa::DataStorage *storage)
{
  // The old storage is unsubscribed before the pointer changes, and the new one is subscribed
  // after, so only the current storage's events arrive.
  Observe(false);
  m_Storage = storage;
  Observe(true);
  if (m_Storage)
    m_Refresh.start();
  else
    m_Refresh.stop();
  // Also runs with a null storage: GetAll is replaced by an empty set, so every row is removed.
  Synchronize();
}

void QvexaDataManagerView::Synchronize()
{
  // A call that arrives while SynchronizeRows is running returns at once instead of nesting inside
  // it.
  if (m_Synchronizing)
    return;
  try
  {
    SynchronizeRows();
  }
  catch (const std::exception &e)
  {
    // Clears the flag that SynchronizeRows left set, so later synchronizations are not all skipped
    // after one failure.
    m_Synchronizing = false;
    VEXA_ERROR << "The data manager failed to follow the data storage: " << e.what();
  }
}

void QvexaDataManagerView::SynchronizeRows()
{
  m_Synchronizing = true;
  // Taken before rows are removed, so a selection lost with a removed row is reported once, after
  // the rebuild.
  const QList<vexa::DataNode::Pointer> selectedBefore = GetSelectedNodes();
  bool changed = false;
  {
    // Keeps itemChanged and itemSelectionChanged silent while rows are created and edited, so
    // OnItemChanged never writes these check states back to the nodes.
    const QSignalBlocker blocker(m_Controls->m_NodeList);
    QListWidget *list = m_Controls->m_NodeList;
    const vexa::DataStorage::SetOfObjects nodes = m_Storage ? m_Storage->GetAll() : vexa::DataStorage::SetOfObjects();
    // linear in the number of nodes: this runs twice a second
    const std::unordered_set<const vexa::DataNode *> stored(nodes.begin(), nodes.end());
    std::unordered_map<const vexa::DataNode *, QListWidgetItem *> items;
    // Walks backwards so takeItem never shifts a row that has not been visited yet. Rows whose
    // node left the storage are deleted; the rest are indexed by node pointer.
    for (int row = list->count() - 1; row >= 0; --row)
    {
      const vexa::DataNode::Pointer node = NodeOf(list->item(row));
      if (!stored.count(node.GetPointer()))
      {
        delete list->takeItem(row);
        changed = true;
      }
      else
        items[node.GetPointer()] = list->item(row);
    }
    // Row i must end up showing node i. With rows A,B,C and storage order A,C,B: at i=1, C is
    // found at row 2 and moved to row 1, giving A,C,B; at i=2, B is already in place.
    for (std::size_t i = 0; i < nodes.size(); ++i)
    {
      const int row = static_cast<int>(i);
      const auto found = items.find(nodes[i].GetPointer());
      QListWidgetItem *item = found == items.end() ? nullptr : found->second;
      if (!item)
      {
        item = new QListWidgetItem;
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setData(NodeRole, QVariant::fromValue(nodes[i]));
        list->insertItem(row, item);
        changed = true;
      }
      else if (list->item(row) != item)
      {
        // takeItem drops the item's selection, so it is saved and restored around the move. A move
        // alone does not count as a change for NodesChanged.
        const bool selected = item->isSelected();
        list->insertItem(row, list->takeItem(list->row(item)));
        item->setSelected(selected);
      }
      const QString name = QString::fromStdString(nodes[i]->GetName());
      if (item->text() != name)
        item->setText(name);
      const Qt::CheckState state = nodes[i]->IsVisible() ? Qt::Checked : Qt::Unchecked;
      if (item->checkState() != state)
      {
        // A visibility that other code changed counts as a change, so NodesChanged fires; a change
        // of name alone does not.
        item->setCheckState(state);
        changed = true;
      }
    }
  }
  // Cleared before OnSelectionChanged, because that slot emits SelectionChanged only while the
  // flag is false.
  m_Synchronizing = false;
  if (GetSelectedNodes() != selectedBefore)
    OnSelectionChanged();
  if (changed)
    emit NodesChanged();
}

QList<vexa::DataNode::Pointer> QvexaDataManagerView::GetSelectedNodes() const
{
  QList<vexa::DataNode::Pointer> nodes;
  const QListWidget *list = m_Controls->m_NodeList;
  for (int row = 0; row < list->count(); ++row)
    if (list->item(row)->isSelected())
      nodes << NodeOf(list->item(row));
  return nodes;
}

// Nodes that are not listed are ignored, and an empty list clears the selection.
void QvexaDataManagerView::SetSelectedNodes(const QList<vexa::DataNode::Pointer> &nodes)
{
  {
    // Blocked so that each setSelected does not call OnSelectionChanged; the single call below
    // updates the action and emits once.
    const QSignalBlocker blocker(m_Controls->m_NodeList);
    QListWidget *list = m_Controls->m_NodeList;
    for (int row = 0; row < list->count(); ++row)
      list->item(row)->setSelected(nodes.contains(NodeOf(list->item(row))));
  }
  OnSelectionChanged();
}

QList<vexa::DataNode::Pointer> QvexaDataManagerView::GetListedNodes() const
{
  QList<vexa::DataNode::Pointer> nodes;
  for (int row = 0; row < m_Controls->m_NodeList->count(); ++row)
    nodes << NodeOf(m_Controls->m_NodeList->item(row));
  return nodes;
}

// A linear search by node identity; null when the node has no row.
QListWidgetItem *QvexaDataManagerView::GetItem(const vexa::DataNode *node) const
{
  for (int row = 0; row < m_Controls->m_NodeList->count(); ++row)
    if (NodeOf(m_Controls->m_NodeList->item(row)).GetPointer() == node)
      return m_Controls->m_NodeList->item(row);
  return nullptr;
}

void QvexaDataManagerView::RemoveSelectedNodes()
{
  const QList<vexa::DataNode::Pointer> nodes = GetSelectedNodes();
  // With nothing selected or no storage, nothing is removed and no resync happens.
  if (nodes.isEmpty() || !m_Storage)
    return;
  for (const vexa::DataNode::Pointer &node : nodes)
    m_Storage->RemoveNode(node);
  // the rows go now, not when the remove events come; the selection changes with them
  Synchronize();
}

void QvexaDataManagerView::OnRemoveTriggered()
{
  // The failure's what goes to the log and its description into the Failed text shown to the user.
  vexa::RunGuarded(
    [this] { RemoveSelectedNodes(); },
    [this](const vexa::GuardedFailure &failure) {
      VEXA_ERROR << "Removing the selected nodes failed: " << failure.what;
      emit Failed(QString("Removing the selected nodes failed: %1").arg(QString::fromStdString(failure.description)));
    });
}

void QvexaDataManagerView::OnSelectionChanged()
{
  // Runs during synchronization too, so the action always follows the current selection even when
  // no signal is emitted.
  m_Controls->m_RemoveAction->setEnabled(!m_Controls->m_NodeList->selectedItems().isEmpty());
  if (!m_Synchronizing)
    emit SelectionChanged(GetSelectedNodes());
}

void QvexaDataManagerView::OnItemChanged(QListWidgetItem *item)
{
  const vexa::DataNode::Pointer node = NodeOf(item);
  // Ignores rows without a node and any change made while rows are being synchronized.
  if (!node || m_Synchronizing)
    return;
  const bool visible = item->checkState() == Qt::Checked;
  // Only an actual difference writes the node and emits VisibilityChanged, so re-setting the same
  // state emits nothing.
  if (node->IsVisible() != visible)
  {
    node->SetVisibility(visible);
    emit VisibilityChanged(node);
  }
}
