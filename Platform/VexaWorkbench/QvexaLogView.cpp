/*
 * Builds the Log view's form: a table showing a WorkbenchLogFilter proxy over the shared log
 * model, with the check box and text field driving the filter. Row height and column widths come
 * from the table's font metrics, using sample strings for the widest usual contents. Three slots
 * keep the scroll position: OnScrolled sets m_Following only while the bar is at its end,
 * OnScrollRangeChanged keeps the end in sight while following, and OnRowsAboutToBeRemoved moves
 * the position up when the oldest rows go while the user reads elsewhere.
 */
#include "QvexaLogView.h"

#include "vexaWorkbenchLogFilter.h"
#include "vexaWorkbenchLogModel.h"
#include "ui_QvexaLogViewControls.h"

#include <QHeaderView>
#include <QScrollBar>

const QString QvexaLogView::VIEW_ID = "org.vexa.views.logging";

// Only stores the model; the form is built later by CreateQtPartControl, and until then m_Controls
// is null, so the setters do nothing.
QvexaLogView::QvexaLogView(vexa::WorkbenchLogModel *model) : m_Model(model) {}

// m_Controls is still null if the form was never built, and deleting null is harmless.
QvexaLogView::~QvexaLogView() { delete m_Controls; }

void QvexaLogView::CreateQtPartControl(QWidget *parent)
{
  m_Controls = new Ui::QvexaLogViewControls;
  m_Controls->setupUi(parent);
  // Parented to the form's widget, so the filter goes away with the form.
  m_Filter = new vexa::WorkbenchLogFilter(parent);
  m_Filter->setSourceModel(m_Model);
  QTableView *table = m_Controls->m_Table;
  table->setModel(m_Filter);

  // rows of one line each, columns as wide as their usual contents
  const QFontMetrics metrics = table->fontMetrics();
  table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table->verticalHeader()->setDefaultSectionSize(metrics.height() + 6);
  const int icon = table->style()->pixelMetric(QStyle::PM_SmallIconSize);
  table->setColumnWidth(vexa::WorkbenchLogModel::TimeColumn, metrics.horizontalAdvance("00:00:00.000") + 16);
  table->setColumnWidth(vexa::WorkbenchLogModel::LevelColumn, metrics.horizontalAdvance("Warning") + icon + 24);
  table->setColumnWidth(vexa::WorkbenchLogModel::CategoryColumn, metrics.horizontalAdvance("USImageVideoSource") + 16);

  connect(m_Controls->m_ShowInformationCheck, &QCheckBox::toggled, m_Filter,
          &vexa::WorkbenchLogFilter::SetShowInformation);
  connect(m_Controls->m_FilterEdit, &QLineEdit::textChanged, m_Filter, &vexa::WorkbenchLogFilter::SetText);
  // Scroll-bar value changes decide whether the table follows new records; range changes act on
  // that decision.
  connect(table->verticalScrollBar(), &QScrollBar::valueChanged, this, &QvexaLogView::OnScrolled);
  connect(table->verticalScrollBar(), &QScrollBar::rangeChanged, this, &QvexaLogView::OnScrollRangeChanged);
  connect(m_Filter, &QAbstractItemModel::rowsAboutToBeRemoved, this, &QvexaLogView::OnRowsAboutToBeRemoved);
}

void QvexaLogView::SetShowInformation(bool show)
{
  if (m_Controls)
    m_Controls->m_ShowInformationCheck->setChecked(show);
}

void QvexaLogView::SetFilterText(const QString &text)
{
  if (m_Controls)
    m_Controls->m_FilterEdit->setText(text);
}

QTableView *QvexaLogView::GetTable() const { return m_Controls ? m_Controls->m_Table : nullptr; }

// Following is on only at the very end of the bar; any scroll up turns it off, and scrolling back
// to the maximum turns it on again.
void QvexaLogView::OnScrolled(int value) { m_Following = value >= m_Controls->m_Table->verticalScrollBar()->maximum(); }

void QvexaLogView::OnScrollRangeChanged(int, int maximum)
{
  // With the bar at 100 while following, new rows that raise the maximum to 120 move the value to
  // 120.
  if (m_Following)
    m_Controls->m_Table->verticalScrollBar()->setValue(maximum);
}

void QvexaLogView::OnRowsAboutToBeRemoved(const QModelIndex &, int first, int last)
{
  // the oldest rows go: what the user reads moves up by as many rows (one step a row)
  QScrollBar *bar = m_Controls->m_Table->verticalScrollBar();
  // Only a removal from the top, and only while not following. For example, value 40 with rows
  // 0..9 removed gives 40 - 10 = 30, clamped at 0.
  if (!m_Following && first == 0)
    bar->setValue(std::max(0, bar->value() - (last - first + 1)));
}
