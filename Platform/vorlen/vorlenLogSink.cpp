/*
 * Routes each finished log record to two process-wide receivers, a tap and a sink, and supplies
 * the default formatting and a capturing sink. SetSink and SetTap swap shared_ptr-held functions
 * under one mutex. Dispatch copies both pointers under that mutex and calls them outside it, tap
 * first, so a receiver replaced in the meantime stays alive until its call returns. With no sink
 * set, each record goes to standard error as one formatted line. CapturingSink installs a sink
 * that appends into shared state it reaches through a weak pointer.
 */
#include "vorlenLogSink.h"

#include <cstdio>
#include <sstream>

namespace vorlen
{
  namespace
  {
    // Function-local statics are built on first use, so they exist even when logging starts during
    // another file's static initialisation.
    std::mutex &SinkMutex()
    {
      static std::mutex m;
      return m;
    }

    std::shared_ptr<LogSink> &CurrentSink()
    {
      static std::shared_ptr<LogSink> sink;
      return sink;
    }

    std::shared_ptr<LogSink> &CurrentTap()
    {
      static std::shared_ptr<LogSink> tap;
      return tap;
    }

    void WriteToStandardError(const LogRecord &record)
    {
      const std::string line = FormatRecord(record) + "\n";
      // one write per record: stdio locks the stream, so lines never interleave
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
  }

  const char *LevelName(int level)
  {
    switch (level)
    {
      case 0:
        return "INFO";
      case 1:
        return "WARNING";
      case 2:
        return "ERROR";
      default:
        return "LOG";
    }
  }

  std::string FormatRecord(const LogRecord &r)
  {
    std::ostringstream s;
    s << LevelName(r.level);
    for (const auto &c : r.categories)
      s << " [" << c << "]";
    s << " " << r.function << " (" << r.file << ":" << r.line << "): " << r.text;
    return s.str();
  }

  void SetSink(LogSink sink)
  {
    // The function is wrapped before the lock is taken, and the old one leaves with `next` after
    // the lock is released, so neither allocation nor destruction of a sink runs under the mutex.
    std::shared_ptr<LogSink> next;
    if (sink)
      next = std::make_shared<LogSink>(std::move(sink));
    std::lock_guard<std::mutex> lock(SinkMutex());
    CurrentSink().swap(next);
  }

  void SetTap(LogSink tap)
  {
    std::shared_ptr<LogSink> next;
    if (tap)
      next = std::make_shared<LogSink>(std::move(tap));
    std::lock_guard<std::mutex> lock(SinkMutex());
    CurrentTap().swap(next);
  }

  void Dispatch(const LogRecord &record) noexcept
  {
    std::shared_ptr<LogSink> sink;
    std::shared_ptr<LogSink> tap;
    {
      std::lock_guard<std::mutex> lock(SinkMutex());
      sink = CurrentSink();
      tap = CurrentTap();
    }
    // both are called without the lock held: a sink may log or block itself
    try
    {
      // The tap goes first in its own try, so an exception from it cannot keep the record from the
      // sink below.
      if (tap)
        (*tap)(record);
    }
    catch (...)
    {
      // a failing tap must never take the caller down, nor the sink's record
    }
    try
    {
      if (sink)
        (*sink)(record);
      else
        WriteToStandardError(record);
    }
    catch (...)
    {
      // a failing sink must never take the caller down
    }
  }

  struct CapturingSink::State
  {
    mutable std::mutex mutex;
    std::vector<LogRecord> records;
  };

  CapturingSink::CapturingSink() : m_State(std::make_shared<State>())
  {
    // A weak capture: a Dispatch that still holds a copy of this sink after the object is gone
    // drops the record instead of touching freed state.
    std::weak_ptr<State> weak = m_State;
    SetSink([weak](const LogRecord &r) {
      if (auto s = weak.lock())
      {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->records.push_back(r);
      }
    });
  }

  // Resets to standard error, not to whatever sink was set before construction, which is why
  // captures cannot be nested.
  CapturingSink::~CapturingSink() { SetSink(LogSink()); }

  std::vector<LogRecord> CapturingSink::Records() const
  {
    std::lock_guard<std::mutex> lock(m_State->mutex);
    return m_State->records;
  }

  // Filters a copy taken by Records(), so the lock is not held while filtering.
  std::vector<std::string> CapturingSink::Texts(int level) const
  {
    std::vector<std::string> out;
    for (const auto &r : Records())
      if (level < 0 || r.level == level)
        out.push_back(r.text);
    return out;
  }

  bool CapturingSink::Contains(const std::string &fragment, int level) const
  {
    for (const auto &t : Texts(level))
      if (t.find(fragment) != std::string::npos)
        return true;
    return false;
  }

  void CapturingSink::Clear()
  {
    std::lock_guard<std::mutex> lock(m_State->mutex);
    m_State->records.clear();
  }
}
