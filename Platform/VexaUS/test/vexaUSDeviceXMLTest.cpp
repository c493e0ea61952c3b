// Device configuration files: what the writer writes the reader reads back
// unchanged, whatever the names and the locale; broken files are refused
// with a record; versions and device types the form does not know pass.

#include <vexaUSDeviceReaderXML.h>
#include <vexaUSDeviceWriterXML.h>

#include "vexaUSCrowdedConfigurations.h"

#include <vexaTestTemporaryFolder.h>
#include <vorlenLogSink.h>

#include <QLocale>

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <locale>
#include <sstream>

using Config = vexa::USDeviceReaderXML::USVideoDeviceConfigData_;
using vexa::USProbe;
using vexa::test::TemporaryFolder;

namespace
{
  // Fills all three components of a spacing; the commas are the comma operator, one assignment
  // each.
  vexa::Vector3D Spacing(double x, double y, double z)
  {
    vexa::Vector3D s;
    s[0] = x, s[1] = y, s[2] = z;
    return s;
  }

  // Every value is chosen to strain the writer: quotes, <, > and & in a name, non-ASCII text, a
  // newline and a tab, a spacing with fifteen significant digits, a spacing of 1e-6, a depth of 0,
  // a cropping at the largest 32-bit value and a probe with no depths at all.
  Config FullConfig()
  {
    Config c;
    c.fileversion = 1.0;
    c.deviceType = "video";
    c.deviceName = "Gerät №1 \"front\" <left> & right";
    c.manufacturer = "Ultraschall GmbH";
    c.model = "超音波 Model";
    c.comment = "line one\nline two\ttabbed";
    c.deviceIndex = 3;
    c.filePath = "/data/clips/Übung 1.avi";
    c.useGreyscale = false;
    c.useResolutionOverride = true;
    c.resolutionWidth = 1920;
    c.resolutionHeight = 1080;
    USProbe::Pointer linear = USProbe::New("Linear L14");
    linear->SetDepthAndSpacing(30, Spacing(0.1, 0.123456789012345, 1.0));
    linear->SetDepthAndSpacing(50, Spacing(1e-6, 0.25, 2.0));
    linear->SetProbeCropping(1, 2, 3, 4);
    USProbe::Pointer convex = USProbe::New("Konvex é");
    convex->SetDepth(0);
    convex->SetProbeCropping(0, std::numeric_limits<std::uint32_t>::max(), 0, 7);
    USProbe::Pointer bare = USProbe::New("No depths");
    c.probes = {linear, convex, bare};
    return c;
  }

  // A mismatch in probe count stops this helper only, since ASSERT returns from the void function;
  // probes are then compared pairwise by index only when the counts agree, each named in its
  // failure message.
  void ExpectEqual(const Config &a, const Config &b)
  {
    EXPECT_EQ(a.fileversion, b.fileversion);
    EXPECT_EQ(a.deviceType, b.deviceType);
    EXPECT_EQ(a.deviceName, b.deviceName);
    EXPECT_EQ(a.manufacturer, b.manufacturer);
    EXPECT_EQ(a.model, b.model);
    EXPECT_EQ(a.comment, b.comment);
    EXPECT_EQ(a.deviceIndex, b.deviceIndex);
    EXPECT_EQ(a.filePath, b.filePath);
    EXPECT_EQ(a.useGreyscale, b.useGreyscale);
    EXPECT_EQ(a.useResolutionOverride, b.useResolutionOverride);
    EXPECT_EQ(a.resolutionWidth, b.resolutionWidth);
    EXPECT_EQ(a.resolutionHeight, b.resolutionHeight);
    ASSERT_EQ(a.probes.size(), b.probes.size());
    for (std::size_t i = 0; i < a.probes.size(); ++i)
      EXPECT_TRUE(a.probes[i]->IsEqualToProbe(b.probes[i])) << a.probes[i]->GetName();
  }

  bool Write(const std::string &path, const Config &config)
  {
    vexa::USDeviceWriterXML writer;
    writer.SetFilename(path);
    return writer.WriteUltrasoundVideoDeviceConfiguration(config);
  }

  // Binary mode writes the bytes unchanged; the temporary stream is flushed and closed at the end
  // of the statement, before any read.
  void Spit(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

  /** A numeric punctuation that writes 1.234,5 as the German style does. */
  struct CommaDecimal : std::numpunct<char>
  {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // Groups of three digits with '.' between them and ',' as the decimal point: 1234.5 prints as
    // 1.234,5, so a number formatted through the global locale would show it.
    std::string do_grouping() const override { return "\3"; }
  };

  /** Sets the process's locales to a comma-decimal one for the scope. */
  struct CommaLocale
  {
    // std::locale::global returns the locale it replaces, kept in previous; the new locale owns
    // the CommaDecimal facet. Qt's default locale is switched too, so both libraries format with a
    // comma.
    CommaLocale() : previous(std::locale::global(std::locale(std::locale::classic(), new CommaDecimal)))
    {
      QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
    ~CommaLocale()
    {
      // Qt's default goes back to C, not to whatever default it had before the constructor ran.
      std::locale::global(previous);
      QLocale::setDefault(QLocale::c());
    }
    std::locale previous;
  };
}

TEST(USDeviceXML, RoundTripKeepsEveryValueInAnyLocale)
{
  TemporaryFolder folder;
  const std::string path = folder.File("device.xml");
  const Config written = FullConfig();
  // Set after FullConfig and before writing, and alive to the end of the test, so the write and
  // both reads happen under the comma locale.
  CommaLocale locale;
  ASSERT_TRUE(Write(path, written));
  const std::string text = vexa::test::ReadFile(path);
  // Offset 0 means the declaration opens the file, with nothing before it.
  EXPECT_EQ(0u, text.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
  EXPECT_NE(std::string::npos, text.find("spacingY=\"0.25\"")) << "numbers in the C locale";
  EXPECT_NE(std::string::npos, text.find("超音波 Model")) << "texts as UTF-8";

  vexa::USDeviceReaderXML reader;
  reader.SetFilename(path);
  ASSERT_TRUE(reader.ReadUltrasoundDeviceConfiguration());
  ExpectEqual(written, reader.GetUSVideoDeviceConfigData());

  // writing again replaces the whole file
  Config shorter;
  shorter.fileversion = 1.0;
  shorter.deviceType = "video";
  // The shorter config has no probes and empty texts; if stale bytes of the longer file survived,
  // the read would fail or bring back FullConfig's values.
  ASSERT_TRUE(Write(path, shorter));
  ASSERT_TRUE(reader.ReadUltrasoundDeviceConfiguration());
  ExpectEqual(shorter, reader.GetUSVideoDeviceConfigData());
}

TEST(USDeviceXML, UnknownVersionsDeviceTypesAndElementsPassToTheCaller)
{
  TemporaryFolder folder;
  const std::string path = folder.File("later.xml");
  Spit(path, "<?xml version=\"1.0\"?>\n"
             "<ultrasoundDevice fileversion=\"2.5\">\n"
             "  <general deviceType=\"igtl\" manufacturer=\"M\" futureField=\"x\"/>\n"
             "  <network host=\"example\"><port>1</port></network>\n"
             "  <probes><probe name=\"P\"><depth value=\"10\"/><focus/></probe><array/></probes>\n"
             "</ultrasoundDevice>\n");
  vexa::USDeviceReaderXML reader;
  reader.SetFilename(path);
  ASSERT_TRUE(reader.ReadUltrasoundDeviceConfiguration());
  const Config &c = reader.GetUSVideoDeviceConfigData();
  EXPECT_EQ(2.5, c.fileversion);
  EXPECT_EQ("igtl", c.deviceType);
  EXPECT_EQ("M", c.manufacturer);
  EXPECT_TRUE(c.useGreyscale) << "absent values keep their defaults";
  ASSERT_EQ(1u, c.probes.size());
  // The depth has no spacing attributes, and the test expects a spacing of 1.0 in x for it; the
  // unknown <focus/> and <array/> add no probe.
  EXPECT_EQ(1.0, c.probes[0]->GetSpacingForGivenDepth(10)[0]);
}

TEST(USDeviceXML, BrokenFilesAreRefusedWithARecordAndChangeNothing)
{
  TemporaryFolder folder;
  const std::string good = folder.File("good.xml");
  ASSERT_TRUE(Write(good, FullConfig()));
  const std::string goodText = vexa::test::ReadFile(good);
  // Builds one broken variant of the writer's own output by replacing the first occurrence of
  // from; a from that is not found is reported and leaves the good text, which then also fails the
  // refusal check.
  const auto replace = [&](const std::string &from, const std::string &to) {
    std::string text = goodText;
    const std::size_t at = text.find(from);
    EXPECT_NE(std::string::npos, at) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };

  struct Case
  {
    const char *what;
    std::string content; // written to the file; "" with `create` false means no file
    bool create = true;
  };
  // Each case differs from a valid file in one respect, so the refusal can come only from that.
  // For example, 4294967296 is 2^32, one above the largest cropping FullConfig writes and reads
  // back.
  const std::vector<Case> cases = {
    {"missing file", "", false},
    {"empty file", ""},
    {"not XML", "just text"},
    {"cut short", goodText.substr(0, goodText.size() / 2)},
    {"another root", "<?xml version=\"1.0\"?><device fileversion=\"1.0\"/>"},
    {"no file version", replace("fileversion=\"1\"", "")},
    {"file version not a number", replace("fileversion=\"1\"", "fileversion=\"one\"")},
    {"file version with a comma", replace("fileversion=\"1\"", "fileversion=\"1,0\"")},
    {"greyscale not a truth value", replace("useGreyscale=\"false\"", "useGreyscale=\"yes\"")},
    {"device index not a number", replace("deviceIndex=\"3\"", "deviceIndex=\"3x\"")},
    {"depth not a number", replace("value=\"30\"", "value=\"thirty\"")},
    {"depth without value", replace("value=\"30\"", "")},
    {"negative spacing", replace("spacingX=\"0.1\"", "spacingX=\"-0.1\"")},
    {"spacing not finite", replace("spacingX=\"0.1\"", "spacingX=\"inf\"")},
    {"negative cropping", replace("top=\"1\"", "top=\"-1\"")},
    {"cropping beyond 32 bits", replace("top=\"1\"", "top=\"4294967296\"")},
    {"unclosed element", replace("</probes>", "")},
    {"trailing garbage", goodText + "<extra/>"},
  };
  for (const Case &c : cases)
  {
    const std::string path = folder.File("broken.xml");
    // Clears the previous case's file so that "missing file" really finds none; the result of
    // remove is ignored because the file may not exist.
    std::remove(path.c_str());
    if (c.create)
      Spit(path, c.content);
    vexa::USDeviceReaderXML reader;
    reader.SetFilename(path);
    // A marker set before the read: if it is still there afterwards, the refused read left the
    // held configuration alone.
    reader.GetUSVideoDeviceConfigData().model = "untouched";
    vorlen::CapturingSink sink;
    EXPECT_FALSE(reader.ReadUltrasoundDeviceConfiguration()) << c.what;
    EXPECT_TRUE(sink.Contains(path, 2)) << c.what << ": the record names the file";
    EXPECT_EQ("untouched", reader.GetUSVideoDeviceConfigData().model) << c.what;
    EXPECT_TRUE(reader.GetUSVideoDeviceConfigData().probes.empty()) << c.what;
  }

  // a folder, and a file far larger than any configuration
  vexa::USDeviceReaderXML reader;
  vorlen::CapturingSink sink;
  // A folder given as the file name must be refused too.
  reader.SetFilename(folder.Path().string());
  EXPECT_FALSE(reader.ReadUltrasoundDeviceConfiguration());
  const std::string huge = folder.File("huge.xml");
  {
    std::ofstream out(huge, std::ios::binary);
    out << "<?xml version=\"1.0\"?><ultrasoundDevice fileversion=\"1\"><!--";
    // Seventeen blocks of 1 MiB inside a comment: the file is well-formed and differs from a valid
    // one only in its size of more than 17 MiB.
    const std::string block(1 << 20, 'x');
    for (int i = 0; i < 17; ++i)
      out << block;
    out << "--></ultrasoundDevice>";
  }
  reader.SetFilename(huge);
  EXPECT_FALSE(reader.ReadUltrasoundDeviceConfiguration());
  // One record for each of the two refused reads, both caught by the same sink.
  EXPECT_EQ(2u, sink.Texts(2).size());
}

TEST(USDeviceXML, ImplausibleValuesAndCrowdedElementsAreRefusedNamingFileLineAndValue)
{
  // one element a line, so that the line of each refusal is known
  const std::vector<std::string> lines = {
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
    "<ultrasoundDevice fileversion=\"1\">",
    "  <general deviceType=\"video\" deviceName=\"Bench\" manufacturer=\"Acme\" model=\"L14\" comment=\"c\"/>",
    "  <video deviceIndex=\"0\" filePath=\"/data/clip.avi\" useGreyscale=\"true\" useResolutionOverride=\"true\" "
    "resolutionWidth=\"640\" resolutionHeight=\"480\"/>",
    "  <probes>",
    "    <probe name=\"Linear\">",
    "      <depth value=\"30\" spacingX=\"0.1\" spacingY=\"0.1\" spacingZ=\"1\"/>",
    "    </probe>",
    "  </probes>",
    "</ultrasoundDevice>",
  };
  // Writes the lines with one replacement on the given 1-based line; a from that is not found is
  // reported and the line kept as it is.
  const auto file = [&](std::size_t line, const std::string &from, const std::string &to) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i)
    {
      std::string l = lines[i];
      if (i + 1 == line)
      {
        const std::size_t at = l.find(from);
        EXPECT_NE(std::string::npos, at) << from;
        if (at != std::string::npos)
          l.replace(at, from.size(), to);
      }
      text += l + "\n";
    }
    return text;
  };
  // n attributes a<i>="<value>"
  const auto attributes = [](int n, const std::string &value) {
    std::string text;
    for (int i = 0; i < n; ++i)
      text += " a" + std::to_string(i) + "=\"" + value + "\"";
    return text;
  };
  const std::string general = "<general deviceType=\"video\"";
  const std::string doctype = "<!DOCTYPE ultrasoundDevice [<!ATTLIST general" + [] {
    std::string list;
    for (int i = 0; i < 65; ++i)
      list += " d" + std::to_string(i) + " CDATA \"x\"";
    return list;
  }() + ">]>";

  struct Case
  {
    const char *what;
    std::string content;
    int line;             // of the refusal; 0: the file loads
    std::string fragment; // of the record: the value, or what is wrong
  };
  const std::vector<Case> cases = {
    {"the largest resolution", file(4, "\"640\"", "\"2048\""), 0, ""},
    {"the smallest resolution", file(4, "\"480\"", "\"10\""), 0, ""},
    {"a width beyond the form's", file(4, "\"640\"", "\"2049\""), 4, "resolutionWidth of <video> is \"2049\""},
    {"a width of 20000", file(4, "\"640\"", "\"20000\""), 4, "\"20000\", not a whole number from 10 to 2048"},
    {"a height of 100000", file(4, "\"480\"", "\"100000\""), 4, "resolutionHeight of <video> is \"100000\""},
    {"a width below the form's", file(4, "\"640\"", "\"9\""), 4, "\"9\""},
    {"a negative height", file(4, "\"480\"", "\"-480\""), 4, "\"-480\""},
    {"the smallest spacing", file(7, "spacingX=\"0.1\"", "spacingX=\"0.000001\""), 0, ""},
    {"the largest spacing", file(7, "spacingZ=\"1\"", "spacingZ=\"100\""), 0, ""},
    {"a spacing of 1e308", file(7, "spacingX=\"0.1\"", "spacingX=\"1e308\""), 7, "spacingX of <depth> is \"1e308\""},
    {"a spacing of 1e-308", file(7, "spacingY=\"0.1\"", "spacingY=\"1e-308\""), 7, "\"1e-308\", not a spacing"},
    {"a spacing above 100", file(7, "spacingZ=\"1\"", "spacingZ=\"100.5\""), 7, "\"100.5\""},
    {"a spacing of nan", file(7, "spacingZ=\"1\"", "spacingZ=\"nan\""), 7, "\"nan\""},
    {"64 attributes whose values hold = and >", file(3, general, general + attributes(59, "a=b>c'd")), 0, ""},
    {"65 attributes", file(3, general, general + attributes(60, "x")), 3, "<general> has more than 64 attributes"},
    {"100000 attributes", file(4, "<video", "<video" + attributes(100000, "1")), 4,
     "<video> has more than 64 attributes"},
    {"many = in a comment, a CDATA section and an instruction",
     file(5, "<probes>",
          "<!--" + attributes(100, "<>") + "--><probes><![CDATA[" + attributes(100, "") + "]]><?pi" +
            attributes(100, "") + "?>"),
     0, ""},
    // attributes given by default are declarations of the file's own: refused, however few
    {"65 attributes by default", file(1, "?>", "?>" + doctype), 1, "declares the attribute \"d0\" of <general>"},
    {"a few attributes by default",
     file(1, "?>", "?>\n<!DOCTYPE ultrasoundDevice [<!ATTLIST general extra CDATA \"a=b>c\"> <!-- \" -->]>"), 2,
     "declares the attribute \"extra\" of <general>"},
  };
  TemporaryFolder folder;
  for (const Case &c : cases)
  {
    const std::string path = folder.File("device.xml");
    Spit(path, c.content);
    vexa::USDeviceReaderXML reader;
    reader.SetFilename(path);
    reader.GetUSVideoDeviceConfigData().model = "untouched";
    vorlen::CapturingSink sink;
    const bool read = reader.ReadUltrasoundDeviceConfiguration();
    if (c.line == 0)
    {
      EXPECT_TRUE(read) << c.what << ": " << ::testing::PrintToString(sink.Texts(2));
      EXPECT_EQ("L14", reader.GetUSVideoDeviceConfigData().model) << c.what;
      continue;
    }
    EXPECT_FALSE(read) << c.what;
    EXPECT_EQ("untouched", reader.GetUSVideoDeviceConfigData().model) << c.what;
    const std::vector<std::string> errors = sink.Texts(2);
    // Exactly one record is wanted; otherwise all of them are shown and the rest of this case is
    // skipped.
    if (errors.size() != 1u)
    {
      ADD_FAILURE() << c.what << ": " << ::testing::PrintToString(errors);
      continue;
    }
    // The record must begin with the file's path and the refusal's line, and it must hold the
    // fragment somewhere.
    EXPECT_EQ(0u,
              errors[0].find("The device configuration file \"" + path + "\", line " + std::to_string(c.line) + ": "))
      << c.what << ": " << errors[0];
    EXPECT_NE(std::string::npos, errors[0].find(c.fragment)) << c.what << ": " << errors[0];
  }
}

TEST(USDeviceXML, TheAttributeCapHoldsHoweverTheFileIsSpelt)
{
  TemporaryFolder folder;
  const auto &spellings = vexa::test::ConfigurationSpellings();
  for (std::size_t s = 0; s < spellings.size(); ++s)
  {
    const vexa::test::ConfigurationSpelling &spelling = spellings[s];
    for (const int attributes : {64, 65, 100000})
    {
      const std::string what = std::string(spelling.what) + ", " + std::to_string(attributes) + " attributes";
      const std::string path = folder.File("device.xml");
      Spit(path, vexa::test::CrowdedConfiguration(s, attributes));
      vexa::USDeviceReaderXML reader;
      reader.SetFilename(path);
      reader.GetUSVideoDeviceConfigData().model = "untouched";
      vorlen::CapturingSink sink;
      const bool read = reader.ReadUltrasoundDeviceConfiguration();
      if (spelling.legitimate && attributes <= 64)
      {
        EXPECT_TRUE(read) << what << ": " << reader.GetReadError();
        EXPECT_EQ("L14", reader.GetUSVideoDeviceConfigData().model) << what;
        EXPECT_EQ(vexa::test::CrowdedComment(s), reader.GetUSVideoDeviceConfigData().comment) << what;
        continue;
      }
      EXPECT_FALSE(read) << what;
      EXPECT_EQ("untouched", reader.GetUSVideoDeviceConfigData().model) << what;
      EXPECT_EQ(0u, reader.GetReadError().find("The device configuration file \"" + path + "\", line " +
                                               std::to_string(spelling.line) + ": " + spelling.refusal))
        << what << ": " << reader.GetReadError();
      // The sink must hold exactly one record, identical to GetReadError.
      EXPECT_EQ(std::vector<std::string>{reader.GetReadError()}, sink.Texts(2)) << what;
    }
  }
}

TEST(USDeviceXML, AWriteThatCannotBeDoneSaysSo)
{
  TemporaryFolder folder;
  vorlen::CapturingSink sink;
  // A missing parent folder, a folder as the path and an empty path give three failed writes, each
  // leaving one record.
  EXPECT_FALSE(Write(folder.File("no/such/folder/device.xml"), FullConfig()));
  EXPECT_FALSE(Write(folder.Path(), FullConfig())) << "a folder";
  EXPECT_FALSE(Write("", FullConfig()));
  EXPECT_EQ(3u, sink.Texts(2).size());
}
