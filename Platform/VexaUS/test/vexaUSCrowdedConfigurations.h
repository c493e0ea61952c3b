#ifndef vexaUSCrowdedConfigurations_h
#define vexaUSCrowdedConfigurations_h

// Device configurations whose <general> element has a given number of
// attributes, spelt in the ways a file can hide them from a check that
// reads other than what the parser reads. Shared by the reader's tests and
// its benchmark.

#include <QString>

#include <string>
#include <vector>

namespace vexa
{
  namespace test
  {
    struct ConfigurationSpelling
    {
      const char *what;
      /** Whether the spelling itself is one a configuration may have. */
      bool legitimate;
      /** Where the reader refuses it: the crowded element's line, or that of what is not legitimate. */
      int line;
      /** What the refusal names; for a legitimate spelling, the element with too many attributes. */
      const char *refusal;
    };

    // Line 1 the XML declaration, line 2 the prolog, line 3 the root, line 4 <general>.
    inline const std::vector<ConfigurationSpelling> &ConfigurationSpellings()
    {
      static const std::vector<ConfigurationSpelling> spellings = {
        {"plain UTF-8", true, 4, "the element <general> has more than 64 attributes"},
        {"a document type declaration without an internal subset", true, 4,
         "the element <general> has more than 64 attributes"},
        {"an instruction holding a double quote in the internal subset", false, 2,
         "the document type declaration has an internal subset"},
        {"an instruction holding an apostrophe in the internal subset", false, 2,
         "the document type declaration has an internal subset"},
        {"UTF-16 with a byte order mark and U+2200 in a value", true, 4,
         "the element <general> has more than 64 attributes"},
        {"ISO-8859-1", true, 4, "the element <general> has more than 64 attributes"},
        {"IBM037 (EBCDIC)", false, 1, "the document is in the encoding \"IBM037\", which is not read"},
        {"an internal entity that expands to the element", false, 2,
         "the document type declaration declares the entity \"e\""},
      };
      return spellings;
    }

    /** Bytes of ASCII text in EBCDIC (code page 037); what else a configuration holds is not needed. */
    inline std::string ToIbm037(const std::string &ascii)
    {
      std::string out;
      for (const char c : ascii)
      {
        char e = '\x6F'; // '?'
        if (c >= 'a' && c <= 'i')
          e = char(0x81 + (c - 'a'));
        else if (c >= 'j' && c <= 'r')
          e = char(0x91 + (c - 'j'));
        else if (c >= 's' && c <= 'z')
          e = char(0xA2 + (c - 's'));
        else if (c >= 'A' && c <= 'I')
          e = char(0xC1 + (c - 'A'));
        else if (c >= 'J' && c <= 'R')
          e = char(0xD1 + (c - 'J'));
        else if (c >= 'S' && c <= 'Z')
          e = char(0xE2 + (c - 'S'));
        else if (c >= '0' && c <= '9')
          e = char(0xF0 + (c - '0'));
        else
        {
          const std::string from = " .<>=\"'/?!-\n";
          const char to[] = "\x40\x4B\x4C\x6E\x7E\x7F\x7D\x61\x6F\x5A\x60\x25";
          const std::size_t at = from.find(c);
          if (at != std::string::npos)
            e = to[at];
        }
        out += e;
      }
      return out;
    }

    /** The comment of CrowdedConfiguration, in UTF-8: a character the encoding holds beyond ASCII. */
    inline std::string CrowdedComment(std::size_t spelling)
    {
      return std::string(ConfigurationSpellings().at(spelling).what) == "ISO-8859-1" ? "\xC3\xA9" : "\xE2\x88\x80";
    }

    /**
     * A configuration of the `spelling`-th spelling whose <general> has
     * `attributes` attributes (at least 3: deviceType, model "L14" and
     * comment CrowdedComment), as the bytes of the file.
     */
    inline std::string CrowdedConfiguration(std::size_t spelling, int attributes)
    {
      const std::string what = ConfigurationSpellings().at(spelling).what;
      const bool entity = what.find("entity") != std::string::npos;
      const char quote = entity ? '\'' : '"';
      const auto attribute = [&](const std::string &name, const std::string &value) {
        return " " + name + "=" + quote + value + quote;
      };
      std::string general = "<general" + attribute("deviceType", "video") + attribute("model", "L14") +
                            attribute("comment", CrowdedComment(spelling));
      for (int i = 3; i < attributes; ++i)
        general += attribute("a" + std::to_string(i), "1");
      general += "/>";

      std::string encoding = "UTF-8";
      std::string prolog = "<!-- crowded -->";
      std::string root = "<ultrasoundDevice fileversion=\"1\">\n  " + general + "\n</ultrasoundDevice>\n";
      if (what.find("without an internal subset") != std::string::npos)
        prolog = "<!DOCTYPE ultrasoundDevice>";
      else if (what.find("double quote") != std::string::npos)
        prolog = "<!DOCTYPE ultrasoundDevice [<?x \"?>]>";
      else if (what.find("apostrophe") != std::string::npos)
        prolog = "<!DOCTYPE ultrasoundDevice [<?note it's here?>]>";
      else if (entity)
      {
        prolog = "<!DOCTYPE ultrasoundDevice [<!ENTITY e \"" + general + "\">]>";
        root = "<ultrasoundDevice fileversion=\"1\">\n  &e;\n</ultrasoundDevice>\n";
      }
      else if (what.find("UTF-16") != std::string::npos)
        encoding = "UTF-16";
      else if (what.find("ISO-8859-1") != std::string::npos)
        encoding = "ISO-8859-1";
      else if (what.find("IBM037") != std::string::npos)
        encoding = "IBM037";
      const std::string declaration = "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>\n";
      const std::string text = declaration + prolog + "\n" + root;

      if (encoding == "UTF-16")
      {
        std::string bytes = "\xFF\xFE";
        for (const QChar c : QString::fromStdString(text))
          bytes += std::string{char(c.unicode() & 0xFF), char(c.unicode() >> 8)};
        return bytes;
      }
      if (encoding == "ISO-8859-1")
        return QString::fromStdString(text).toLatin1().toStdString();
      if (encoding == "IBM037")
        return declaration + ToIbm037(prolog + "\n" + root);
      return text;
    }
  }
}

#endif
