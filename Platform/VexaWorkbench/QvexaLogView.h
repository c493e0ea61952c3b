#ifndef QvexaLogView_h
#define QvexaLogView_h

#include "VexaWorkbenchHostExports.h"

#include <QvexaAbstractView.h>

#include <QPointer>
#include <QString>

namespace Ui
{
  class QvexaLogViewControls;
}
namespace vexa
{
  class WorkbenchLogFilter;
  class WorkbenchLogModel;
}
class QTableView;

/**
 * The workbench's own Log view: the records of the process's log (a
 * WorkbenchLogModel the workbench keeps), one per row with time, level,
 * category and message, the newest at the bottom. It shows warnings and
 * errors, information too on request, and of those the ones that hold the
 * filter text. While the table is scrolled to its end it follows the new
 * records; once the user scrolls up it stays on what the user reads (also
 * while the model drops its oldest rows), until the user scrolls back down.
 *
 * GUI thread only. The model must outlive the view.
 */
class VEXAWORKBENCHHOST_EXPORT QvexaLogView : public QvexaAbstractView
{
  Q_OBJECT

public:
  static const QString VIEW_ID;

  explicit QvexaLogView(vexa::WorkbenchLogModel *model);
  ~QvexaLogView() override;

  /** Shows information records too (the check box follows); nothing before the form exists. */
  void SetShowInformation(bool show);
  /** Shows only the records that hold `text` (the filter field follows); nothing before the form exists. */
  void SetFilterText(const QString &text);
  /** The table; null before the form exists. */
  QTableView *GetTable() const;
  /** Whether the table keeps its newest row in sight as records come. */
  bool IsFollowing() const { return m_Following; }

protected:
  /** Builds the form on `parent` and connects it. */
  void CreateQtPartControl(QWidget *parent) override;

private slots:
  void OnScrolled(int value);
  void OnScrollRangeChanged(int minimum, int maximum);
  void OnRowsAboutToBeRemoved(const QModelIndex &parent, int first, int last);

private:
  Ui::QvexaLogViewControls *m_Controls = nullptr;
  QPointer<vexa::WorkbenchLogModel> m_Model;
  vexa::WorkbenchLogFilter *m_Filter = nullptr;
  bool m_Following = true;
};

#endif
