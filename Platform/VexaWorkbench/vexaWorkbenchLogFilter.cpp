/*
 * Decides which rows of the Log model the view shows, by level and by a case-insensitive text
 * match on message or category. Each setter re-runs the filter only when its value really changes.
 */
#include "vexaWorkbenchLogFilter.h"

#include "vexaWorkbenchLogModel.h"

namespace vexa
{
  WorkbenchLogFilter::WorkbenchLogFilter(QObject *parent) : QSortFilterProxyModel(parent) {}

  void WorkbenchLogFilter::SetShowInformation(bool show)
  {
    // Unchanged values return early, since invalidateFilter re-tests every source row.
    if (show == m_ShowInformation)
      return;
    m_ShowInformation = show;
    invalidateFilter();
  }

  void WorkbenchLogFilter::SetText(const QString &text)
  {
    if (text == m_Text)
      return;
    m_Text = text;
    invalidateFilter();
  }

  bool WorkbenchLogFilter::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
  {
    const QAbstractItemModel *model = sourceModel();
    const QModelIndex text = model->index(sourceRow, WorkbenchLogModel::TextColumn, sourceParent);
    // LevelRole is clamped to 0..2 by the model, so below 1 means information.
    if (!m_ShowInformation && model->data(text, WorkbenchLogModel::LevelRole).toInt() < 1)
      return false;
    if (m_Text.isEmpty())
      return true;
    const QModelIndex category = model->index(sourceRow, WorkbenchLogModel::CategoryColumn, sourceParent);
    // For a filter "log", a row whose category is "Log" passes even if its message lacks the word.
    return model->data(text).toString().contains(m_Text, Qt::CaseInsensitive) ||
           model->data(category).toString().contains(m_Text, Qt::CaseInsensitive);
  }
}
