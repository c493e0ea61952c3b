#ifndef vexaIGTLMeasurements_h
#define vexaIGTLMeasurements_h

#include "OstrelExports.h"

#include <vexaCommon.h>

#include <itkObject.h>

#include <cstddef>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace vexa
{
  /**
   * Latency measurements of the process: at numbered measurement points,
   * pairs of a time stamp (nanoseconds) and an index, recorded while started
   * and written to a text file for later analysis. There is one, made by
   * Ostrel's module activator when the module starts and registered as a
   * service; reach it with GetInstance(). Safe to use from several threads.
   *
   * The file: a line with the number of measurement points, then one line
   * per point in ascending order: the number of pairs, the point, then each
   * pair's time stamp and index, every field followed by ";":
   *
   *   2
   *   2;1;1000;5;2000;6;
   *   1;3;1500;5;
   */
  class OSTREL_EXPORT IGTLMeasurements : public itk::Object
  {
  public:
    vexaClassMacroItkParent(IGTLMeasurements, itk::Object);

    typedef std::list<std::pair<long long, unsigned int>> MeasurementList;
    typedef std::map<unsigned int, MeasurementList> MeasurementPoints;

    /**
     * At most this many measurements are kept, all points together; once
     * full, newer ones are dropped (the recorded stretch stays contiguous)
     * and one warning says so, until Reset. Each costs about 48 bytes here
     * and about 25 in the file, so a full recording takes some 50 MB of
     * memory and a 25 MB export, instead of growing without end when nobody
     * stops it (5 million took 240 MB). A million holds an hour of a 60 Hz
     * image stream measured at four points.
     */
    static constexpr std::size_t MaximumNumberOfMeasurements = 1000000;

    /** The process's measurements (the registered service), or null while Ostrel's module is not started. */
    static IGTLMeasurements *GetInstance();

    /**
     * Records (timestamp, index) at `measurementPoint` while started and not
     * full (see MaximumNumberOfMeasurements); a time stamp of 0 means now
     * (steady clock, ns).
     */
    void AddMeasurement(unsigned int measurementPoint, unsigned int index, long long timestamp = 0);

    /**
     * Writes the file in a private folder beside it and replaces it in one
     * step (vexa::ReplaceFileSafely): a write that fails (a full disk, a
     * target that cannot be written, a FIFO that no reader has open) leaves
     * an earlier file as it was, logs
     * an error naming the file and returns false. With no measurements the
     * file holds the single line "0" and the answer is false as well.
     */
    bool ExportData(std::string filename);

    /** Forgets every measurement (the bound's warning may come again); the started flag stays. */
    void Reset();

    /** Recording is on while started; it starts off. */
    void SetStarted(bool started);

  private:
    friend class IGTLModuleActivator;
    vexaFactorylessNewMacro(IGTLMeasurements);

    IGTLMeasurements();
    ~IGTLMeasurements() override;

    std::mutex m_Mutex; // guards the members below
    MeasurementPoints m_MeasurementPoints;
    std::size_t m_NumberOfMeasurements = 0; // over all points
    bool m_FullWarned = false;
    bool m_IsStarted;
  };
}

#endif
