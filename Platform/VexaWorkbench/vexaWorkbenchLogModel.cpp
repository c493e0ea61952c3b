/*
 * Keeps the newest MaximumRecords log records as a four-column Qt table. ProcessRing makes one
 * process-wide ring and taps the log into it; the model's timer drains that ring every
 * TakeInterval on the GUI thread through TakeRecords. TakeRecords trims the batch to the room
 * left, puts a warning row in place of what was dropped, drops the oldest rows, appends the batch
 * and emits RecordsAdded with its warning and error counts. data turns each record into time,
 * level text and icon, categories and a one-line message, with the full record as tool tip.
 */
#include "vexaWorkbenchLogModel.h"

#include <vexaLog.h>
#include <vexaPlainText.h>
#include <vexaSlotGuard.h>

#include <QApplication>
#include <QDateTime>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace vexa
{
  namespace
  {
    const char *const kLevelTexts[] = {"Info", "Warning", "Error"};

    // Clamps any level into 0..2, e.g. 5 to 2 and -1 to 0, so kLevelTexts and m_Icons are always
    // indexed in range.
    int Level(const vorlen::LogRecord &record) { return record.level < 0 ? 0 : record.level > 2 ? 2 : record.level; }

    QDateTime Time(const vorlen::StampedRecord &record)
    {
      return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(record.time.time_since_epoch()).count());
    }

    /** "1 record", "2 warnings" */
    std::string Counted(std::uint64_t count, const char *thing)
    {
      return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
    }

    // RecordsAdded carries ints, so counts above INT_MAX are reported as INT_MAX.
    int AsCount(std::uint64_t count) { return static_cast<int>(std::min<std::uint64_t>(count, INT_MAX)); }

    QString Categories(const vorlen::LogRecord &record)
    {
      QStringList categories;
      for (const std::string &category : record.categories)
        categories << QString::fromStdString(category);
      return categories.join(", ");
    }
  }

  std::shared_ptr<vorlen::LogRing> WorkbenchLogModel::ProcessRing()
  {
    // A static local is initialised once, even with concurrent first calls, so the tap is set once
    // and every caller shares the same ring.
    static const std::shared_ptr<vorlen::LogRing> ring = [] {
      auto made = std::make_shared<vorlen::LogRing>(MaximumRecords);
      vorlen::SetTap(vorlen::LogRing::TapInto(made));
      return made;
    }();
    return ring;
  }

  WorkbenchLogModel::WorkbenchLogModel(std::shared_ptr<vorlen::LogRing> ring, QObject *parent)
    : QAbstractTableModel(parent), m_Ring(std::move(ring)), m_Timer(new QTimer(this))
  {
    QStyle *style = QApplication::style();
    // Icons are fetched once here; data hands out copies per row.
    m_Icons[0] = style->standardIcon(QStyle::SP_MessageBoxInformation);
    m_Icons[1] = style->standardIcon(QStyle::SP_MessageBoxWarning);
    m_Icons[2] = style->standardIcon(QStyle::SP_MessageBoxCritical);
    m_Timer->setInterval(TakeInterval);
    connect(m_Timer, &QTimer::timeout, this, [this] {
      // A failure in TakeRecords is reported and the timer keeps running, so the next tick tries
      // again.
      RunGuarded([this] { TakeRecords(); },
                 [](const GuardedFailure &failure) {
                   VEXA_ERROR << "The Log could not take the newest records: " << failure.what;
                 });
    });
    m_Timer->start();
  }

  WorkbenchLogModel::~WorkbenchLogModel() = default;

  void WorkbenchLogModel::TakeRecords()
  {
    vorlen::DroppedRecords dropped;
    std::vector<vorlen::StampedRecord> taken = m_Ring->Take(&dropped);

    // What the ring dropped was never shown: one warning row in its place
    // says how much, warnings and errors apart, and counts as news. It takes
    // one of the MaximumRecords rows, so a record cut here for room is
    // counted in it as well.
    const std::size_t maximum = MaximumRecords;
    // With MaximumRecords = M, a batch of M + 3 and no drops is lost: room is M - 1, the 4 oldest
    // are cut and counted, and the notice makes the batch exactly M rows.
    const bool lost = dropped.records > 0 || taken.size() > maximum;
    const std::size_t room = lost ? maximum - 1 : maximum;
    if (taken.size() > room)
    {
      const auto cut = taken.begin() + static_cast<std::ptrdiff_t>(taken.size() - room);
      for (auto it = taken.begin(); it != cut; ++it)
        dropped.Count(it->record.level);
      taken.erase(taken.begin(), cut);
    }
    if (lost)
    {
      vorlen::StampedRecord notice;
      // the dropped records came before the oldest one kept
      notice.time = taken.empty() ? std::chrono::system_clock::now() : taken.front().time;
      notice.record.level = 1;
      notice.record.categories = {"Log"};
      notice.record.file = __FILE__;
      notice.record.line = __LINE__;
      notice.record.function = "vexa::WorkbenchLogModel::TakeRecords";
      notice.record.text = "The Log dropped " + Counted(dropped.records, "record") + " here (" +
                           Counted(dropped.errors, "error") + " and " + Counted(dropped.warnings, "warning") +
                           " among them): they were logged faster than it could take them.";
      // The notice goes first so it stands where the missing records would have been.
      taken.insert(taken.begin(), std::move(notice));
    }
    // No records and no drops: no rows change and no signal is sent.
    if (taken.empty())
      return;
    // The counts start from the dropped records, and the notice itself counts as one more warning
    // in the loop below.
    std::uint64_t warnings = dropped.warnings;
    std::uint64_t errors = dropped.errors;
    for (const vorlen::StampedRecord &record : taken)
    {
      warnings += Level(record.record) == 1;
      errors += Level(record.record) == 2;
    }

    // only the newest MaximumRecords of the old and the new stay
    const std::size_t incoming = taken.size();
    // The trimming above keeps incoming at most M, so overflow never exceeds the rows held: M rows
    // held plus 5 incoming removes the 5 oldest.
    const std::size_t overflow = m_Records.size() + incoming > maximum ? m_Records.size() + incoming - maximum : 0;
    if (overflow > 0)
    {
      // Removal is signalled and done before the insertion, so views never see more than M rows.
      beginRemoveRows(QModelIndex(), 0, static_cast<int>(overflow) - 1);
      m_Records.erase(m_Records.begin(), m_Records.begin() + static_cast<std::ptrdiff_t>(overflow));
      endRemoveRows();
    }
    const int row = static_cast<int>(m_Records.size());
    beginInsertRows(QModelIndex(), row, row + static_cast<int>(incoming) - 1);
    m_Records.insert(m_Records.end(), std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
    endInsertRows();
    emit RecordsAdded(AsCount(warnings), AsCount(errors));
  }

  int WorkbenchLogModel::rowCount(const QModelIndex &parent) const
  {
    // A flat table: only the invisible root has rows.
    return parent.isValid() ? 0 : static_cast<int>(m_Records.size());
  }

  int WorkbenchLogModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : ColumnCount; }

  QVariant WorkbenchLogModel::data(const QModelIndex &index, int role) const
  {
    // An index from a view that has not yet seen a removal may point past the end; it gets no
    // data.
    if (!index.isValid() || index.row() >= rowCount())
      return QVariant();
    const vorlen::StampedRecord &stamped = GetRecord(index.row());
    const vorlen::LogRecord &record = stamped.record;
    switch (role)
    {
      case LevelRole:
        return Level(record);
      case Qt::DecorationRole:
        // The icon belongs to the level column only.
        return index.column() == LevelColumn ? QVariant(m_Icons[Level(record)]) : QVariant();
      case Qt::ToolTipRole:
        // a record quotes file names and peers' messages: shown as it is
        return vexa::PlainToolTip(Time(stamped).toString("yyyy-MM-dd hh:mm:ss.zzz ") +
                                  QString::fromStdString(vorlen::FormatRecord(record)));
      case Qt::DisplayRole:
        switch (index.column())
        {
          case TimeColumn:
            // The date shows only in the tool tip; the column keeps the time of day to the
            // millisecond.
            return Time(stamped).toString("hh:mm:ss.zzz");
          case LevelColumn:
            return kLevelTexts[Level(record)];
          case CategoryColumn:
            return Categories(record);
          case TextColumn:
            // one line per row; the tool tip has the text as it was written
            return QString::fromStdString(record.text).simplified();
          default:
            return QVariant();
        }
      default:
        return QVariant();
    }
  }

  QVariant WorkbenchLogModel::headerData(int section, Qt::Orientation orientation, int role) const
  {
    // Only the column titles are given; rows have no header text.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
      return QVariant();
    switch (section)
    {
      case TimeColumn:
        return "Time";
      case LevelColumn:
        return "Level";
      case CategoryColumn:
        return "Category";
      case TextColumn:
        return "Message";
      default:
        return QVariant();
    }
  }
}
