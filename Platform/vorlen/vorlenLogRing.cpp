#include "vorlenLogRing.h"

#include <algorithm>
#include <utility>

namespace vorlen
{
  namespace
  {
    const char kCut[] = " [...]";

    /** The text, cut at `length` bytes without splitting a UTF-8 sequence. */
    std::string Bounded(const std::string &text, std::size_t length)
    {
      if (text.size() <= length)
        return text;
      std::size_t end = length;
      while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
      std::string cut;
      cut.reserve(end + sizeof(kCut));
      cut.append(text, 0, end);
      cut.append(kCut);
      return cut;
    }
  }

  LogRing::LogRing(std::size_t capacity)
    : m_Capacity(std::max<std::size_t>(capacity, 1)), m_Slots(m_Capacity), m_Spare(m_Capacity)
  {
  }

  void LogRing::Append(const LogRecord &record) noexcept
  {
    try
    {
      StampedRecord entry;
      entry.time = std::chrono::system_clock::now();
      entry.record.level = record.level;
      entry.record.file = record.file;
      entry.record.line = record.line;
      entry.record.function = record.function;
      entry.record.categories = record.categories;
      entry.record.text = Bounded(record.text, MaximumTextLength);
      entry.record.thread = record.thread;
      {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::swap(m_Slots[m_Next], entry);
        m_Next = (m_Next + 1) % m_Capacity;
        if (m_Count < m_Capacity)
        {
          ++m_Count;
        }
        else
        {
          // `entry` is the oldest record, dropped unread
          m_Dropped.Count(entry.record.level);
        }
      }
      // `entry` now holds what the slot held (a record taken or dropped): freed here, after the lock
    }
    catch (...)
    {
      // no memory for the copy: this record is lost to the ring, the sink still gets it
    }
  }

  std::vector<StampedRecord> LogRing::Take(DroppedRecords *dropped)
  {
    std::lock_guard<std::mutex> taking(m_TakeMutex);
    std::size_t next = 0;
    std::size_t count = 0;
    DroppedRecords lost;
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      m_Slots.swap(m_Spare);
      next = m_Next;
      count = m_Count;
      lost = m_Dropped;
      m_Next = 0;
      m_Count = 0;
      m_Dropped = DroppedRecords();
    }
    if (dropped)
      *dropped = lost;
    std::vector<StampedRecord> records;
    records.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
      records.push_back(std::move(m_Spare[(next + m_Capacity - count + i) % m_Capacity]));
    return records;
  }

  LogSink LogRing::TapInto(std::shared_ptr<LogRing> ring)
  {
    return [ring = std::move(ring)](const LogRecord &record) { ring->Append(record); };
  }
}
