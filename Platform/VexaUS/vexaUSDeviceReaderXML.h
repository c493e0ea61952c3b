#ifndef vexaUSDeviceReaderXML_h
#define vexaUSDeviceReaderXML_h

#include "VexaUSExports.h"
#include "vexaUSProbe.h"

#include <string>
#include <vector>

namespace vexa
{
  /**
   * Reads a device configuration file (the format is described in
   * Platform/VexaUS/README.md) through the system's XML reader (ParseXml).
   * A file that is missing, not a regular file, larger than 16 MiB, not well
   * formed, has an element with more than 64 attributes, declarations of its
   * own or an encoding other than UTF-8, UTF-16 or ISO-8859-1, or holds
   * values that are not what their attribute takes (a resolution beyond 10
   * to 2048 pixels, a spacing beyond 0.000001 to 100 mm per pixel, ...) makes
   * ReadUltrasoundDeviceConfiguration return false, with an error record
   * naming the file, the line and the value; the record then stays as it
   * was. File versions and device types are not judged here: they reach the
   * caller, which decides what it can use (IsKnownFileVersion).
   */
  class VEXAUS_EXPORT USDeviceReaderXML
  {
  public:
    /** A video device's configuration; texts are UTF-8. */
    struct USVideoDeviceConfigData_
    {
      double fileversion = 0.0;
      std::string deviceType;
      std::string deviceName;
      std::string manufacturer;
      std::string model;
      std::string comment;
      int deviceIndex = 0;
      std::string filePath;
      bool useGreyscale = true;
      bool useResolutionOverride = false;
      int resolutionWidth = 640;
      int resolutionHeight = 480;
      std::vector<USProbe::Pointer> probes;
    };

    USDeviceReaderXML();
    ~USDeviceReaderXML();

    void SetFilename(const std::string &filename);
    std::string GetFilename() const { return m_Filename; }

    /** Reads the file into the record; false on failure (see the class comment). */
    bool ReadUltrasoundDeviceConfiguration();

    /**
     * Why the last read failed, naming the file (and the line and value, where
     * one is at fault), as the error record says it; empty after a read that
     * succeeded.
     */
    std::string GetReadError() const { return m_ReadError; }

    /** Whether a caller that makes a device knows the file version: 1.0 alone, the version the writer writes. */
    static bool IsKnownFileVersion(double version);

    /** The record of the last successful read (defaults before). */
    USVideoDeviceConfigData_ &GetUSVideoDeviceConfigData() { return m_Config; }

  private:
    std::string m_Filename;
    std::string m_ReadError;
    USVideoDeviceConfigData_ m_Config;
  };
}

#endif
