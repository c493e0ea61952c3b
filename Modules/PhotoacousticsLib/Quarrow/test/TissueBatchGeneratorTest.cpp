// Quarrow run as a process against a stand-in simulator.

#include "vexaGeneratorProgramTestSupport.h"

#include <vexaIOUtil.h>
#include <vexaImage.h>
#include <vexaProcessGroup.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>

using namespace vexa::test;

namespace
{
  /** The 31 offsets counted in hundredths, independent of the program's floating-point loop. */
  std::vector<std::string> ExpectedOffsets()
  {
    std::vector<std::string> texts;
    for (int k = -15; k <= 15; ++k)
    {
      char text[32];
      const int hundredths = k * 12;
      std::snprintf(text, sizeof(text), "%s%d.%02d0000", hundredths < 0 ? "-" : "", std::abs(hundredths) / 100,
                    std::abs(hundredths) % 100);
      texts.push_back(text);
    }
    return texts;
  }

  /** Stops Quarrow from outside by its process id once the condition holds. */
  void StopWhen(ChildProcess &quarrow, const std::function<bool()> &condition)
  {
    const bool reached = vexa::test::WaitUntil(condition, std::chrono::seconds(180), std::chrono::milliseconds(20));
    ::kill(quarrow.Pid(), SIGTERM); // the program only, as a user stops it
    quarrow.Wait();
    ASSERT_TRUE(reached) << quarrow.Err();
    EXPECT_EQ(SIGTERM, quarrow.TermSignal()) << "Quarrow ended by itself: " << quarrow.Err();
  }
}

TEST(Quarrow, RunsTheSimulatorAt31OffsetsPerPassUntilStopped)
{
  TemporaryFolder tmp;
  fs::create_directories(tmp.Path() / "sim dir");
  const fs::path sim = WriteStandInSimulator(tmp.Path() / "sim dir", 3);
  const std::string save = (tmp.Path() / "it's a $HOME save").string() + "/";

  ChildProcess quarrow(Quarrow_EXECUTABLE, {"-s", save, "-m", sim.string(), "-i", "ID-1", "-v"}, AsAJob());
  ASSERT_GT(quarrow.Pid(), 0);
  StopWhen(quarrow, [&] { return RecordedCalls(sim).size() > 62; }); // into the third pass

  const auto calls = RecordedCalls(sim);
  const std::vector<std::string> offsets = ExpectedOffsets();
  ASSERT_EQ(31u, offsets.size());
  EXPECT_EQ("-1.800000", offsets.front());
  EXPECT_EQ("-1.680000", offsets[1]);
  EXPECT_EQ("0.000000", offsets[15]);
  EXPECT_EQ("1.800000", offsets.back());
  for (int pass = 0; pass < 2; ++pass)
  {
    const std::string id = "ID-1_" + std::to_string(pass);
    const std::string input = save + "input/BaselineHB_" + id + ".nrrd";
    for (int k = 0; k < 31; ++k)
    {
      const std::string output =
        save + "output/BaselineHB_" + id + "/Fluence_BaselineHB_" + id + "_yo" + offsets[k] + ".nrrd";
      EXPECT_EQ((std::vector<std::string>{"-i", input, "-o", output, "-yo", offsets[k], "-n", "100000000"}),
                calls[31 * pass + k]);
      EXPECT_TRUE(fs::exists(output)) << output; // the stand-in wrote its -o file there
    }
    // the input volume is complete and holds the generator's four properties per voxel
    vexa::Image::Pointer volume = vexa::IOUtil::LoadImage(input);
    EXPECT_EQ(3u, volume->GetDimension());
    EXPECT_EQ(70u, volume->GetDimension(0));
    EXPECT_EQ(100u, volume->GetDimension(1));
    EXPECT_EQ(100u, volume->GetDimension(2));
    EXPECT_EQ(4u, volume->GetPixelType().GetNumberOfComponents());
    EXPECT_NEAR(0.6, volume->GetGeometry(0)->GetSpacing()[0], 1e-9);
  }

  // the parse records always, the passes' records because of -v, and the simulator's exit status
  std::vector<std::string> expected = {"Paring arguments...", "verbose",    "savePath",
                                       "vexaMcxyz",           "identifyer", "Paring arguments...[Done]"};
  for (int pass = 0; pass < 2; ++pass)
  {
    expected.insert(expected.end(), {"Generating tissue..", "Generating tissue..[Done]", "Simulating fluence.."});
    for (const std::string &o : offsets)
      expected.push_back("yo: " + o + ": 3");
    expected.push_back("Simulating fluence..[Done]");
  }
  const std::vector<std::string> logged = InfoTexts(quarrow.Err());
  ASSERT_GE(logged.size(), expected.size()) << quarrow.Err();
  EXPECT_EQ(expected, std::vector<std::string>(logged.begin(), logged.begin() + expected.size()));
}

TEST(Quarrow, QuietRunWithProbeAndGeneratedIdentifierInsideTheNamedFolder)
{
  TemporaryFolder tmp;
  const fs::path sim = WriteStandInSimulator(tmp.Path(), 0);
  const std::string probe = (tmp.Path() / "my probe's file.xml").string();
  const fs::path save = tmp.Path() / "batch"; // no trailing separator

  ChildProcess quarrow(Quarrow_EXECUTABLE, {"-s", save.string(), "-m", sim.string(), "-p", probe}, AsAJob());
  // a call is complete once the next one has begun (the stand-in writes its record line by line)
  StopWhen(quarrow, [&] { return RecordedCalls(sim).size() > 31; });

  const auto calls = RecordedCalls(sim);
  ASSERT_GE(calls.size(), 31u);
  const std::string inputPrefix = (save / "input" / "BaselineHB_").string();
  ASSERT_EQ(0u, calls[0][1].find(inputPrefix)) << calls[0][1];
  const std::string id = calls[0][1].substr(inputPrefix.size(), 8);
  EXPECT_EQ(calls[0][1], inputPrefix + id + "_0.nrrd");
  for (char c : id)
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << id;
  const std::vector<std::string> offsets = ExpectedOffsets();
  for (int k = 0; k < 31; ++k)
  {
    const std::string output =
      (save / "output").string() + "/BaselineHB_" + id + "_0/Fluence_BaselineHB_" + id + "_0_yo" + offsets[k] + ".nrrd";
    EXPECT_EQ((std::vector<std::string>{"-i", inputPrefix + id + "_0.nrrd", "-o", output, "-yo", offsets[k], "-p",
                                        probe, "-n", "100000000"}),
              calls[k]);
  }
  EXPECT_TRUE(fs::is_directory(save / "input"));
  EXPECT_FALSE(fs::exists(tmp.Path() / "batchinput"));
  EXPECT_FALSE(fs::exists(tmp.Path() / "batchoutput"));

  // without -v: only the parse records and the "yo:" lines
  std::vector<std::string> expected = {
    "Paring arguments...", "savePath", "vexaMcxyz", "probe", "generating identifyer", "Paring arguments...[Done]"};
  for (const std::string &o : offsets)
    expected.push_back("yo: " + o + ": 0");
  std::vector<std::string> logged = InfoTexts(quarrow.Err());
  ASSERT_GE(logged.size(), expected.size()) << quarrow.Err();
  EXPECT_EQ(expected, std::vector<std::string>(logged.begin(), logged.begin() + expected.size()));
  for (std::size_t k = expected.size(); k < logged.size(); ++k)
    EXPECT_EQ(0u, logged[k].find("yo: ")) << logged[k];
}

TEST(Quarrow, AnInterruptedSimulatorEndsTheBatch)
{
  // An interrupt sent to the simulator's run itself (the stand-in sends it to its own process
  // group, which is the run's) ends the batch as an interrupt of the program would.
  TemporaryFolder tmp;
  const fs::path sim = tmp.Path() / "interrupted simulator.sh";
  {
    std::ofstream out(sim);
    out << "#!/bin/sh\necho CALL >> \"$(dirname \"$0\")/calls.txt\"\nkill -INT 0\nsleep 5\n";
  }
  fs::permissions(sim, fs::perms::owner_all);
  ChildProcess quarrow(Quarrow_EXECUTABLE, {"-s", (tmp.Path() / "save").string(), "-m", sim.string()}, AsAJob());
  ASSERT_TRUE(quarrow.WaitFor(std::chrono::seconds(180))) << "Quarrow went on after the interrupt";
  EXPECT_EQ(SIGINT, quarrow.TermSignal()) << quarrow.ExitCode();
  EXPECT_EQ(1u, RecordedCalls(sim).size());
}

TEST(Quarrow, AFailedParseEndsWithMinusOne)
{
  TemporaryFolder tmp;
  const fs::path sim = WriteStandInSimulator(tmp.Path(), 0);
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{}, {"-s", (tmp.Path() / "save").string()}, {"-m", sim.string(), "--bogus"}})
  {
    ChildProcess quarrow(Quarrow_EXECUTABLE, args, AsAJob());
    ASSERT_TRUE(quarrow.WaitFor(TimeGuard));
    EXPECT_EQ(255, quarrow.ExitCode()) << quarrow.Err(); // exit(-1) as the shell sees it
    EXPECT_NE(std::string::npos, quarrow.Err().find("Paring arguments..."));
  }
  EXPECT_FALSE(fs::exists(tmp.Path() / "save"));
  EXPECT_TRUE(RecordedCalls(sim).empty());
}

TEST(Quarrow, AnErrorEndsWithItsDescriptionAndACode)
{
  // the save folder cannot be made: a file stands where it should be
  TemporaryFolder tmp;
  const fs::path sim = WriteStandInSimulator(tmp.Path(), 0);
  std::ofstream(tmp.Path() / "occupied") << "a file";
  ChildProcess quarrow(Quarrow_EXECUTABLE, {"-s", (tmp.Path() / "occupied").string() + "/", "-m", sim.string()},
                       AsAJob());
  ASSERT_TRUE(quarrow.WaitFor(TimeGuard));
  EXPECT_EQ(1, quarrow.ExitCode());
  EXPECT_NE(std::string::npos, quarrow.Err().find("Cannot create the folder")) << quarrow.Err();
  EXPECT_EQ(std::string::npos, quarrow.Err().find("terminate")) << quarrow.Err();
  EXPECT_TRUE(RecordedCalls(sim).empty());
}

// A simulator that cannot be started is refused at the start, before any
// volume is written; one that passes that check but still cannot be started
// by the shell ends the batch after its first volume. Each run is guarded
// against a hang and a runaway allocation with far more room than it needs.
namespace
{

  struct SimulatorCase
  {
    const char *name;
    /** Makes the simulator in the folder; answers the -m value. */
    std::function<std::string(const fs::path &folder)> simulator;
    /** The start of the first line of standard error that is not a log record (<sim>: the -m value). */
    const char *firstError;
    /** Input volumes written before the end. */
    std::size_t volumes;
  };

  const SimulatorCase SimulatorCases[] = {
    {"Missing", [](const fs::path &f) { return (f / "no such simulator").string(); },
     "The simulator \"<sim>\" does not exist.", 0},
    {"NotExecutable",
     [](const fs::path &f) {
       const fs::path sim = WriteStandInSimulator(f, 0);
       fs::permissions(sim, fs::perms::owner_read | fs::perms::owner_write);
       return sim.string();
     },
     "The simulator \"<sim>\" is not an executable file.", 0},
    {"AFolder", [](const fs::path &f) { return f.string(); }, "The simulator \"<sim>\" is a folder, not a program.", 0},
    {"NameNotInPath", [](const fs::path &) { return std::string("vexa-no-such-simulator"); },
     "The simulator \"<sim>\" is not an executable program in PATH (", 0},
    {"Empty", [](const fs::path &) { return std::string(); }, "No simulator given", 0},
    {"ItsInterpreterIsMissing",
     [](const fs::path &f) {
       const fs::path sim = f / "broken simulator.sh";
       std::ofstream(sim) << "#!/no/such/interpreter\n";
       fs::permissions(sim, fs::perms::owner_all);
       return sim.string();
     },
     "The shell could not start the simulator \"<sim>\" (exit status 12", 1},
  };

  class QuarrowSimulatorCheck : public ::testing::TestWithParam<SimulatorCase>
  {
  };

}

TEST_P(QuarrowSimulatorCheck, ASimulatorThatCannotStartEndsTheBatchClearly)
{
  const SimulatorCase &c = GetParam();
  TemporaryFolder tmp;
  fs::create_directories(tmp.Path() / "sim");
  const std::string sim = c.simulator(tmp.Path() / "sim");
  const fs::path save = tmp.Path() / "save";

  ChildProcess quarrow(Quarrow_EXECUTABLE, {"-s", save.string() + "/", "-m", sim}, AsAJob());
  ASSERT_TRUE(quarrow.WaitFor(TimeGuard)) << "Quarrow went on: " << quarrow.Err();
  EXPECT_EQ(1, quarrow.ExitCode()) << quarrow.Err();
  EXPECT_LT(PeakResidentKiBOfChildren(), MemoryGuardKiB);
  std::string expected = c.firstError;
  if (expected.find("<sim>") != std::string::npos)
    expected.replace(expected.find("<sim>"), 5, sim);
  EXPECT_EQ(0u, FirstErrorLine(quarrow.Err()).find(expected)) << quarrow.Err();
  EXPECT_EQ(c.volumes, FilesIn(save / "input"));
}

INSTANTIATE_TEST_SUITE_P(Simulators,
                         QuarrowSimulatorCheck,
                         ::testing::ValuesIn(SimulatorCases),
                         [](const ::testing::TestParamInfo<SimulatorCase> &info) {
                           return std::string(info.param.name);
                         });

// A copy of the program in a folder of its own, beside a guard that is not
// there or cannot be started: the batch ends at its first run with the same
// reason, and the simulator never runs.
TEST(Quarrow, AGuardThatCannotBeStartedEndsTheBatchClearly)
{
  struct GuardCase
  {
    const char *name;
    /** What the guard's file holds; none when null. */
    const char *text;
    fs::perms permissions;
  };
  const GuardCase cases[] = {
    {"missing", nullptr, fs::perms::none},
    {"not executable", "#!/bin/sh\n", fs::perms::owner_read | fs::perms::owner_write},
    {"not a program", "neither a script nor a binary\n", fs::perms::owner_all},
  };
  for (const GuardCase &c : cases)
  {
    SCOPED_TRACE(c.name);
    TemporaryFolder tmp;
    fs::create_directories(tmp.Path() / "bin");
    const fs::path program = tmp.Path() / "bin" / "Quarrow";
    fs::copy_file(Quarrow_EXECUTABLE, program);
    const fs::path guard = tmp.Path() / "bin" / "VexaSimulatorGuard";
    if (c.text)
    {
      std::ofstream(guard) << c.text;
      fs::permissions(guard, c.permissions);
    }
    const fs::path sim = WriteStandInSimulator(tmp.Path(), 0);

    ChildProcess quarrow(program.string(), {"-s", (tmp.Path() / "save").string() + "/", "-m", sim.string()}, AsAJob());
    ASSERT_TRUE(quarrow.WaitFor(TimeGuard)) << "Quarrow went on: " << quarrow.Err();
    EXPECT_EQ(1, quarrow.ExitCode()) << quarrow.Err();
    EXPECT_EQ(0u, FirstErrorLine(quarrow.Err())
                    .find("The simulator guard \"" + guard.string() +
                          "\" is missing beside the program: it is built and installed with it."))
      << quarrow.Err();
    EXPECT_TRUE(RecordedCalls(sim).empty());
  }
}

TEST(Quarrow, ASimulatorNamedWithoutAFolderIsLookedForInPath)
{
  TemporaryFolder tmp;
  const fs::path sim = WriteStandInSimulator(tmp.Path(), 0);
  const std::string path = "PATH=/no/such/folder:" + tmp.Path().string() + ":" + std::getenv("PATH");
  ChildProcess quarrow(Quarrow_EXECUTABLE, {"-s", (tmp.Path() / "save").string(), "-m", sim.filename().string()},
                       AsAJob({path}));
  StopWhen(quarrow, [&] { return RecordedCalls(sim).size() > 1; });
  EXPECT_EQ("-i", RecordedCalls(sim).front().front());
}

TEST(Quarrow, AStopDuringASaveLeavesNoPartialFile)
{
  // The program is stopped from outside as soon as a save is seen in progress
  // (its hidden temporary exists): the temporary goes with the program.
  TemporaryFolder tmp;
  const fs::path sim = WriteStandInSimulator(tmp.Path(), 0);
  const fs::path input = tmp.Path() / "save" / "input";
  ChildProcess quarrow(Quarrow_EXECUTABLE, {"-s", (tmp.Path() / "save").string(), "-m", sim.string()}, AsAJob());
  const auto partial = [&] {
    std::error_code ec;
    for (fs::directory_iterator it(input, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string()[0] == '.')
        return true;
    return false;
  };
  bool caught = false;
  const auto end = std::chrono::steady_clock::now() + TimeGuard;
  while (!caught && std::chrono::steady_clock::now() < end && !quarrow.WaitFor(std::chrono::seconds(0)))
    caught = partial();
  ::kill(quarrow.Pid(), SIGTERM);
  quarrow.Wait();
  ASSERT_TRUE(caught) << "no save seen in progress: " << quarrow.Err();
  EXPECT_EQ(SIGTERM, quarrow.TermSignal()) << quarrow.Err();
  EXPECT_FALSE(partial()) << "a partial file was left behind";
}

namespace
{
  class QuarrowStopped : public ::testing::TestWithParam<StopCase>
  {
  };
}

TEST_P(QuarrowStopped, ItsSimulatorRunEndsWithIt)
{
  ExpectTheSignalEndsTheRun(
    Quarrow_EXECUTABLE,
    [](const std::string &sim, const std::string &save) {
      return std::vector<std::string>{"-s", save, "-m", sim};
    },
    GetParam());
}

INSTANTIATE_TEST_SUITE_P(Signals,
                         QuarrowStopped,
                         ::testing::ValuesIn(StopCases),
                         [](const ::testing::TestParamInfo<StopCase> &info) { return std::string(info.param.name); });

TEST(Quarrow, ASuspendedProgramSuspendsItsSimulatorRunAndGoesOnWithIt)
{
  // The simulator runs in a process group of its own, out of reach of a terminal's suspend key: the program
  // passes the suspension on, as the terminal would have done to a job holding both.
  TemporaryFolder tmp;
  vexa::test::OrphanCatcher catcher;
  // the stand-in becomes its sleep: a shell stopped while it starts a command would wait for it
  // in state D, not T
  const fs::path sim = tmp.Path() / "sleeping simulator.sh";
  std::ofstream(sim) << "#!/bin/sh\necho $$ >> \"$(dirname \"$0\")/started.txt\"\nexec sleep 60\n";
  fs::permissions(sim, fs::perms::owner_all);
  ChildProcess quarrow(Quarrow_EXECUTABLE, {"-s", (tmp.Path() / "save").string(), "-m", sim.string()}, AsAJob());
  ASSERT_TRUE(vexa::test::WaitUntil([&] { return !StartedCalls(sim).empty(); }, TimeGuard)) << quarrow.Err();
  const pid_t simulator = StartedCalls(sim).front();
  const auto states = [&] {
    const auto shown = [](char state) { return state ? std::string(1, state) : std::string("gone"); };
    return "simulator " + shown(ProcessState(simulator)) + ", Quarrow " + shown(ProcessState(quarrow.Pid()));
  };

  ::kill(quarrow.Pid(), SIGTSTP);
  EXPECT_TRUE(vexa::test::WaitUntil(
    [&] { return ProcessState(simulator) == 'T' && ProcessState(quarrow.Pid()) == 'T'; }, TimeGuard))
    << states();

  ::kill(quarrow.Pid(), SIGCONT);
  EXPECT_TRUE(vexa::test::WaitUntil(
    [&] { return ProcessState(simulator) == 'S' && ProcessState(quarrow.Pid()) == 'S'; }, TimeGuard))
    << states();

  ::kill(quarrow.Pid(), SIGTERM);
  ASSERT_TRUE(quarrow.WaitFor(TimeGuard));
  EXPECT_EQ(SIGTERM, quarrow.TermSignal()) << quarrow.Err();
  EXPECT_TRUE(vexa::test::OrphanCatcher::LiveChildren().empty());
}

// Quarrow at a terminal, as the job of a stand-in interactive shell that
// leads the terminal's session (were Quarrow the session's leader, the
// kernel would hang up the run when it dies). The run is the terminal's job
// while it goes: it gets the terminal when Quarrow is in front, its stops are
// Quarrow's, the terminal's keys reach it, and it never outlives Quarrow.
namespace
{
  /**
   * A pseudo-terminal whose session the stand-in shell leads, running one job
   * on it. This side is read all the time (nothing written to the terminal
   * ever waits for the test), and typed into.
   */
  class JobAtATerminal
  {
  public:
    JobAtATerminal(const fs::path &folder, const std::vector<std::string> &options, const std::vector<std::string> &job)
      : m_Report((folder / "jobs.txt").string())
    {
      m_Master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      char name[256] = {0};
      if (m_Master < 0 || ::grantpt(m_Master) != 0 || ::unlockpt(m_Master) != 0 ||
          ::ptsname_r(m_Master, name, sizeof(name)) != 0)
        ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
      m_Reader = std::thread([this] { Read(); });
      std::vector<std::string> arguments = {name, m_Report};
      arguments.insert(arguments.end(), options.begin(), options.end());
      arguments.push_back("--");
      arguments.insert(arguments.end(), job.begin(), job.end());
      m_Shell = std::make_unique<ChildProcess>(StandInJobShell_EXECUTABLE, arguments);
      EXPECT_TRUE(WaitForEvent("job", 1)) << m_Shell->Err();
    }

    ~JobAtATerminal()
    {
      if (Job() > 0)
        ::kill(-Job(), SIGKILL);
      m_Shell.reset();
      m_Stop = true;
      m_Reader.join();
      ::close(m_Master);
    }

    JobAtATerminal(const JobAtATerminal &) = delete;
    JobAtATerminal &operator=(const JobAtATerminal &) = delete;

    /** The shell's reports so far, one per line ("job <group>", "stopped 20", "signaled 2", ...). */
    std::vector<std::string> Events() const
    {
      std::vector<std::string> events;
      std::istringstream in(ReadFile(m_Report));
      for (std::string line; std::getline(in, line);)
        events.push_back(line);
      return events;
    }

    /** Waits until the shell has reported an event starting with `event` `times` times. */
    bool WaitForEvent(const std::string &event, int times = 1) const
    {
      return vexa::test::WaitUntil(
        [&] {
          int seen = 0;
          for (const std::string &e : Events())
            seen += e.rfind(event, 0) == 0 ? 1 : 0;
          return seen >= times;
        },
        TimeGuard, std::chrono::milliseconds(10));
    }

    /** The job's process group (its first process). */
    pid_t Job() const
    {
      const std::vector<std::string> events = Events();
      return !events.empty() && events[0].rfind("job ", 0) == 0 ? std::atoi(events[0].c_str() + 4) : 0;
    }

    pid_t Shell() const { return m_Shell->Pid(); }

    /** The process group the terminal's input and signals go to now. */
    pid_t ForegroundGroup() const
    {
      pid_t group = 0;
      return ::ioctl(m_Master, TIOCGPGRP, &group) == 0 ? group : -1;
    }

    void Type(const std::string &keys) const
    {
      EXPECT_EQ(ssize_t(keys.size()), ::write(m_Master, keys.data(), keys.size()));
    }

    /** Everything written to the terminal so far. */
    std::string Text() const
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      return m_Text;
    }

    /** What a failure shows. */
    std::string Describe() const
    {
      std::string events;
      for (const std::string &e : Events())
        events += e + "; ";
      return "shell: " + events + "\nterminal:\n" + Text();
    }

  private:
    void Read()
    {
      while (!m_Stop)
      {
        pollfd in{m_Master, POLLIN, 0};
        if (::poll(&in, 1, 20) <= 0)
          continue;
        char bytes[4096];
        const ssize_t n = ::read(m_Master, bytes, sizeof(bytes));
        if (n > 0)
        {
          std::lock_guard<std::mutex> lock(m_Mutex);
          m_Text.append(bytes, static_cast<std::size_t>(n));
        }
        else
          std::this_thread::sleep_for(std::chrono::milliseconds(10)); // no program side is open (yet)
      }
    }

    std::string m_Report;
    int m_Master = -1;
    std::atomic<bool> m_Stop{false};
    mutable std::mutex m_Mutex;
    std::string m_Text;
    std::thread m_Reader;
    std::unique_ptr<ChildProcess> m_Shell;
  };

  fs::path WriteScript(const fs::path &path, const std::string &body)
  {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  std::size_t Lines(const fs::path &file)
  {
    const std::string text = ReadFile(file.string());
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }

  /** The process group of the run a slow stand-in started: the guard's. */
  pid_t RunGroup(pid_t simulator) { return ::getpgid(simulator); }

  pid_t ParentOf(pid_t pid)
  {
    for (const auto &p : vexa::processgroup::AllProcesses())
      if (p.pid == pid)
        return p.parent;
    return 0;
  }
}

TEST(QuarrowAtATerminal, WithTostopTheSimulatorWritesAndTheBatchGoesOnUntilTheInterruptKey)
{
  TemporaryFolder tmp;
  vexa::test::OrphanCatcher catcher;
  const fs::path sim =
    WriteScript(tmp.Path() / "writing simulator.sh", "echo CALL >> \"$(dirname \"$0\")/calls.txt\"\n"
                                                     "for i in 1 2 3; do echo \"photons $i/3\" >&2; done\n");
  JobAtATerminal terminal(tmp.Path(), {"--tostop"},
                          {Quarrow_EXECUTABLE, "-s", (tmp.Path() / "save").string(), "-m", sim.string()});

  // more than one pass: every run wrote to the terminal and went on
  ASSERT_TRUE(vexa::test::WaitUntil([&] { return Lines(tmp.Path() / "calls.txt") > 35; }, TimeGuard))
    << terminal.Describe();
  EXPECT_NE(std::string::npos, terminal.Text().find("photons 3/3")) << terminal.Describe();

  terminal.Type("\x03"); // the terminal's interrupt character
  ASSERT_TRUE(terminal.WaitForEvent("signaled " + std::to_string(SIGINT))) << terminal.Describe();
  EXPECT_TRUE(vexa::test::WaitUntil([&] { return vexa::test::OrphanCatcher::LiveChildren().size() == 1; }))
    << "the run outlived Quarrow";
  EXPECT_EQ(terminal.Shell(), terminal.ForegroundGroup());
}

namespace
{
  /** A key of the terminal while the simulator runs. */
  struct KeyCase
  {
    const char *name;
    const char *key;
    int signal;
    /** Shell lines the stand-in simulator starts with. */
    const char *simulatorStart;
  };

  const KeyCase KeyCases[] = {
    {"Interrupt", "\x03", SIGINT, ""},
    {"Quit", "\x1c", SIGQUIT, ""},
    {"InterruptThatTheSimulatorCatchesToExitNormally", "\x03", SIGINT, "trap 'exit 0' INT\n"},
  };

  class QuarrowKeysAtATerminal : public ::testing::TestWithParam<KeyCase>
  {
  };
}

TEST_P(QuarrowKeysAtATerminal, EndTheRunAndTheBatch)
{
  const KeyCase &c = GetParam();
  TemporaryFolder tmp;
  vexa::test::OrphanCatcher catcher;
  const fs::path sim = WriteScript(tmp.Path() / "waiting simulator.sh",
                                   std::string(c.simulatorStart) + "echo $$ >> \"$(dirname \"$0\")/started.txt\"\n"
                                                                   "sleep 30\n");
  // a quit dumps no core here
  rlimit core{}, noCore{0, 0};
  ::getrlimit(RLIMIT_CORE, &core);
  noCore.rlim_max = core.rlim_max;
  ::setrlimit(RLIMIT_CORE, &noCore);
  JobAtATerminal terminal(tmp.Path(), {},
                          {Quarrow_EXECUTABLE, "-s", (tmp.Path() / "save").string(), "-m", sim.string()});
  ::setrlimit(RLIMIT_CORE, &core);
  ASSERT_TRUE(vexa::test::WaitUntil([&] { return !StartedCalls(sim).empty(); }, TimeGuard)) << terminal.Describe();
  const pid_t run = RunGroup(StartedCalls(sim).front());
  ASSERT_TRUE(vexa::test::WaitUntil([&] { return terminal.ForegroundGroup() == run; }));

  terminal.Type(c.key); // it reaches the run alone
  ASSERT_TRUE(terminal.WaitForEvent("signaled " + std::to_string(c.signal))) << terminal.Describe();
  EXPECT_EQ(1u, StartedCalls(sim).size()) << "the batch went on";
  EXPECT_TRUE(vexa::test::WaitUntil([&] { return !vexa::processgroup::HasLiveMembers(run); }, TimeGuard))
    << "the run outlived Quarrow";
  EXPECT_EQ(terminal.Shell(), terminal.ForegroundGroup());
}

INSTANTIATE_TEST_SUITE_P(Keys,
                         QuarrowKeysAtATerminal,
                         ::testing::ValuesIn(KeyCases),
                         [](const ::testing::TestParamInfo<KeyCase> &info) { return std::string(info.param.name); });

namespace
{
  struct KillCase
  {
    const char *name;
    /** Quarrow runs inside a script that goes on after it; otherwise it is the job on its own. */
    bool inAScript;
    /** The run is stopped by the terminal's suspend key before Quarrow is killed. */
    bool stoppedFirst;
  };

  const KillCase KillCases[] = {
    {"WhileTheRunGoesOnInAScript", true, false},
    {"WhileTheRunIsStopped", false, true},
  };

  class QuarrowKilledAtATerminal : public ::testing::TestWithParam<KillCase>
  {
  };
}

TEST_P(QuarrowKilledAtATerminal, LeavesNoRunAndGivesTheTerminalBack)
{
  const KillCase &c = GetParam();
  TemporaryFolder tmp;
  vexa::test::OrphanCatcher catcher;
  // it ignores the hangup the kernel sends a stopped group that the program's death orphans
  const fs::path sim =
    WriteScript(tmp.Path() / "slow simulator.sh", "trap '' HUP\n"
                                                  "echo $$ >> \"$(dirname \"$0\")/started.txt\"\n"
                                                  "echo simulating >&2\n"
                                                  "sleep 5\n"
                                                  "while [ $# -gt 0 ]; do\n"
                                                  "  if [ \"$1\" = \"-o\" ]; then printf late > \"$2\"; fi\n"
                                                  "  shift\n"
                                                  "done\n");
  std::vector<std::string> job = {Quarrow_EXECUTABLE, "-s", (tmp.Path() / "save").string(), "-m", sim.string()};
  if (c.inAScript)
    job.insert(job.begin(), {"/bin/sh", "-c", "\"$0\" \"$@\"; echo the script goes on; exec sleep 600"});
  JobAtATerminal terminal(tmp.Path(), {}, job);
  ASSERT_TRUE(vexa::test::WaitUntil([&] { return !StartedCalls(sim).empty(); }, TimeGuard)) << terminal.Describe();
  const pid_t run = RunGroup(StartedCalls(sim).front());
  const pid_t quarrow = ParentOf(run); // the guard's parent
  ASSERT_GT(run, 0);
  ASSERT_NE(terminal.Job(), run);
  EXPECT_EQ(run, terminal.ForegroundGroup()) << "the run is the terminal's foreground job";

  if (c.stoppedFirst)
  {
    terminal.Type("\x1a"); // the terminal's suspend character reaches the run alone; Quarrow stops with it
    ASSERT_TRUE(terminal.WaitForEvent("stopped")) << terminal.Describe();
    EXPECT_TRUE(vexa::processgroup::HasStoppedMembers(run));
  }
  ::kill(quarrow, SIGKILL);
  if (!c.inAScript)
  {
    ASSERT_TRUE(terminal.WaitForEvent("signaled " + std::to_string(SIGKILL))) << terminal.Describe();
  }

  EXPECT_TRUE(vexa::test::WaitUntil([&] { return !vexa::processgroup::HasLiveMembers(run); }, TimeGuard))
    << "the run outlived Quarrow";
  std::vector<std::string> written;
  for (fs::recursive_directory_iterator it(tmp.Path() / "save"), end; it != end; ++it)
    if (it->path().filename().string().rfind("Fluence_", 0) == 0)
      written.push_back(it->path().string());
  EXPECT_TRUE(written.empty()) << written.front();
  // the script that ran Quarrow is in front of its terminal again; a job that ended leaves it to the shell
  EXPECT_EQ(c.inAScript ? terminal.Job() : terminal.Shell(), terminal.ForegroundGroup()) << terminal.Describe();
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         QuarrowKilledAtATerminal,
                         ::testing::ValuesIn(KillCases),
                         [](const ::testing::TestParamInfo<KillCase> &info) { return std::string(info.param.name); });

TEST(QuarrowAtATerminal, AsABackgroundJobItStopsWithItsRunAndGoesOnInFront)
{
  // The stand-in reads its answer from the terminal: from behind, the terminal stops the run (SIGTTIN).
  TemporaryFolder tmp;
  vexa::test::OrphanCatcher catcher;
  const fs::path sim =
    WriteScript(tmp.Path() / "asking simulator.sh", "echo $$ >> \"$(dirname \"$0\")/started.txt\"\n"
                                                    "read answer < /dev/tty\n"
                                                    "echo \"$answer\" >> \"$(dirname \"$0\")/answers.txt\"\n");
  JobAtATerminal terminal(tmp.Path(), {"--background"},
                          {Quarrow_EXECUTABLE, "-s", (tmp.Path() / "save").string(), "-m", sim.string()});

  ASSERT_TRUE(terminal.WaitForEvent("stopped")) << "the program waits without a word: " << terminal.Describe();
  ASSERT_FALSE(StartedCalls(sim).empty());
  EXPECT_TRUE(vexa::processgroup::HasStoppedMembers(RunGroup(StartedCalls(sim).front())));
  ::kill(terminal.Shell(), SIGUSR2); // bg: the run stops again at its next read
  ASSERT_TRUE(terminal.WaitForEvent("stopped", 2)) << terminal.Describe();

  ::kill(terminal.Shell(), SIGUSR1); // fg: the run reads what is typed
  ASSERT_TRUE(terminal.WaitForEvent("fg"));
  terminal.Type("first\nsecond\n");
  ASSERT_TRUE(vexa::test::WaitUntil([&] { return Lines(tmp.Path() / "answers.txt") >= 2; }, TimeGuard))
    << terminal.Describe();
  EXPECT_EQ("first\nsecond\n", ReadFile((tmp.Path() / "answers.txt").string()));
  EXPECT_TRUE(vexa::test::WaitUntil([&] { return StartedCalls(sim).size() >= 3; }, TimeGuard))
    << "the batch went on: " << terminal.Describe();

  terminal.Type("\x03");
  ASSERT_TRUE(terminal.WaitForEvent("signaled " + std::to_string(SIGINT))) << terminal.Describe();
  EXPECT_TRUE(vexa::test::WaitUntil([&] { return vexa::test::OrphanCatcher::LiveChildren().size() == 1; }))
    << "the run outlived Quarrow";
  EXPECT_EQ(terminal.Shell(), terminal.ForegroundGroup());
}

TEST(QuarrowAtATerminal, WhenNoShellCouldContinueItAStoppedRunIsEndedWithAReason)
{
  // The script that started Quarrow behind it ends at once: Quarrow's group is orphaned, and the kernel would drop
  // the stop Quarrow sends itself. The run stops at its first output (tostop).
  TemporaryFolder tmp;
  vexa::test::OrphanCatcher catcher;
  const fs::path sim = WriteScript(tmp.Path() / "writing simulator.sh", "echo CALL >> \"$(dirname \"$0\")/calls.txt\"\n"
                                                                        "echo photons > /dev/tty\n");
  const fs::path err = tmp.Path() / "quarrow.err", pid = tmp.Path() / "quarrow.pid";
  JobAtATerminal terminal(tmp.Path(), {"--tostop"},
                          {"/bin/sh", "-c",
                           "\"$0\" \"$@\" 2> " + Quoted(err.string()) + " & echo $! > " + Quoted(pid.string()),
                           Quarrow_EXECUTABLE, "-s", (tmp.Path() / "save").string(), "-m", sim.string()});
  ASSERT_TRUE(terminal.WaitForEvent("exited 0")) << terminal.Describe();
  pid_t quarrow = 0;
  ASSERT_TRUE(vexa::test::WaitUntil([&] { return std::ifstream(pid) >> quarrow && quarrow > 0; }));

  EXPECT_TRUE(vexa::test::WaitUntil(
    [&] {
      const char state = ProcessState(quarrow);
      return state == 0 || state == 'Z';
    },
    TimeGuard))
    << "Quarrow waits for a stopped run: " << ReadFile(err.string());
  EXPECT_NE(std::string::npos,
            ReadFile(err.string()).find("its process group is orphaned, so no shell would continue it"))
    << ReadFile(err.string());
  EXPECT_EQ(1u, Lines(tmp.Path() / "calls.txt")) << "the batch ended";
  EXPECT_TRUE(vexa::test::WaitUntil([&] { return vexa::test::OrphanCatcher::LiveChildren().size() == 1; }))
    << "the run outlived Quarrow";
}

namespace
{
  /**
   * The guard on its own, started as the programs start it: the leader of a
   * group of its own, not taking the terminal, the read end of the program's
   * pipe as its descriptor 3. `programPipe` is this side's end: closing it is
   * the program's death.
   */
  pid_t StartGuardOnItsOwn(const std::string &command, int &programPipe)
  {
    const std::string guard = fs::path(Quarrow_EXECUTABLE).parent_path() / "VexaSimulatorGuard";
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
      return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    std::vector<std::string> arguments = {guard, std::to_string(::getpgrp()), "0", command};
    std::vector<char *> argv;
    for (std::string &a : arguments)
      argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, guard.c_str(), &actions, &attributes, argv.data(), environ) != 0)
      pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    programPipe = fds[1];
    return pid;
  }

  /** The processor time a process has used so far (user and system), in clock ticks; -1 when it is gone. */
  long long ProcessorTicks(pid_t pid)
  {
    const std::string text = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const std::string::size_type close = text.rfind(')');
    if (close == std::string::npos)
      return -1;
    // after the name: state, ppid, pgrp, session, tty, tpgid, flags, 4 fault counts, then utime and stime
    std::istringstream fields(text.substr(close + 1));
    std::string skipped;
    for (int k = 0; k < 11; ++k)
      fields >> skipped;
    long long user = -1, system = -1;
    fields >> user >> system;
    return fields ? user + system : -1;
  }
}

// With a shell that hands its place to the simulator (as some shells do with
// the last command of "-c"): an interrupt of the run ends the guard by that
// signal even when the simulator catches it and exits normally, so that the
// program ends the batch; otherwise the shell's exit status is passed on.
TEST(VexaSimulatorGuard, AnInterruptOfTheRunIsPassedOnEvenWhenTheSimulatorExitsNormally)
{
  TemporaryFolder tmp;
  const fs::path sim =
    WriteScript(tmp.Path() / "catching simulator.sh", "trap 'exit 3' INT\n"
                                                      "echo $$ >> \"$(dirname \"$0\")/started.txt\"\n"
                                                      "sleep 30\n"
                                                      "exit 3\n");
  for (const bool interrupted : {true, false})
  {
    fs::remove(tmp.Path() / "started.txt");
    int programPipe = -1;
    const pid_t pid = StartGuardOnItsOwn(interrupted ? "exec " + Quoted(sim.string()) : "exit 3", programPipe);
    ASSERT_GT(pid, 0);
    if (interrupted)
    {
      ASSERT_TRUE(vexa::test::WaitUntil([&] { return !StartedCalls(sim).empty(); }));
      ::kill(-pid, SIGINT); // as the terminal's interrupt key sends it to the run's group
    }
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    ::close(programPipe);
    if (interrupted)
    {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    }
    else
    {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    }
  }
}

// A simulator that ignores the terminal's interrupt goes on, as it would as a
// shell's job; the guard then waits for it without using the processor once
// the grace is over, and still ends the run when the program dies.
TEST(VexaSimulatorGuard, WaitsIdlyForASimulatorThatIgnoresTheInterrupt)
{
  TemporaryFolder tmp;
  const fs::path sim = WriteScript(tmp.Path() / "deaf simulator.sh", "trap '' INT\n"
                                                                     "echo $$ >> \"$(dirname \"$0\")/started.txt\"\n"
                                                                     "sleep 60\n");
  int programPipe = -1;
  const pid_t pid = StartGuardOnItsOwn("exec " + Quoted(sim.string()), programPipe);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(vexa::test::WaitUntil([&] { return !StartedCalls(sim).empty(); }));
  ::kill(-pid, SIGINT);
  std::this_thread::sleep_for(vexa::SimulatorStopGrace + std::chrono::milliseconds(500));

  const long long before = ProcessorTicks(pid);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const long long after = ProcessorTicks(pid);
  int status = 0;
  EXPECT_EQ(0, ::waitpid(pid, &status, WNOHANG)) << "the guard ended a run that goes on";
  EXPECT_GE(before, 0);
  EXPECT_LT(after - before, 20) << "clock ticks of processor time in 2 s of waiting";

  ::close(programPipe); // the program dies: the run is ended
  ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_TRUE(vexa::test::WaitUntil([&] { return !vexa::processgroup::HasLiveMembers(pid); }, TimeGuard));
}
