/*
 * Turns probe XML into an Illumination. ReadProbeFile reads the file under a size cap and refuses
 * anything but a regular file, then hands the text to ParseProbe. ParseProbe drives the XML reader
 * with a ProbeHandler, which accepts a single <probe> root whose children are <source> elements.
 * ParseSource turns each source's attributes into a LightSource that is appended to the caller's
 * Illumination. Errors from the reader, the handler and Illumination::Validate all leave as
 * std::runtime_error prefixed with the origin and, where known, the line.
 */
#include "vexaMcxyzProbe.h"

#include <vexaRegularFile.h>
#include <vexaXmlReader.h>

#include <QString>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace vexa
{
  namespace mcxyz
  {
    namespace
    {
      // A probe holds a handful of sources; anything far larger is not a probe file.
      constexpr std::size_t MaximumProbeFileBytes = 1 << 20;
      // Checked before each push_back, so the 4097th <source> throws instead of letting the vector
      // keep growing.
      constexpr std::size_t MaximumSources = 4096;

      std::string Where(const std::string &origin, int line) { return origin + ", line " + std::to_string(line); }

      /** A number in the "C" notation that fills the whole text and is finite. */
      double ParseNumber(std::string_view text, const std::string &name, const std::string &where)
      {
        // Trimming drops surrounding white space, and the classic locale fixes the decimal point
        // to '.', so "1.5" reads the same whatever the process locale and "1,5" is refused.
        const std::string s = QString::fromUtf8(text.data(), int(text.size())).trimmed().toStdString();
        std::istringstream in(s);
        in.imbue(std::locale::classic());
        double value = 0;
        in >> value;
        // Refuses empty text, text that does not start with a number, trailing characters (for
        // "2.5cm" the stream stops before the end, so eof is not set) and values that read as
        // infinite or NaN; " 2.5 " is accepted as 2.5.
        if (s.empty() || in.fail() || !in.eof() || !std::isfinite(value))
          throw std::runtime_error(where + ": attribute \"" + name + "\" is not a number: \"" + s + "\"");
        return value;
      }

      LightSource::Profile ParseProfile(std::string_view text, const std::string &where)
      {
        // Names match exactly after trimming, so "Pencil" or "DISC" is refused.
        const QString p = QString::fromUtf8(text.data(), int(text.size())).trimmed();
        if (p == "pencil")
          return LightSource::Profile::Pencil;
        if (p == "gaussian")
          return LightSource::Profile::Gaussian;
        if (p == "disc")
          return LightSource::Profile::Disc;
        if (p == "rectangle")
          return LightSource::Profile::Rectangle;
        throw std::runtime_error(where + ": unknown profile \"" + p.toStdString() +
                                 "\" (pencil, gaussian, disc or rectangle)");
      }

      LightSource ParseSource(const XmlAttributes &attributes, const std::string &where)
      {
        LightSource src;
        // An attribute that is absent keeps the LightSource default (pencil at the origin,
        // direction (0, 0, 1), weight 1); an unknown name throws instead of being ignored.
        for (std::size_t i = 0; i < attributes.Size(); ++i)
        {
          const std::string name(attributes.Name(i));
          const std::string_view value = attributes.Value(i);
          if (name == "profile")
            src.profile = ParseProfile(value, where);
          else if (name == "x")
            src.positionCm[0] = ParseNumber(value, name, where);
          else if (name == "y")
            src.positionCm[1] = ParseNumber(value, name, where);
          else if (name == "z")
            src.positionCm[2] = ParseNumber(value, name, where);
          else if (name == "dirX")
            src.direction[0] = ParseNumber(value, name, where);
          else if (name == "dirY")
            src.direction[1] = ParseNumber(value, name, where);
          else if (name == "dirZ")
            src.direction[2] = ParseNumber(value, name, where);
          else if (name == "radius")
            src.radiusCm = ParseNumber(value, name, where);
          else if (name == "width")
            src.widthCm = ParseNumber(value, name, where);
          else if (name == "length")
            src.lengthCm = ParseNumber(value, name, where);
          else if (name == "weight")
            src.weight = ParseNumber(value, name, where);
          else
            throw std::runtime_error(where + ": unknown attribute \"" + name + "\" of <source>");
        }
        // Only the notation is checked here; ranges such as negative radii or zero directions are
        // left to Illumination::Validate in ParseProbe.
        return src;
      }

      /** One <probe> of <source> elements, nothing else. */
      class ProbeHandler : public XmlHandler
      {
      public:
        // Both references are kept, not copied, so the Illumination and the origin string must
        // outlive the handler, as ParseProbe's locals do.
        ProbeHandler(Illumination &illumination, const std::string &origin)
          : m_Illumination(illumination), m_Origin(origin)
        {
        }

        bool SawRoot() const { return m_SawRoot; }

        void StartElement(std::string_view name, const XmlAttributes &attributes, int line) override
        {
          // Raised before the checks, so the root element is depth 1 and its children depth 2.
          ++m_Depth;
          if (m_Depth == 1)
          {
            if (name != "probe")
              throw std::runtime_error(Where(m_Origin, line) + ": the root element is <" + std::string(name) +
                                       ">, not <probe>");
            m_SawRoot = true;
          }
          else if (m_Depth == 2 && name == "source")
          {
            if (m_Illumination.sources.size() >= MaximumSources)
              throw std::runtime_error(Where(m_Origin, line) + ": more than " + std::to_string(MaximumSources) +
                                       " light sources");
            m_Illumination.sources.push_back(ParseSource(attributes, Where(m_Origin, line)));
          }
          else
          {
            // A child other than <source>, or any element nested inside a source (depth 3), ends
            // the parse here.
            throw std::runtime_error(Where(m_Origin, line) + ": unexpected element <" + std::string(name) + ">");
          }
        }

        void EndElement(std::string_view, int) override { --m_Depth; }

        // Any text that is not ASCII blanks, at any depth, is refused; only the four characters
        // below are skipped.
        void Text(std::string_view text, int line) override
        {
          // XML's own white space between elements only: a no-break space is text
          const char *const blank = " \t\r\n";
          const std::size_t first = text.find_first_not_of(blank);
          if (first == std::string_view::npos)
            return;
          const std::size_t last = text.find_last_not_of(blank);
          // Only the trimmed part is quoted in the message, and left(40) cuts it to at most 40
          // characters.
          const QString shown = QString::fromUtf8(text.data() + first, int(last - first + 1));
          throw std::runtime_error(Where(m_Origin, line) + ": unexpected text \"" + shown.left(40).toStdString() +
                                   "\"");
        }

      private:
        Illumination &m_Illumination;
        const std::string &m_Origin;
        // Set once the root is accepted; ParseProbe refuses the input if it never was.
        bool m_SawRoot = false;
        int m_Depth = 0;
      };
    }

    Illumination ParseProbe(const std::string &xmlText, const std::string &origin)
    {
      Illumination ill;
      ProbeHandler handler(ill, origin);
      try
      {
        // Only XmlError is caught below; the handler's runtime_errors already carry origin and
        // line and pass through unchanged.
        ParseXml(xmlText.data(), xmlText.size(), handler);
      }
      catch (const XmlError &e)
      {
        throw std::runtime_error(Where(origin, e.Line()) + ": " + e.what());
      }
      if (!handler.SawRoot())
        throw std::runtime_error(origin + ": no <probe> element");
      try
      {
        // Validation runs only after the whole document is read, so it sees every source; its
        // invalid_argument is rewrapped so callers catch a single exception type.
        ill.Validate();
      }
      catch (const std::invalid_argument &e)
      {
        throw std::runtime_error(origin + ": " + e.what());
      }
      return ill;
    }

    Illumination ReadProbeFile(const std::string &path)
    {
      // opened once and checked by its descriptor: a FIFO at the name is
      // refused at once instead of holding the program in its open
      std::string text;
      int error = 0;
      // `error` holds the errno value for the Missing and CannotBeRead cases, which strerror turns
      // into the message.
      switch (ReadRegularFile(path, MaximumProbeFileBytes, text, &error))
      {
        case RegularFileRead::Read:
          break;
        case RegularFileRead::TooLarge:
          throw std::runtime_error("The probe file \"" + path + "\" is larger than 1 MiB; it is not a probe file");
        case RegularFileRead::NotRegular:
          throw std::runtime_error("Cannot open the probe file \"" + path + "\": it is not a regular file");
        case RegularFileRead::Missing:
        case RegularFileRead::CannotBeRead:
          throw std::runtime_error("Cannot open the probe file \"" + path + "\": " + std::strerror(error));
      }
      // This origin text prefixes every message ParseProbe throws.
      return ParseProbe(text, "probe file \"" + path + "\"");
    }
  }
}
