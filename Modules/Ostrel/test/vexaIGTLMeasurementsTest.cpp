/*
 * Tests the IGTLMeasurements service that Ostrel's module registers: the export format, recording
 * only while started, steady-clock stamps, independence from the locale, failed writes that leave
 * earlier files untouched, the bound on stored measurements, concurrent use, and behaviour across
 * module stop and start. The fixture starts the module before each test and stops it afterwards.
 * The last test shows that a restart yields empty, stopped measurements, so each fixture test
 * begins from nothing.
 */
#include <vexaIGTLMeasurements.h>

#include <usModule.h>
#include <usModuleRegistry.h>

#include <vexaTestTemporaryFolder.h>
#include <vorlenLogSink.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace vexa;

namespace
{
  /** A number format with digit grouping and a comma, to show that the export does not use the process's locale. */
  struct GroupingPunct : std::numpunct<char>
  {
    // If a stream followed the process's locale under this facet, 1234567 would come out as
    // 1.234.567.
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
    char do_decimal_point() const override { return ','; }
  };

  /** The names in a folder, sorted. */
  std::vector<std::string> Entries(const std::string &folder)
  {
    // Sorted so that comparisons do not depend on the order the directory is read in.
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  /** Ostrel's module started for the test, so that its activator has registered the measurements. */
  class Measurements : public ::testing::Test
  {
  protected:
    // The module must be started for GetInstance to find the registered service.
    void SetUp() override
    {
      m_Module = us::ModuleRegistry::GetModule("Ostrel");
      ASSERT_NE(nullptr, m_Module);
      ASSERT_TRUE(m_Module->Start());
      m_Measurements = IGTLMeasurements::GetInstance();
      ASSERT_NE(nullptr, m_Measurements);
      m_Folder = m_Temporary.Path().string();
    }

    // Stopping the module here means the next test's Start hands out fresh measurements.
    void TearDown() override { m_Module->Stop(); }

    // The file path inside the test's temporary folder.
    std::string File() const { return m_Temporary.File("latency.txt"); }

    vexa::test::TemporaryFolder m_Temporary;
    us::Module *m_Module = nullptr;
    IGTLMeasurements *m_Measurements = nullptr;
    std::string m_Folder;
  };
}

TEST_F(Measurements, ExportByteForByte)
{
  m_Measurements->SetStarted(true);
  // Points are exported in ascending order (1, 3, 4000000000), and pairs within a point in
  // insertion order. So point 1 becomes "2;1;1000;5;2000;6;".
  m_Measurements->AddMeasurement(3, 5, 1500);
  m_Measurements->AddMeasurement(1, 5, 1000);
  m_Measurements->AddMeasurement(1, 6, 2000);
  // A point and index above the int range and a large negative stamp must be written unchanged.
  m_Measurements->AddMeasurement(4000000000u, 4000000000u, -9000000000000000000LL);
  ASSERT_TRUE(m_Measurements->ExportData(File()));
  EXPECT_EQ("3\n2;1;1000;5;2000;6;\n1;3;1500;5;\n1;4000000000;-9000000000000000000;4000000000;\n",
            vexa::test::ReadFile(File()));

  // The export does not clear; a reset does, and leaves recording on.
  ASSERT_TRUE(m_Measurements->ExportData(File()));
  // Reset clears the data. The next export then writes just "0\n" and still reports false because
  // there are no measurements.
  m_Measurements->Reset();
  EXPECT_FALSE(m_Measurements->ExportData(File()));
  EXPECT_EQ("0\n", vexa::test::ReadFile(File()));
  // Recorded without a new SetStarted, because Reset leaves recording on.
  m_Measurements->AddMeasurement(2, 1, 7);
  ASSERT_TRUE(m_Measurements->ExportData(File()));
  EXPECT_EQ("1\n1;2;7;1;\n", vexa::test::ReadFile(File()));
}

TEST_F(Measurements, RecordsOnlyWhileStartedAndStampsWithTheSteadyClock)
{
  // Dropped, because recording starts off. The export then finds nothing and returns false.
  m_Measurements->AddMeasurement(7, 1, 42); // starts stopped
  EXPECT_FALSE(m_Measurements->ExportData(File()));
  m_Measurements->SetStarted(true);
  const long long before =
    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  // A stamp of 0 means now, so the stored stamp must lie between the two clock readings.
  m_Measurements->AddMeasurement(7, 1, 0);
  const long long after =
    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  m_Measurements->AddMeasurement(7, 2, 42);
  m_Measurements->SetStarted(false);
  // Dropped, because recording was stopped before it.
  m_Measurements->AddMeasurement(7, 3, 43);
  ASSERT_TRUE(m_Measurements->ExportData(File()));
  long long stamp = 0;
  // The pattern accepts only point 7 with exactly two pairs, the stamped one first and (42, 2)
  // after it.
  ASSERT_EQ(1, std::sscanf(vexa::test::ReadFile(File()).c_str(), "1\n2;7;%lld;1;42;2;\n", &stamp));
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
}

TEST_F(Measurements, ExportIgnoresTheProcessLocaleAndLeavesItAlone)
{
  // Installs the grouping global locale; the previous one is restored below.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new GroupingPunct));
  const std::string cLocale = std::setlocale(LC_ALL, nullptr);
  m_Measurements->SetStarted(true);
  m_Measurements->AddMeasurement(1234, 5678, 1234567);
  const bool exported = m_Measurements->ExportData(File());
  // Both the C locale and the C++ global locale are read after the export, to show the export
  // changed neither.
  const std::string afterC = std::setlocale(LC_ALL, nullptr);
  const std::string afterName = std::locale().name();
  std::locale::global(previous);
  ASSERT_TRUE(exported);
  EXPECT_EQ("1\n1;1234;1234567;5678;\n", vexa::test::ReadFile(File()));
  EXPECT_EQ(cLocale, afterC);
  // A locale built from a facet has the name "*", so this shows the grouping locale is still the
  // global one.
  EXPECT_EQ("*", afterName); // still the grouping locale set above
}

TEST_F(Measurements, AFileThatCannotBeWrittenIsReportedAndNothingIsCreated)
{
  const std::string plain = File();
  // An existing export that every failing case must leave untouched.
  vexa::test::WriteBytes(plain, "an earlier export\n");
  struct Case
  {
    const char *what;
    std::string path;
  };
  const std::vector<Case> cases = {
    {"a missing folder", m_Folder + "/no/such/folder/latency.txt"},
    {"a folder", m_Folder},
    {"beneath a regular file", plain + "/latency.txt"},
    {"no name at all", ""},
    {"a FIFO that no reader has open (refused at once)", m_Folder + "/fifo.txt"},
  };
  // Created here so the last case's path exists as a FIFO with no reader.
  ASSERT_EQ(0, ::mkfifo(cases.back().path.c_str(), 0600));
  // Runs every case both with and without recorded data.
  for (const bool recorded : {true, false})
  {
    m_Measurements->Reset();
    m_Measurements->SetStarted(true);
    if (recorded)
      m_Measurements->AddMeasurement(1, 1, 1);
    for (const Case &c : cases)
    {
      vorlen::CapturingSink log;
      EXPECT_FALSE(m_Measurements->ExportData(c.path)) << c.what;
      // Each failure logs a level-2 record naming the target in quotes.
      EXPECT_TRUE(log.Contains("\"" + c.path + "\"", 2)) << c.what << ": an error names the target";
    }
  }
  EXPECT_EQ("an earlier export\n", vexa::test::ReadFile(plain));
  // Only the FIFO and the untouched file remain, so no failed write left anything behind.
  EXPECT_EQ((std::vector<std::string>{"fifo.txt", "latency.txt"}), Entries(m_Folder));
}

TEST_F(Measurements, AFailedWriteKeepsTheEarlierExportAsItWas)
{
  m_Measurements->SetStarted(true);
  m_Measurements->AddMeasurement(1, 1, 1000);
  ASSERT_TRUE(m_Measurements->ExportData(File()));
  const std::string earlier = vexa::test::ReadFile(File());
  ASSERT_EQ("1\n1;1;1000;1;\n", earlier);

  // a new export far larger than the file system lets the process write
  for (unsigned int i = 0; i < 2000; ++i)
    m_Measurements->AddMeasurement(2, i, 1234567890123LL + i);
  bool exported = true;
  vorlen::CapturingSink log;
  {
    // The limit applies only inside this block.
    vexa::test::FileSizeLimit full(4096);
    ASSERT_TRUE(full.IsSet());
    exported = m_Measurements->ExportData(File());
  }
  EXPECT_FALSE(exported);
  EXPECT_TRUE(log.Contains("\"" + File() + "\"", 2));
  // The failed write leaves the earlier export byte for byte.
  EXPECT_EQ(earlier, vexa::test::ReadFile(File())) << "byte for byte the earlier export";
  EXPECT_EQ(std::vector<std::string>{"latency.txt"}, Entries(m_Folder)) << "no temporary left behind";

  // with room again the same export succeeds
  ASSERT_TRUE(m_Measurements->ExportData(File()));
  // The new file must begin with point 1's single pair, then point 2's 2000 pairs starting at
  // index 0.
  EXPECT_EQ(0u, vexa::test::ReadFile(File()).rfind("2\n1;1;1000;1;\n2000;2;1234567890123;0;", 0));
}

TEST_F(Measurements, RecordingStopsAtTheBoundKeepingTheFirstMeasurementsAndSaysSoOnce)
{
  // The bound counts measurements over all points together.
  const std::size_t bound = IGTLMeasurements::MaximumNumberOfMeasurements;
  vorlen::CapturingSink log;
  m_Measurements->SetStarted(true);
  // two points in turn; the bound holds for all of them together
  for (std::size_t i = 0; i < bound + 10; ++i)
    m_Measurements->AddMeasurement(static_cast<unsigned int>(i % 2), static_cast<unsigned int>(i), 1);
  // Ten measurements are dropped but only one warning is logged.
  EXPECT_EQ(1u, log.Texts(1).size()) << "one warning, not one per dropped measurement";
  EXPECT_TRUE(log.Contains(std::to_string(bound), 1));

  ASSERT_TRUE(m_Measurements->ExportData(File()));
  std::istringstream lines(vexa::test::ReadFile(File()));
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ("2", line);
  for (std::size_t point = 0; point < 2; ++point)
  {
    ASSERT_TRUE(std::getline(lines, line));
    // every kept pair is one of the first `bound`, in order: the last one kept is bound - 2 + point
    const std::size_t kept = (bound + 1 - point) / 2;
    EXPECT_EQ(0u,
              line.rfind(std::to_string(kept) + ";" + std::to_string(point) + ";1;" + std::to_string(point) + ";", 0))
      << line.substr(0, 40);
    const std::string last = ";1;" + std::to_string(bound - 2 + point) + ";";
    ASSERT_GE(line.size(), last.size());
    EXPECT_EQ(last, line.substr(line.size() - last.size())) << "point " << point;
  }

  // a reset makes room again
  m_Measurements->Reset();
  // Recorded without a new SetStarted, because Reset leaves recording on.
  m_Measurements->AddMeasurement(5, 5, 5);
  ASSERT_TRUE(m_Measurements->ExportData(File()));
  EXPECT_EQ("1\n1;5;5;5;\n", vexa::test::ReadFile(File()));
  // Reset re-arms the warning, but one measurement does not reach the bound, so there is still one
  // warning.
  EXPECT_EQ(1u, log.Texts(1).size());
}

TEST_F(Measurements, SeveralThreadsRecordAtOnce)
{
  m_Measurements->SetStarted(true);
  std::vector<std::thread> threads;
  for (unsigned int t = 0; t < 4; ++t)
    threads.emplace_back([this, t] {
      for (unsigned int i = 0; i < 1000; ++i)
        m_Measurements->AddMeasurement(t, i, 1);
    });
  // Exports run while the threads record, to exercise the mutex from both sides. Their results are
  // not checked.
  std::thread exporter([this] {
    for (int i = 0; i < 20; ++i)
      m_Measurements->ExportData(File());
  });
  for (std::thread &t : threads)
    t.join();
  exporter.join();
  ASSERT_TRUE(m_Measurements->ExportData(File()));
  std::istringstream lines(vexa::test::ReadFile(File()));
  std::string line;
  std::getline(lines, line);
  // Four points with 1000 pairs each show that nothing was lost. The 4000 pairs stay far below the
  // bound.
  EXPECT_EQ("4", line);
  for (int t = 0; t < 4; ++t)
  {
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(0u, line.rfind("1000;" + std::to_string(t) + ";", 0)) << line.substr(0, 20);
  }
}

TEST(MeasurementsService, FollowsTheModuleThroughStopAndStart)
{
  us::Module *module = us::ModuleRegistry::GetModule("Ostrel");
  ASSERT_NE(nullptr, module);
  // Stopped first without checking the result, in case an earlier test left the module running.
  module->Stop();
  EXPECT_EQ(nullptr, IGTLMeasurements::GetInstance());
  ASSERT_TRUE(module->Start());
  IGTLMeasurements *first = IGTLMeasurements::GetInstance();
  ASSERT_NE(nullptr, first);
  first->SetStarted(true);
  // Recorded in the first instance; it must not be seen after the restart.
  first->AddMeasurement(1, 1, 1);
  ASSERT_TRUE(module->Stop());
  EXPECT_EQ(nullptr, IGTLMeasurements::GetInstance());
  ASSERT_TRUE(module->Start());
  IGTLMeasurements *again = IGTLMeasurements::GetInstance();
  ASSERT_NE(nullptr, again); // found again after the restart
  // a new start gives the measurements back empty and stopped
  again->AddMeasurement(2, 2, 2);
  vexa::test::TemporaryFolder folder;
  const std::string path = folder.File("latency.txt");
  EXPECT_FALSE(again->ExportData(path));
  EXPECT_EQ("0\n", vexa::test::ReadFile(path));
  module->Stop();
}
