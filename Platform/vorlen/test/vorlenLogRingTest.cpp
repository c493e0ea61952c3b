// The tap beside the sink and the bounded ring a log view reads: what
// reaches them, what the bound drops, and writers on many threads with a
// reader that takes now and then.

#include <vorlenLogRing.h>
#include <vorlenPseudoStream.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
  // Only level and text are set; every other field keeps its default. The default level 1 makes a
  // record a warning.
  vorlen::LogRecord Record(const std::string &text, int level = 1)
  {
    vorlen::LogRecord r;
    r.level = level;
    r.text = text;
    return r;
  }

  // Drops the stamps so that expectations compare texts in the order Take returned them.
  std::vector<std::string> Texts(const std::vector<vorlen::StampedRecord> &records)
  {
    std::vector<std::string> texts;
    for (const auto &r : records)
      texts.push_back(r.record.text);
    return texts;
  }
}

TEST(LogRing, KeepsTheNewestInOrderAndCountsWhatItDropped)
{
  vorlen::LogRing ring(3);
  // Nonzero start values check that Take overwrites `dropped` with zeros on an empty ring, rather
  // than leaving or adding to it.
  vorlen::DroppedRecords dropped{99, 99, 99};
  EXPECT_TRUE(ring.Take(&dropped).empty());
  EXPECT_EQ(0u, dropped.records + dropped.warnings + dropped.errors);

  // Taken before the appends so that the stamps can be bounded from both sides.
  const auto before = std::chrono::system_clock::now();
  ring.Append(Record("a", 0));
  ring.Append(Record("b", 2));
  std::vector<vorlen::StampedRecord> taken = ring.Take(&dropped);
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), Texts(taken));
  EXPECT_EQ(0u, dropped.records);
  EXPECT_EQ(2, taken[1].record.level);
  EXPECT_GE(taken[0].time, before);
  EXPECT_LE(taken[1].time, std::chrono::system_clock::now());

  // full: the oldest go, counted by their level; whatever was taken before does not come again
  const std::vector<std::pair<const char *, int>> appended = {{"c", 2}, {"d", 0}, {"e", 1}, {"f", 3},
                                                              {"g", 1}, {"h", 2}, {"i", 0}, {"j", 0}};
  // The previous Take emptied the 3-slot ring, so c, d and e fill it and each of the next five
  // drops the oldest: c(2), d(0), e(1), f(3) and g(1) go. That gives 5 records, 2 warnings (e, g)
  // and 2 errors (c, and f because level 3 also counts as an error).
  for (const auto &[text, level] : appended)
    ring.Append(Record(text, level));
  EXPECT_EQ((std::vector<std::string>{"h", "i", "j"}), Texts(ring.Take(&dropped)));
  EXPECT_EQ(5u, dropped.records);
  EXPECT_EQ(2u, dropped.warnings);
  EXPECT_EQ(2u, dropped.errors);
  // The counts start over after each Take, so the next Take reports nothing dropped.
  ring.Append(Record("k"));
  EXPECT_EQ(std::vector<std::string>{"k"}, Texts(ring.Take(&dropped)));
  EXPECT_EQ(0u, dropped.records + dropped.warnings + dropped.errors);
}

TEST(LogRing, CutsALongTextWithoutSplittingACharacter)
{
  const std::size_t max = vorlen::LogRing::MaximumTextLength;
  const std::string umlaut = "\xC3\xBC"; // two bytes in UTF-8
  struct Case
  {
    const char *name;
    std::string text;
    std::string kept;
  };
  // Bounded steps back from byte `max` over UTF-8 continuation bytes. In the third case byte `max`
  // is the umlaut's second byte, so the cut lands before the umlaut. In the fourth case byte `max`
  // is 't', so the whole umlaut is kept.
  const std::vector<Case> cases = {
    {"just fits", std::string(max, 'x'), std::string(max, 'x')},
    {"one byte more", std::string(max + 1, 'x'), std::string(max, 'x') + " [...]"},
    {"a character across the end", std::string(max - 1, 'x') + umlaut + "tail", std::string(max - 1, 'x') + " [...]"},
    {"a character ending at the end", std::string(max - 2, 'x') + umlaut + "tail",
     std::string(max - 2, 'x') + umlaut + " [...]"},
  };
  // Capacity equals the number of cases, so nothing is dropped and the texts come back in case
  // order.
  vorlen::LogRing ring(cases.size());
  for (const Case &c : cases)
    ring.Append(Record(c.text));
  const std::vector<std::string> texts = Texts(ring.Take());
  ASSERT_EQ(cases.size(), texts.size());
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(cases[i].kept, texts[i]) << cases[i].name;
}

TEST(LogTap, SeesEveryRecordBesideTheSinkAndAFailingTapIsContained)
{
  auto ring = std::make_shared<vorlen::LogRing>(8);
  // The tap is set before CapturingSink replaces the sink, showing that replacing the sink leaves
  // the tap in place.
  vorlen::SetTap(vorlen::LogRing::TapInto(ring));
  {
    vorlen::CapturingSink capture; // a test's capture replaces the sink, not the tap
    vorlen::PseudoStream(1, "f.cpp", 3, "void f()")("Cat") << "seen by both";
    EXPECT_EQ(std::vector<std::string>{"seen by both"}, capture.Texts());
    const std::vector<vorlen::StampedRecord> taken = ring->Take();
    ASSERT_EQ(1u, taken.size());
    EXPECT_EQ("seen by both", taken[0].record.text);
    EXPECT_EQ(std::vector<std::string>{"Cat"}, taken[0].record.categories);
    EXPECT_EQ("f", taken[0].record.function);

    // Dispatch swallows the tap's exception separately from the sink's, so the sink still records
    // it and nothing reaches the caller.
    vorlen::SetTap([](const vorlen::LogRecord &) { throw std::runtime_error("tap down"); });
    EXPECT_NO_THROW(vorlen::PseudoStream(2, "f.cpp", 4, "void f()") << "the sink still gets it");
    EXPECT_TRUE(capture.Contains("the sink still gets it", 2));

    // Setting and then clearing the tap leaves no tap at all; capture holds all three records, one
    // per PseudoStream call.
    vorlen::SetTap(vorlen::LogRing::TapInto(ring));
    vorlen::SetTap(vorlen::LogSink());
    vorlen::PseudoStream(0, "f.cpp", 5, "void f()") << "after the tap was removed";
    EXPECT_TRUE(ring->Take().empty());
    EXPECT_EQ(3u, capture.Records().size());
  }
}

// Eight writers and a reader that takes while they write: every record is
// either taken or counted as dropped, by its level too, and each writer's
// records come in the order it wrote them.
TEST(LogRing, WritersOnManyThreadsLoseNothingButWhatTheBoundDrops)
{
  // Eight writers of 20000 records each overflow the 1000-slot ring many times over, so drops
  // happen while the reader is taking.
  constexpr int kWriters = 8;
  constexpr int kEach = 20000;
  vorlen::LogRing ring(1000);
  std::atomic<int> finished{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&ring, &finished, w] {
      for (int i = 0; i < kEach; ++i)
        ring.Append(Record(std::to_string(w) + " " + std::to_string(i), w % 3));
      ++finished;
    });

  std::uint64_t taken = 0;
  vorlen::DroppedRecords dropped;
  std::uint64_t takenByLevel[3] = {0, 0, 0};
  // Texts are "writer number". Per writer the numbers taken must strictly increase across takes.
  // Dropped records leave gaps, so only increase is required, not steps of one.
  std::map<int, int> last; // writer -> the last number of it taken
  bool ordered = true;
  const auto take = [&] {
    vorlen::DroppedRecords lost;
    for (const vorlen::StampedRecord &r : ring.Take(&lost))
    {
      const std::size_t blank = r.record.text.find(' ');
      const int writer = std::stoi(r.record.text.substr(0, blank));
      const int number = std::stoi(r.record.text.substr(blank + 1));
      const auto previous = last.find(writer);
      ordered = ordered && (previous == last.end() || previous->second < number);
      last[writer] = number;
      ++taken;
      ++takenByLevel[r.record.level];
    }
    dropped.records += lost.records;
    dropped.warnings += lost.warnings;
    dropped.errors += lost.errors;
  };
  // The reader takes while the writers run, and one last take after the joins collects the rest,
  // so taken plus dropped must equal every record written.
  while (finished.load() < kWriters)
    take();
  for (std::thread &t : writers)
    t.join();
  take();

  EXPECT_TRUE(ordered);
  EXPECT_EQ(std::uint64_t(kWriters) * kEach, taken + dropped.records);
  EXPECT_EQ(std::uint64_t(3) * kEach, takenByLevel[1] + dropped.warnings); // writers 1, 4 and 7
  EXPECT_EQ(std::uint64_t(2) * kEach, takenByLevel[2] + dropped.errors);   // writers 2 and 5
  // At least one record must come through; a ring that dropped everything would fail here.
  EXPECT_GT(taken, 0u);
}
