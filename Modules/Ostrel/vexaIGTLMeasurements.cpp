/*
 * Implements the process's latency measurements, reached as a service of Ostrel's module.
 * AddMeasurement appends (stamp, index) pairs to a per-point list under one mutex and counts them
 * against a bound shared by all points, warning once when the bound is reached. ExportData formats
 * every point under that mutex with classic number formatting, then writes the file outside the
 * lock through ReplaceFileSafely. Reset and SetStarted change the same guarded state.
 */
#include "vexaIGTLMeasurements.h"

#include <vexaLog.h>
#include <vexaSafeFileReplace.h>

#include <usGetModuleContext.h>
#include <usModuleContext.h>

#include <chrono>
#include <exception>
#include <fstream>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace vexa
{
  // Recording starts off. The count and the warning flag start from their member defaults.
  IGTLMeasurements::IGTLMeasurements() : m_IsStarted(false) {}

  IGTLMeasurements::~IGTLMeasurements() = default;

  IGTLMeasurements *IGTLMeasurements::GetInstance()
  {
    // The reference is kept while its service is registered and looked up
    // again otherwise, so that the service is found again when the module
    // was stopped and started.
    static std::mutex mutex;
    static us::ServiceReference<IGTLMeasurements> reference;
    // Exceptions from the module context are logged as a warning and turned into a null answer.
    try
    {
      us::ModuleContext *context = us::GetModuleContext();
      std::lock_guard<std::mutex> lock(mutex);
      // Looked up only while no reference is held; after that the held reference is reused.
      if (!reference)
        reference = context->GetServiceReference<IGTLMeasurements>();
      if (!reference)
        return nullptr;
      return context->GetService(reference);
    }
    catch (const std::exception &e)
    {
      VEXA_WARN("IGTLMeasurements") << "The measurements service cannot be reached: " << e.what();
    }
    return nullptr;
  }

  void IGTLMeasurements::AddMeasurement(unsigned int measurementPoint, unsigned int index, long long timestamp)
  {
    if (timestamp == 0)
    {
      // Read before the lock, so time spent waiting for the lock is not part of the stamp. A real
      // stamp of 0 therefore cannot be recorded.
      timestamp =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
    }
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      if (!m_IsStarted)
        return;
      // Once the shared count reaches the bound, every later measurement at any point is dropped.
      if (m_NumberOfMeasurements < MaximumNumberOfMeasurements)
      {
        m_MeasurementPoints[measurementPoint].push_back(std::make_pair(timestamp, index));
        ++m_NumberOfMeasurements;
        return;
      }
      if (m_FullWarned)
        return;
      // Set under the lock, so only one thread ever reaches the warning until Reset clears the
      // flag.
      m_FullWarned = true;
    }
    // logged outside the lock: the log sink is someone else's code
    VEXA_WARN("IGTLMeasurements") << "The latency measurements are full (" << MaximumNumberOfMeasurements
                                  << " measurements): later ones are not recorded until Reset.";
  }

  bool IGTLMeasurements::ExportData(std::string filename)
  {
    // Numbers in the classic form whatever the process's locale is; the
    // process's locale itself is left alone. Formatted under the lock rather
    // than copying a million list entries first.
    std::ostringstream text;
    text.imbue(std::locale::classic());
    bool any = false;
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      // Decided under the lock together with the text, so the result matches what was written.
      any = !m_MeasurementPoints.empty();
      text << m_MeasurementPoints.size() << "\n";
      for (const auto &point : m_MeasurementPoints)
      {
        // std::map iteration gives ascending point order; each line starts with its pair count.
        text << static_cast<unsigned long long>(point.second.size()) << ";" << point.first << ";";
        for (const auto &measurement : point.second)
          text << measurement.first << ";" << measurement.second << ";";
        text << "\n";
      }
    }
    const std::string bytes = text.str();

    try
    {
      ReplaceFileSafely(filename, [&bytes](const std::string &writePath) {
        std::ofstream out(writePath, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        // Checked after close, so a failure while flushing (such as a size limit) also throws and
        // leaves the earlier file in place.
        if (!out)
          throw std::runtime_error("writing \"" + writePath + "\" failed");
      });
    }
    catch (const std::exception &e)
    {
      VEXA_ERROR("IGTLMeasurements") << "Cannot write the measurements to \"" << filename << "\": " << e.what();
      return false;
    }
    // False with no measurements even though the "0" file was written.
    return any;
  }

  void IGTLMeasurements::Reset()
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Clears the data, the count and the warning flag but not m_IsStarted, so recording goes on.
    m_MeasurementPoints.clear();
    m_NumberOfMeasurements = 0;
    m_FullWarned = false;
  }

  void IGTLMeasurements::SetStarted(bool started)
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_IsStarted = started;
  }
}
