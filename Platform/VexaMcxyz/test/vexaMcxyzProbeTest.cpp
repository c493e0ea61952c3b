/*
 * Tests the probe reader. ParseProbe turns XML text into an Illumination, with a file name used in
 * its messages; ReadProbeFile reads one from a path and must refuse what is not a regular file or
 * is over 1 MiB. Every refusal is a std::runtime_error whose text starts with the file name, gives
 * the line where there is one, and names the fault. The cases cover attributes and their defaults,
 * malformed or unexpected XML, the cap of 64 attributes per element, document type declarations
 * and encodings.
 */
#include <vexaMcxyzProbe.h>

#include <vexaTestTemporaryFolder.h>

#include <QString>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <fstream>
#include <stdexcept>

using namespace vexa::mcxyz;

TEST(ProbeFile, SourcesAreReadWithTheirProfilesAndDefaults)
{
  // Five sources: two rectangles, a Gaussian, a disc and one with no attributes. "test" is the
  // file name used in messages.
  const Illumination ill = ParseProbe(R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- two fibre bundles beside a linear array, tilted towards its centre line -->
<probe name="linear">
  <source profile="rectangle" x="0" y="-0.4" z="-0.2" dirX="0" dirY="0.2" dirZ="1" width="0.1" length="2.4"
          weight="1"/>
  <source profile="rectangle" x="0" y="0.4" z="-0.2" dirY="-0.2" dirZ="1" width="0.1" length="2.4"/>
  <source profile="gaussian" radius="0.25" weight="0.5"/>
  <source profile="disc" radius="1e-1" z="0.0"/>
  <source/>
</probe>)",
                                      "test");
  ASSERT_EQ(5u, ill.sources.size());
  const LightSource &a = ill.sources[0];
  EXPECT_EQ(LightSource::Profile::Rectangle, a.profile);
  EXPECT_DOUBLE_EQ(-0.4, a.positionCm[1]);
  EXPECT_DOUBLE_EQ(-0.2, a.positionCm[2]);
  EXPECT_DOUBLE_EQ(0.2, a.direction[1]);
  EXPECT_DOUBLE_EQ(0.1, a.widthCm);
  EXPECT_DOUBLE_EQ(2.4, a.lengthCm);
  // A left-out attribute takes its default, 0 for dirX.
  EXPECT_DOUBLE_EQ(0.0, ill.sources[1].direction[0]); // dirX left out
  EXPECT_EQ(LightSource::Profile::Gaussian, ill.sources[2].profile);
  EXPECT_DOUBLE_EQ(0.5, ill.sources[2].weight);
  // "1e-1" in exponent form must read as 0.1.
  EXPECT_DOUBLE_EQ(0.1, ill.sources[3].radiusCm);
  // A bare <source/> gives a pencil beam along +z with weight 1.
  EXPECT_EQ(LightSource::Profile::Pencil, ill.sources[4].profile);
  EXPECT_DOUBLE_EQ(1.0, ill.sources[4].direction[2]);
  EXPECT_DOUBLE_EQ(1.0, ill.sources[4].weight);
}

TEST(ProbeFile, FaultsAreRefusedWithWhereAndWhat)
{
  const std::vector<std::pair<std::string, std::string>> cases = {
    {"<probe><source x=\"1,5\"/></probe>", "attribute \"x\" is not a number: \"1,5\""},
    {"<probe><source x=\"nan\"/></probe>", "is not a number"},
    {"<probe><source x=\"\"/></probe>", "is not a number"},
    {"<probe><source profile=\"laser\"/></probe>", "unknown profile \"laser\""},
    {"<probe><source colour=\"red\"/></probe>", "unknown attribute \"colour\""},
    {"<probe><fibre/></probe>", "unexpected element <fibre>"},
    {"<probe><source><source/></source></probe>", "unexpected element <source>"},
    {"<probe>light</probe>", "unexpected text \"light\""},
    {"<probe>\xc2\xa0</probe>", "unexpected text \"\xc2\xa0\""}, // a no-break space is no XML white space
    {"<laser/>", "the root element is <laser>"},
    {"<probe><source></probe>", "not a well-formed XML file"},
    {"", "not a well-formed XML file"},
    {"<probe/>", "no light source"},
    {"<probe><source dirX=\"0\" dirY=\"0\" dirZ=\"0\"/></probe>", "no direction"},
    {"<probe><source radius=\"-1\"/></probe>", "negative or non-finite size"},
    {"<probe><source weight=\"0\"/></probe>", "sum to zero"},
    {"<probe>\n\n<source y=\"x\"/></probe>", "line 3"},
  };
  for (const auto &c : cases)
  {
    try
    {
      ParseProbe(c.first, "probe.xml");
      ADD_FAILURE() << c.first << ": accepted";
    }
    catch (const std::runtime_error &e)
    {
      const std::string text = e.what();
      EXPECT_NE(std::string::npos, text.find(c.second)) << c.first << ": " << text;
      // The message must start with the file name given to ParseProbe.
      EXPECT_EQ(0u, text.find("probe.xml")) << text;
    }
  }
}

TEST(ProbeFile, TheAttributeCapAndTheRefusedSpellingsHoldAsForADeviceConfiguration)
{
  // n attributes on the root, which takes any
  const auto root = [](int n, char quote) {
    std::string text = "<probe";
    for (int i = 0; i < n; ++i)
      text += " a" + std::to_string(i) + "=" + quote + "1" + quote;
    return text + ">";
  };
  const std::string sources = "<source profile=\"disc\" radius=\"0.3\"/></probe>";
  // Writes two leading marker bytes, then each UTF-16 code unit of the text low byte first.
  const auto utf16 = [](const std::string &utf8) {
    std::string bytes = "\xFF\xFE";
    for (const QChar c : QString::fromStdString(utf8))
      bytes += std::string{char(c.unicode() & 0xFF), char(c.unicode() >> 8)};
    return bytes;
  };
  struct Case
  {
    std::string what;
    std::string text;
    std::string refusal; // "" when it loads
  };
  const std::vector<Case> cases = {
    {"64 attributes", "<?xml version=\"1.0\"?>\n" + root(64, '"') + sources, ""},
    {"65 attributes", "<?xml version=\"1.0\"?>\n" + root(65, '"') + sources,
     "probe.xml, line 2: the element <probe> has more than 64 attributes"},
    {"90,000 attributes", "\n\n" + root(90000, '"') + sources,
     "probe.xml, line 3: the element <probe> has more than 64 attributes"},
    {"an instruction holding a quote in the internal subset", "<!DOCTYPE probe [<?x \"?>]>\n" + root(1, '"') + sources,
     "probe.xml, line 1: the document type declaration has an internal subset"},
    {"an internal entity that expands to the element",
     "<!DOCTYPE probe [\n<!ENTITY e \"" + root(65, '\'') + "\">]>&e;" + sources,
     "probe.xml, line 2: the document type declaration declares the entity \"e\""},
    {"UTF-16, U+2200 in a value",
     utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<probe name=\"\xE2\x88\x80\"" + root(65, '"').substr(6) +
           sources),
     "probe.xml, line 2: the element <probe> has more than 64 attributes"},
    {"IBM037", "<?xml version=\"1.0\" encoding=\"IBM037\"?>" + root(65, '"') + sources,
     "probe.xml, line 1: the document is in the encoding \"IBM037\", which is not read"},
  };
  for (const Case &c : cases)
  {
    try
    {
      const Illumination ill = ParseProbe(c.text, "probe.xml");
      // Only a case with no refusal text may load, and it must give exactly one source.
      EXPECT_EQ("", c.refusal) << c.what << ": accepted";
      EXPECT_EQ(1u, ill.sources.size()) << c.what;
    }
    catch (const std::runtime_error &e)
    {
      EXPECT_NE("", c.refusal) << c.what << ": " << e.what();
      // The refusal text must open the message, file name and line included.
      EXPECT_EQ(0u, std::string(e.what()).find(c.refusal)) << c.what << ": " << e.what();
    }
  }
}

TEST(ProbeFile, FilesThatCannotBeProbesAreRefused)
{
  const vexa::test::TemporaryFolder folder;
  const std::string dir = folder.Path().string();
  // A missing file and a directory must both be refused.
  EXPECT_THROW(ReadProbeFile(dir + "/no such probe.xml"), std::runtime_error);
  EXPECT_THROW(ReadProbeFile(dir), std::runtime_error);

  // A FIFO at the name is refused at once. An open that waited for a writer
  // would hold the simulator for ever: the test then plays the writer to let
  // it go, and fails.
  const std::string fifo = dir + "/probe.fifo";
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  std::future<std::string> reading = std::async(std::launch::async, [&fifo] {
    try
    {
      ReadProbeFile(fifo);
      return std::string("read");
    }
    catch (const std::runtime_error &e)
    {
      return std::string(e.what());
    }
  });
  // Ten seconds allow a refusal to arrive. Past that, the open is held to be waiting, and opening
  // the FIFO for writing lets it return.
  if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
  {
    ADD_FAILURE() << "the probe file's open waits for a writer of the FIFO";
    ::close(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
  }
  // get() waits for the reading to end, which the writer's open above makes possible even when it
  // blocked.
  EXPECT_NE(std::string::npos, reading.get().find("is not a regular file"));

  const std::string big = dir + "/vexaMcxyzProbeTest_big.xml";
  {
    // The stream closes at the end of the block, so every byte is written before the read.
    std::ofstream out(big);
    out << "<probe>";
    // Each tag is 20 bytes, so the file holds 7 + 60000 * 20 + 8 = 1200015 bytes, above 1 MiB =
    // 1048576.
    for (int k = 0; k < 60000; ++k)
      out << "<source weight=\"1\"/>";
    out << "</probe>";
  }
  try
  {
    ReadProbeFile(big);
    ADD_FAILURE() << "a 1 MiB file accepted";
  }
  catch (const std::runtime_error &e)
  {
    EXPECT_NE(std::string::npos, std::string(e.what()).find("larger than 1 MiB")) << e.what();
  }

  // A name holding a space must be read like any other.
  const std::string good = dir + "/vexaMcxyzProbeTest good.xml";
  {
    std::ofstream out(good);
    out << "<probe><source profile=\"disc\" radius=\"0.3\"/></probe>\n";
  }
  const Illumination ill = ReadProbeFile(good);
  ASSERT_EQ(1u, ill.sources.size());
  EXPECT_EQ(LightSource::Profile::Disc, ill.sources[0].profile);
}
