#ifndef vexaWorkbenchLogModel_h
#define vexaWorkbenchLogModel_h

#include "VexaWorkbenchHostExports.h"

#include <vorlenLogRing.h>

#include <QAbstractTableModel>
#include <QIcon>

#include <deque>
#include <memory>

class QTimer;

namespace vexa
{
  /**
   * The records of the process's log as the workbench's Log shows them: one
   * row per record, oldest first, with the columns time, level, category and
   * text (the whole record, function and source position included, as the
   * text's tool tip).
   *
   * The records come from a ring that vorlen's tap fills on whatever thread
   * logs (ProcessRing): the model takes them over every TakeInterval
   * milliseconds on its own thread, so a thread that logs never waits for
   * the GUI; while the GUI thread is busy the ring keeps the newest of them.
   * What the ring had to drop is not lost without a word: one warning row
   * (category "Log") stands in its place and says how many records, and how
   * many warnings and errors among them, were dropped; the dropped warnings
   * and errors count in RecordsAdded, and so does that row, as a warning.
   * The model keeps the newest MaximumRecords rows and drops older ones.
   *
   * GUI thread only (ProcessRing on any). A ring has one reader: the
   * workbench's window makes one model; a second model over the same ring
   * gets only what the first has not taken yet.
   */
  class VEXAWORKBENCHHOST_EXPORT WorkbenchLogModel : public QAbstractTableModel
  {
    Q_OBJECT

  public:
    enum Column
    {
      TimeColumn,
      LevelColumn,
      CategoryColumn,
      TextColumn,
      ColumnCount
    };
    /** The record's level (0 info, 1 warning, 2 error), in every column. */
    static constexpr int LevelRole = Qt::UserRole + 1;

    static constexpr int MaximumRecords = 10000;
    static constexpr int TakeInterval = 100;

    /**
     * The process's log ring (MaximumRecords records), made and set as
     * vorlen's tap on the first call, so that the Log shows what was logged
     * from then on. The workbench's main calls it before anything logs.
     * Thread-safe.
     */
    static std::shared_ptr<vorlen::LogRing> ProcessRing();

    /** A model fed from `ring`, every TakeInterval milliseconds. */
    explicit WorkbenchLogModel(std::shared_ptr<vorlen::LogRing> ring, QObject *parent = nullptr);
    ~WorkbenchLogModel() override;

    /** Takes what the ring holds now into the rows (the timer does so too). */
    void TakeRecords();

    const vorlen::StampedRecord &GetRecord(int row) const { return m_Records.at(static_cast<std::size_t>(row)); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  signals:
    /**
     * Records were added, `warnings` warnings and `errors` errors among them
     * (with those the ring dropped since the last take).
     */
    void RecordsAdded(int warnings, int errors);

  private:
    std::shared_ptr<vorlen::LogRing> m_Ring;
    std::deque<vorlen::StampedRecord> m_Records;
    QTimer *m_Timer;
    QIcon m_Icons[3]; // by level
  };
}

#endif
