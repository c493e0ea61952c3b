#include "vexaUSDeviceReaderXML.h"

#include <vexaLog.h>

#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <cctype>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

namespace vexa
{
  namespace
  {
    // A configuration file is a few kilobytes; anything far larger is not one.
    constexpr qint64 kMaximumFileSize = qint64(16) << 20;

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

    // No element of a configuration has more than a dozen attributes. Qt's
    // reader compares every attribute of an element with every other one,
    // so an element with 100000 of them takes half a minute: such a file is
    // refused before Qt parses it. Attributes a document type declaration
    // gives by default count alike.
    constexpr int kMaximumAttributes = 64;

    /** A value that is not what its attribute takes; carries the reason. */
    struct BadValue : std::runtime_error
    {
      using std::runtime_error::runtime_error;
    };

    class Attributes
    {
    public:
      explicit Attributes(const QXmlStreamReader &xml)
        : m_Attributes(xml.attributes()), m_Element(xml.name().toString())
      {
      }

      bool Has(const char *name) const { return m_Attributes.hasAttribute(QLatin1String(name)); }

      void Text(const char *name, std::string &target) const
      {
        if (Has(name))
          target = m_Attributes.value(QLatin1String(name)).toString().toStdString();
      }

      void Integer(const char *name, int &target) const
      {
        if (!Has(name))
          return;
        bool ok = false;
        const int value = m_Attributes.value(QLatin1String(name)).toInt(&ok);
        if (!ok)
          Fail(name, "a whole number");
        target = value;
      }

      void IntegerFromTo(const char *name, int &target, int minimum, int maximum) const
      {
        if (!Has(name))
          return;
        bool ok = false;
        const int value = m_Attributes.value(QLatin1String(name)).toInt(&ok);
        if (!ok || value < minimum || value > maximum)
          Fail(name, ("a whole number from " + std::to_string(minimum) + " to " + std::to_string(maximum)).c_str());
        target = value;
      }

      void Unsigned(const char *name, std::uint32_t &target) const
      {
        if (!Has(name))
          return;
        bool ok = false;
        const uint value = m_Attributes.value(QLatin1String(name)).toUInt(&ok);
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
        // QStringRef::toDouble reads the "C" locale's notation whatever the program's locale
        const double value = m_Attributes.value(QLatin1String(name)).toDouble(&ok);
        if (!ok || !(value >= minimum && value <= maximum))
          Fail(name, what);
        target = value;
      }

      void Boolean(const char *name, bool &target) const
      {
        if (!Has(name))
          return;
        const QStringRef value = m_Attributes.value(QLatin1String(name));
        if (value == QLatin1String("true"))
          target = true;
        else if (value == QLatin1String("false"))
          target = false;
        else
          Fail(name, "true or false");
      }

    private:
      [[noreturn]] void Fail(const char *name, const char *what) const
      {
        throw BadValue("the attribute " + std::string(name) + " of <" + m_Element.toStdString() + "> is \"" +
                       m_Attributes.value(QLatin1String(name)).toString().toStdString() + "\", not " + what);
      }

      QXmlStreamAttributes m_Attributes;
      QString m_Element;
    };

    USProbe::Pointer ReadProbe(QXmlStreamReader &xml)
    {
      USProbe::Pointer probe = USProbe::New();
      std::string name;
      Attributes(xml).Text("name", name);
      probe->SetName(name);
      while (xml.readNextStartElement())
      {
        const Attributes attributes(xml);
        if (xml.name() == QLatin1String("depth"))
        {
          if (!attributes.Has("value"))
            throw BadValue("a <depth> of the probe \"" + name + "\" has no value");
          int depth = 0;
          attributes.Integer("value", depth);
          Vector3D spacing;
          spacing.Fill(1.0);
          attributes.Spacing("spacingX", spacing[0]);
          attributes.Spacing("spacingY", spacing[1]);
          attributes.Spacing("spacingZ", spacing[2]);
          probe->SetDepthAndSpacing(depth, spacing);
        }
        else if (xml.name() == QLatin1String("cropping"))
        {
          USProbe::USProbeCropping_ c;
          attributes.Unsigned("top", c.top);
          attributes.Unsigned("bottom", c.bottom);
          attributes.Unsigned("left", c.left);
          attributes.Unsigned("right", c.right);
          probe->SetProbeCropping(c.top, c.bottom, c.left, c.right);
        }
        xml.skipCurrentElement();
      }
      return probe;
    }

    /** Where a document holds too many attributes for one element, and what. */
    struct Crowding
    {
      int line = 0; // 0: nowhere
      std::string what;
    };

    bool StartsWith(const char *p, const char *end, const char *text)
    {
      const std::size_t length = std::strlen(text);
      return std::size_t(end - p) >= length && std::memcmp(p, text, length) == 0;
    }

    /**
     * Finds the first start tag with more than kMaximumAttributes
     * attributes, and a document type declaration that gives more than that
     * by default, in one pass over the bytes: an attribute is an "=" outside
     * quotes within a tag (values may hold "=" and ">"), comments, CDATA
     * sections and processing instructions are passed over. A document that
     * is not well formed is left to Qt's reader, which says what is wrong.
     * The markup is looked for as ASCII bytes, as the writer writes it
     * (UTF-8).
     */
    Crowding FindCrowdedElement(const QByteArray &bytes)
    {
      const char *p = bytes.constData();
      const char *const end = p + bytes.size();
      int line = 1;
      // Moves past `close`, counting lines; false at the end of the bytes.
      const auto skipPast = [&](const char *close) {
        for (; p < end; ++p)
        {
          if (StartsWith(p, end, close))
          {
            p += std::strlen(close);
            return true;
          }
          if (*p == '\n')
            ++line;
        }
        return false;
      };
      while (p < end)
      {
        if (*p != '<')
        {
          if (*p == '\n')
            ++line;
          ++p;
          continue;
        }
        if (StartsWith(p, end, "<!--"))
        {
          p += 4;
          skipPast("-->");
        }
        else if (StartsWith(p, end, "<![CDATA["))
          skipPast("]]>");
        else if (StartsWith(p, end, "<?"))
          skipPast("?>");
        else if (StartsWith(p, end, "<!"))
        {
          // The document type declaration, with its internal subset in
          // brackets: each quoted literal of an attribute-list declaration
          // is a default value, an attribute every such element gets.
          int defaults = 0;
          int depth = 0;
          bool inList = false;
          char quote = 0;
          for (p += 2; p < end; ++p)
          {
            const char c = *p;
            if (c == '\n')
              ++line;
            if (quote != 0)
            {
              if (c == quote)
                quote = 0;
            }
            else if (StartsWith(p, end, "<!--"))
            {
              p += 4;
              if (!skipPast("-->"))
                break;
              --p;
            }
            else if (StartsWith(p, end, "<!ATTLIST"))
              inList = true;
            else if (c == '"' || c == '\'')
            {
              quote = c;
              if (inList && ++defaults > kMaximumAttributes)
                return {line, "the document type declaration gives more than " + std::to_string(kMaximumAttributes) +
                                " attributes by default"};
            }
            else if (c == '[')
              ++depth;
            else if (c == ']')
              --depth;
            else if (c == '>')
            {
              if (inList)
                inList = false;
              else if (depth <= 0)
              {
                ++p;
                break;
              }
            }
          }
        }
        else
        {
          // a start tag (or an end tag, which has no "=")
          const int tagLine = line;
          const char *name = ++p;
          while (p < end && !std::isspace(static_cast<unsigned char>(*p)) && *p != '>' && *p != '/')
            ++p;
          const std::string element(name, p);
          int attributes = 0;
          char quote = 0;
          for (; p < end; ++p)
          {
            const char c = *p;
            if (c == '\n')
              ++line;
            if (quote != 0)
            {
              if (c == quote)
                quote = 0;
            }
            else if (c == '"' || c == '\'')
              quote = c;
            else if (c == '=')
            {
              if (++attributes > kMaximumAttributes)
                return {tagLine, "the element <" + element + "> has more than " + std::to_string(kMaximumAttributes) +
                                   " attributes"};
            }
            else if (c == '>')
            {
              ++p;
              break;
            }
          }
        }
      }
      return {};
    }
  }

  bool USDeviceReaderXML::IsKnownFileVersion(double version) { return version == 1.0; }

  USDeviceReaderXML::USDeviceReaderXML() = default;
  USDeviceReaderXML::~USDeviceReaderXML() = default;

  void USDeviceReaderXML::SetFilename(const std::string &filename) { m_Filename = filename; }

  bool USDeviceReaderXML::ReadUltrasoundDeviceConfiguration()
  {
    m_ReadError.clear();
    const auto refuse = [this](const std::ostream &reason) {
      m_ReadError = static_cast<const std::ostringstream &>(reason).str();
      VEXA_ERROR("USDeviceReaderXML") << m_ReadError;
      return false;
    };
    const QString path = QString::fromStdString(m_Filename);
    QFile file(path);
    if (m_Filename.empty() || !QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
    {
      return refuse(std::ostringstream() << "Cannot read the device configuration file \"" << m_Filename
                                         << "\": it does not exist or cannot be opened.");
    }
    if (file.size() > kMaximumFileSize)
    {
      return refuse(std::ostringstream() << "The device configuration file \"" << m_Filename << "\" has " << file.size()
                                         << " bytes; a configuration has far fewer.");
    }

    const QByteArray bytes = file.read(kMaximumFileSize + 1);
    if (bytes.size() > kMaximumFileSize)
    {
      return refuse(std::ostringstream() << "The device configuration file \"" << m_Filename << "\" has more than "
                                         << kMaximumFileSize << " bytes; a configuration has far fewer.");
    }
    const Crowding crowding = FindCrowdedElement(bytes);
    if (crowding.line != 0)
    {
      return refuse(std::ostringstream() << "The device configuration file \"" << m_Filename << "\", line "
                                         << crowding.line << ": " << crowding.what << ".");
    }

    USVideoDeviceConfigData_ config;
    QXmlStreamReader xml(bytes);
    try
    {
      if (!xml.readNextStartElement())
        throw BadValue("there is no element");
      if (xml.name() != QLatin1String("ultrasoundDevice"))
        throw BadValue("the first element is <" + xml.name().toString().toStdString() + ">, not <ultrasoundDevice>");
      {
        const Attributes root(xml);
        if (!root.Has("fileversion"))
          throw BadValue("<ultrasoundDevice> has no fileversion");
        root.Real("fileversion", config.fileversion);
      }
      while (xml.readNextStartElement())
      {
        const Attributes attributes(xml);
        if (xml.name() == QLatin1String("general"))
        {
          attributes.Text("deviceType", config.deviceType);
          attributes.Text("deviceName", config.deviceName);
          attributes.Text("manufacturer", config.manufacturer);
          attributes.Text("model", config.model);
          attributes.Text("comment", config.comment);
          xml.skipCurrentElement();
        }
        else if (xml.name() == QLatin1String("video"))
        {
          attributes.Integer("deviceIndex", config.deviceIndex);
          attributes.Text("filePath", config.filePath);
          attributes.Boolean("useGreyscale", config.useGreyscale);
          attributes.Boolean("useResolutionOverride", config.useResolutionOverride);
          attributes.IntegerFromTo("resolutionWidth", config.resolutionWidth, kMinimumResolution, kMaximumResolution);
          attributes.IntegerFromTo("resolutionHeight", config.resolutionHeight, kMinimumResolution, kMaximumResolution);
          xml.skipCurrentElement();
        }
        else if (xml.name() == QLatin1String("probes"))
        {
          while (xml.readNextStartElement())
          {
            if (xml.name() == QLatin1String("probe"))
              config.probes.push_back(ReadProbe(xml));
            else
              xml.skipCurrentElement();
          }
        }
        else
          xml.skipCurrentElement(); // written by a later version: not ours to judge
      }
      // the rest of the document must be well formed too
      while (!xml.atEnd() && !xml.hasError())
        xml.readNext();
    }
    catch (const BadValue &e)
    {
      return refuse(std::ostringstream() << "The device configuration file \"" << m_Filename << "\", line "
                                         << xml.lineNumber() << ": " << e.what() << ".");
    }
    if (xml.hasError())
    {
      return refuse(std::ostringstream() << "The device configuration file \"" << m_Filename << "\", line "
                                         << xml.lineNumber() << ", column " << xml.columnNumber() << ": "
                                         << xml.errorString().toStdString() << ".");
    }
    m_Config = std::move(config);
    return true;
  }
}
