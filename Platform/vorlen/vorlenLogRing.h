#ifndef vorlenLogRing_h
#define vorlenLogRing_h

#include "vorlenExports.h"
#include "vorlenLogSink.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace vorlen
{
  /** A record as a ring keeps it: with the time it was written. */
  struct StampedRecord
  {
    LogRecord record;
    std::chrono::system_clock::time_point time;
  };

  /** What a ring had to drop since it was last taken from, because it was full. */
  struct DroppedRecords
  {
    std::uint64_t records = 0;
    std::uint64_t warnings = 0; // of level 1 among them
    std::uint64_t errors = 0;   // of level 2 or more among them

    /** Counts one more record of `level`. */
    void Count(int level)
    {
      ++records;
      warnings += level == 1;
      errors += level >= 2;
    }
  };

  /**
   * The records of the log on their way to a reader that looks at them now
   * and then (a program's log view, on its GUI thread): writers append, the
   * reader takes what came since it last looked. The ring holds at most
   * `capacity` records; once full, every new record drops the oldest, so a
   * reader that does not look for a long time loses the old records, never
   * the newest, and the ring's memory stays bounded (a text longer than
   * MaximumTextLength bytes is cut there and marked). What it drops is
   * counted, warnings and errors apart, so that a reader can say what it
   * missed.
   *
   * Thread-safe. Writers never wait for the reader's work: a writer copies
   * and stamps its record before it takes the ring's lock, and under the
   * lock only swaps it into its slot (no allocation, no call out, no
   * freeing; what the slot held is freed after the lock). Take swaps the
   * whole ring for a spare of the same size under the lock and sorts the
   * records out after it. Append never throws: a record that cannot be
   * copied is lost.
   */
  class VORLEN_EXPORT LogRing
  {
  public:
    static constexpr std::size_t MaximumTextLength = 4096;

    /** A ring for `capacity` records (at least one); allocates all of its slots now. */
    explicit LogRing(std::size_t capacity);
    LogRing(const LogRing &) = delete;
    LogRing &operator=(const LogRing &) = delete;

    /** Stamps the record with the time now and appends it, dropping the oldest when the ring is full. */
    void Append(const LogRecord &record) noexcept;

    /**
     * Moves out the records appended since the last call, oldest first, and
     * sets `dropped` (when given) to how many records, and how many warnings
     * and errors among them, were dropped meanwhile because the ring was full
     * (all of them older than the records moved out).
     */
    std::vector<StampedRecord> Take(DroppedRecords *dropped = nullptr);

    std::size_t Capacity() const { return m_Capacity; }

    /** The tap (see SetTap) that appends every record to `ring`; the tap keeps the ring alive. */
    static LogSink TapInto(std::shared_ptr<LogRing> ring);

  private:
    const std::size_t m_Capacity;
    std::mutex m_Mutex; // guards m_Slots, m_Next, m_Count and m_Dropped
    std::vector<StampedRecord> m_Slots;
    std::size_t m_Next = 0;  // the slot the next record goes into
    std::size_t m_Count = 0; // records not taken yet, the newest ending before m_Next
    DroppedRecords m_Dropped;
    std::mutex m_TakeMutex;             // one Take at a time; guards m_Spare
    std::vector<StampedRecord> m_Spare; // as many slots as m_Slots, swapped with them by Take
  };
}

#endif
