// The shared XML reader: the handler gets what the parser read, in UTF-8,
// whatever encoding the document is in; the attribute cap is the caller's;
// a handler's refusal stops the parse and comes back unchanged.

#include <vexaXmlReader.h>

#include <QString>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
  /** Writes down what it is given: "<name a=v ...>@line", "</name>", "text". */
  struct Recorder : vexa::XmlHandler
  {
    std::vector<std::string> events;
    // StartElement throws std::logic_error for an element of this name before recording it. This
    // lets the test check that the refusal escapes the parse and that nothing after it is
    // reported.
    std::string throwAt; // an element whose start the handler refuses

    void StartElement(std::string_view name, const vexa::XmlAttributes &attributes, int line) override
    {
      if (name == throwAt)
        throw std::logic_error("the handler's own");
      std::string e = "<" + std::string(name);
      for (std::size_t i = 0; i < attributes.Size(); ++i)
        e += " " + std::string(attributes.Name(i)) + "=" + std::string(attributes.Value(i));
      events.push_back(e + ">@" + std::to_string(line));
    }
    void EndElement(std::string_view name, int) override { events.push_back("</" + std::string(name) + ">"); }
    void Text(std::string_view text, int) override
    {
      // Consecutive text pieces are joined into one event, because a parser may deliver text in
      // several pieces, for example around an entity reference. An entry starting with '<' is an
      // element, so text after one starts a new entry.
      if (!events.empty() && events.back()[0] != '<')
        events.back() += text;
      else
        events.emplace_back(text);
    }
  };

  // Each QChar is one 16-bit unit, split into a high and a low byte and ordered by endianness
  // after a byte order mark. For example, U+00E9 becomes 00 E9 big-endian and E9 00 little-endian.
  std::string Utf16(const std::string &utf8, bool bigEndian)
  {
    const QString text = QString::fromUtf8(utf8.data(), int(utf8.size()));
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const QChar c : text)
    {
      const char high = char(c.unicode() >> 8), low = char(c.unicode() & 0xFF);
      bytes += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
  }
}

TEST(XmlReader, EveryEncodingReadReachesTheHandlerAsUtf8)
{
  const std::string body = "\n<a x=\"\xE2\x88\x80 &lt;&amp;&#x2200;\xC3\xA9\">\n \xC3\xA9&gt;<b/></a>";
  const std::vector<std::string> expected = {"<a x=\xE2\x88\x80 <&\xE2\x88\x80\xC3\xA9>@2", "\n \xC3\xA9>", "<b>@3",
                                             "</b>", "</a>"};
  struct Case
  {
    const char *what;
    std::string bytes;
  };
  // ISO-8859-1 cannot hold the first character, so it is written as a reference, while é is the
  // single byte E9 that the parser must turn into two UTF-8 bytes.
  const std::string latin1Body = "\n<a x=\"&#x2200; &lt;&amp;&#x2200;\xE9\">\n \xE9&gt;<b/></a>";
  const std::vector<Case> cases = {
    {"UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + body},
    {"UTF-8 without a declaration", body.substr(1).insert(0, "<?xml version=\"1.0\"?>\n")},
    {"UTF-16 little-endian", Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + body, false)},
    {"UTF-16 big-endian", Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + body, true)},
    {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + latin1Body},
  };
  for (const Case &c : cases)
  {
    Recorder recorder;
    // A parse error is recorded as a failure and the events are still compared, so one broken case
    // does not hide the others.
    try
    {
      vexa::ParseXml(c.bytes.data(), c.bytes.size(), recorder);
    }
    catch (const vexa::XmlError &e)
    {
      ADD_FAILURE() << c.what << ": line " << e.Line() << ": " << e.what();
    }
    EXPECT_EQ(expected, recorder.events) << c.what;
  }
}

TEST(XmlReader, TheCapIsTheCallersAndAHandlersRefusalStopsTheParse)
{
  const std::string text = "<r>\n<e a=\"1\" b=\"2\" c=\"3\"/>\n<stop/><after/></r>";
  {
    Recorder recorder;
    recorder.throwAt = "stop";
    // A cap of 3 admits <e>'s three attributes. The handler's logic_error must come out of
    // ParseXml as that same type, not as an XmlError.
    EXPECT_THROW(vexa::ParseXml(text.data(), text.size(), recorder, 3), std::logic_error);
    EXPECT_EQ((std::vector<std::string>{"<r>@1", "\n", "<e a=1 b=2 c=3>@2", "</e>", "\n"}), recorder.events)
      << "nothing after the refusal";
  }
  Recorder recorder;
  try
  {
    vexa::ParseXml(text.data(), text.size(), recorder, 2);
    ADD_FAILURE() << "three attributes read under a cap of two";
  }
  catch (const vexa::XmlError &e)
  {
    EXPECT_EQ(2, e.Line());
    EXPECT_STREQ("the element <e> has more than 2 attributes", e.what());
  }
  EXPECT_EQ((std::vector<std::string>{"<r>@1", "\n"}), recorder.events);
}
