#include "vexaUSDeviceReaderXML.h"

#include <vexaLog.h>

#include <vexaRegularFile.h>
#include <vexaXmlReader.h>

#include <QString>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vexa
{
  namespace
  {
    // A configuration file is a few kilobytes; anything far larger is not one.
    // It bounds the bytes the parser reads, and so the time of the parse.
    constexpr std::size_t kMaximumFileSize = std::size_t(16) << 20;

    // The limits of the device form's resolution fields: a picture beyond
    // them is never what a user set up, and one of 100000 x 100000 pixels
    // asks for 30 GB every frame.
    constexpr int kMinimumResolution = 10;
    constexpr int kMaximumResolution = 2048;

    // Millimetres per pixel: from the smallest spacing the device form
    // takes to 100 mm, at which a picture of the form's smallest size still
    // spans a metre, beyond any ultrasound field; the z spacing of a 2-D
    // picture, 1, lies within. Beyond them a picture's geometry means
    // nothing (1e308 overflows its extent, 1e-308 draws nothing).
    constexpr double kMinimumSpacing = 0.000001;
    constexpr double kMaximumSpacing = 100.0;

    // No element of a configuration has more than a dozen attributes.
    constexpr int kMaximumAttributes = DefaultMaximumXmlAttributes;

    /** A value that is not what its attribute takes; carries the reason. */
    struct BadValue : std::runtime_error
    {
      using std::runtime_error::runtime_error;
    };

    /** The attributes of one element, read as the device form reads its fields (Qt's notation of numbers). */
    class Attributes
    {
    public:
      Attributes(std::string_view element, const XmlAttributes &attributes)
        : m_Element(element), m_Attributes(attributes)
      {
      }

      bool Has(const char *name) const { return m_Attributes.Find(name) != nullptr; }

      void Text(const char *name, std::string &target) const
      {
        if (const char *value = m_Attributes.Find(name))
          target = value;
      }

      void Integer(const char *name, int &target) const
      {
        if (!Has(name))
          return;
        bool ok = false;
        const int value = Value(name).toInt(&ok);
        if (!ok)
          Fail(name, "a whole number");
        target = value;
      }

      void IntegerFromTo(const char *name, int &target, int minimum, int maximum) const
      {
        if (!Has(name))
          return;
        bool ok = false;
        const int value = Value(name).toInt(&ok);
        if (!ok || value < minimum || value > maximum)
          Fail(name, ("a whole number from " + std::to_string(minimum) + " to " + std::to_string(maximum)).c_str());
        target = value;
      }

      void Unsigned(const char *name, std::uint32_t &target) const
      {
        if (!Has(name))
          return;
        bool ok = false;
        const uint value = Value(name).toUInt(&ok);
        if (!ok)
          Fail(name, "a whole number from 0 to 4294967295");
        target = value;
      }

      void Real(const char *name, double &target) const
      {
        RealFromTo(name, target, -std::numeric_limits<double>::max(), std::numeric_limits<double>::max(), "a number");
      }

      void Spacing(const char *name, double &target) const
      {
        RealFromTo(name, target, kMinimumSpacing, kMaximumSpacing, "a spacing from 0.000001 to 100 mm per pixel");
      }

      /** A number from `minimum` to `maximum` (so never NaN nor infinite). */
      void RealFromTo(const char *name, double &target, double minimum, double maximum, const char *what) const
      {
        if (!Has(name))
          return;
        bool ok = false;
        // QString::toDouble reads the "C" locale's notation whatever the program's locale
        const double value = Value(name).toDouble(&ok);
        if (!ok || !(value >= minimum && value <= maximum))
          Fail(name, what);
        target = value;
      }

      void Boolean(const char *name, bool &target) const
      {
        if (!Has(name))
          return;
        const std::string_view value = m_Attributes.Find(name);
        if (value == "true")
          target = true;
        else if (value == "false")
          target = false;
        else
          Fail(name, "true or false");
      }

    private:
      QString Value(const char *name) const { return QString::fromUtf8(m_Attributes.Find(name)); }

      [[noreturn]] void Fail(const char *name, const char *what) const
      {
        throw BadValue("the attribute " + std::string(name) + " of <" + std::string(m_Element) + "> is \"" +
                       m_Attributes.Find(name) + "\", not " + what);
      }

      std::string_view m_Element;
      const XmlAttributes &m_Attributes;
    };

    /**
     * Fills a record from the elements it knows; elements it does not know
     * are passed over with all they hold (written by a later version: not
     * ours to judge).
     */
    class ConfigurationHandler : public XmlHandler
    {
    public:
      explicit ConfigurationHandler(USDeviceReaderXML::USVideoDeviceConfigData_ &config) : m_Config(config) {}

      /** The line of the last element read, for a BadValue's record. */
      int Line() const { return m_Line; }

      void StartElement(std::string_view name, const XmlAttributes &xmlAttributes, int line) override
      {
        m_Line = line;
        const Attributes attributes(name, xmlAttributes);
        const Place parent = m_Places.empty() ? Place::Document : m_Places.back();
        Place place = Place::Other;
        if (parent == Place::Document)
        {
          if (name != "ultrasoundDevice")
            throw BadValue("the first element is <" + std::string(name) + ">, not <ultrasoundDevice>");
          if (!attributes.Has("fileversion"))
            throw BadValue("<ultrasoundDevice> has no fileversion");
          attributes.Real("fileversion", m_Config.fileversion);
          place = Place::Root;
        }
        else if (parent == Place::Root && name == "general")
        {
          attributes.Text("deviceType", m_Config.deviceType);
          attributes.Text("deviceName", m_Config.deviceName);
          attributes.Text("manufacturer", m_Config.manufacturer);
          attributes.Text("model", m_Config.model);
          attributes.Text("comment", m_Config.comment);
        }
        else if (parent == Place::Root && name == "video")
        {
          attributes.Integer("deviceIndex", m_Config.deviceIndex);
          attributes.Text("filePath", m_Config.filePath);
          attributes.Boolean("useGreyscale", m_Config.useGreyscale);
          attributes.Boolean("useResolutionOverride", m_Config.useResolutionOverride);
          attributes.IntegerFromTo("resolutionWidth", m_Config.resolutionWidth, kMinimumResolution, kMaximumResolution);
          attributes.IntegerFromTo("resolutionHeight", m_Config.resolutionHeight, kMinimumResolution,
                                   kMaximumResolution);
        }
        else if (parent == Place::Root && name == "probes")
          place = Place::Probes;
        else if (parent == Place::Probes && name == "probe")
        {
          m_Probe = USProbe::New();
          attributes.Text("name", m_ProbeName);
          m_Probe->SetName(m_ProbeName);
          place = Place::Probe;
        }
        else if (parent == Place::Probe && name == "depth")
        {
          if (!attributes.Has("value"))
            throw BadValue("a <depth> of the probe \"" + m_ProbeName + "\" has no value");
          int depth = 0;
          attributes.Integer("value", depth);
          Vector3D spacing;
          spacing.Fill(1.0);
          attributes.Spacing("spacingX", spacing[0]);
          attributes.Spacing("spacingY", spacing[1]);
          attributes.Spacing("spacingZ", spacing[2]);
          m_Probe->SetDepthAndSpacing(depth, spacing);
        }
        else if (parent == Place::Probe && name == "cropping")
        {
          USProbe::USProbeCropping_ c;
          attributes.Unsigned("top", c.top);
          attributes.Unsigned("bottom", c.bottom);
          attributes.Unsigned("left", c.left);
          attributes.Unsigned("right", c.right);
          m_Probe->SetProbeCropping(c.top, c.bottom, c.left, c.right);
        }
        m_Places.push_back(place);
      }

      void EndElement(std::string_view, int line) override
      {
        m_Line = line;
        if (m_Places.back() == Place::Probe)
        {
          m_Config.probes.push_back(m_Probe);
          m_Probe = nullptr;
          m_ProbeName.clear();
        }
        m_Places.pop_back();
      }

    private:
      /** Where an element stands: what its children are read as. */
      enum class Place
      {
        Document,
        Root,
        Probes,
        Probe,
        Other // nothing inside is read
      };

      USDeviceReaderXML::USVideoDeviceConfigData_ &m_Config;
      std::vector<Place> m_Places;
      USProbe::Pointer m_Probe;
      std::string m_ProbeName;
      int m_Line = 0;
    };
  }

  bool USDeviceReaderXML::IsKnownFileVersion(double version) { return version == 1.0; }

  USDeviceReaderXML::USDeviceReaderXML() = default;
  USDeviceReaderXML::~USDeviceReaderXML() = default;

  void USDeviceReaderXML::SetFilename(const std::string &filename) { m_Filename = filename; }

  bool USDeviceReaderXML::ReadUltrasoundDeviceConfiguration()
  {
    m_ReadError.clear();
    const auto refuse = [this](const std::string &reason) {
      m_ReadError = reason;
      VEXA_ERROR("USDeviceReaderXML") << m_ReadError;
      return false;
    };
    std::string bytes;
    switch (ReadRegularFile(m_Filename, kMaximumFileSize, bytes))
    {
      case RegularFileRead::Read:
        break;
      case RegularFileRead::TooLarge:
        return refuse("The device configuration file \"" + m_Filename + "\" has more than " +
                      std::to_string(kMaximumFileSize) + " bytes; a configuration has far fewer.");
      case RegularFileRead::Missing:
      case RegularFileRead::NotRegular:
      case RegularFileRead::CannotBeRead:
        return refuse("Cannot read the device configuration file \"" + m_Filename +
                      "\": it does not exist, is not a regular file or cannot be read.");
    }

    USVideoDeviceConfigData_ config;
    ConfigurationHandler handler(config);
    try
    {
      ParseXml(bytes.data(), bytes.size(), handler, kMaximumAttributes);
    }
    catch (const BadValue &e)
    {
      return refuse("The device configuration file \"" + m_Filename + "\", line " + std::to_string(handler.Line()) +
                    ": " + e.what() + ".");
    }
    catch (const XmlError &e)
    {
      const std::string column = e.Column() > 0 ? ", column " + std::to_string(e.Column()) : std::string();
      return refuse("The device configuration file \"" + m_Filename + "\", line " + std::to_string(e.Line()) + column +
                    ": " + e.what() + ".");
    }
    m_Config = std::move(config);
    return true;
  }
}
