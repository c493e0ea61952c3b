#ifndef vexaWorkbenchLogFilter_h
#define vexaWorkbenchLogFilter_h

#include "VexaWorkbenchHostExports.h"

#include <QSortFilterProxyModel>
#include <QString>

namespace vexa
{
  /**
   * Which records of a WorkbenchLogModel the Log shows: warnings and errors,
   * or information too; and of those the ones whose text or category holds
   * the filter text (ignoring case; an empty filter holds everything).
   * Rows stay in the model's order. GUI thread only.
   */
  class VEXAWORKBENCHHOST_EXPORT WorkbenchLogFilter : public QSortFilterProxyModel
  {
    Q_OBJECT

  public:
    explicit WorkbenchLogFilter(QObject *parent = nullptr);

    void SetShowInformation(bool show);
    bool GetShowInformation() const { return m_ShowInformation; }
    void SetText(const QString &text);
    QString GetText() const { return m_Text; }

  protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

  private:
    bool m_ShowInformation = false;
    QString m_Text;
  };
}

#endif
