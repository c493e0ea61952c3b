#ifndef vexaGeneratorProgramTestSupport_h
#define vexaGeneratorProgramTestSupport_h

// What the tests of the generator programs share besides VexaTestSupport's
// temporary folder and child processes: a stand-in simulator script that
// records its arguments and writes its -o file, a slow one to stop a program
// in the middle of a run and the check of what stopping it leaves, the texts
// of a program's log records and the first line of its error, and the
// guards of every run.

#include <vexaTestChildProcess.h>
#include <vexaTestTemporaryFolder.h>
#include <vexaTestWaitUntil.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <iterator>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vexa
{
  namespace test
  {
    namespace fs = std::filesystem;

    /**
     * A simulator stand-in: a shell script in the folder (its name has a
     * space) that appends one record per call to calls.txt beside it (a line
     * "CALL", then "ARG <argument>" per argument), writes a small file to the
     * path after -o and exits with the given status.
     */
    inline fs::path WriteStandInSimulator(const fs::path &folder, int exitStatus)
    {
      const fs::path script = folder / "stand in simulator.sh";
      std::ofstream out(script);
      out << "#!/bin/sh\n"
             "log=\"$(dirname \"$0\")/calls.txt\"\n"
             "{ echo CALL; for a in \"$@\"; do printf 'ARG %s\\n' \"$a\"; done; } >> \"$log\"\n"
             "while [ $# -gt 0 ]; do\n"
             "  if [ \"$1\" = \"-o\" ]; then printf 'fluence' > \"$2\"; fi\n"
             "  shift\n"
             "done\n"
             "exit "
          << exitStatus << "\n";
      out.close();
      fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
      return script;
    }

    /** The recorded calls of the stand-in simulator, each as its argument list. */
    inline std::vector<std::vector<std::string>> RecordedCalls(const fs::path &simulator)
    {
      std::vector<std::vector<std::string>> calls;
      std::istringstream in(ReadFile((simulator.parent_path() / "calls.txt").string()));
      std::string line;
      while (std::getline(in, line))
      {
        if (line == "CALL")
          calls.emplace_back();
        else if (line.rfind("ARG ", 0) == 0 && !calls.empty())
          calls.back().push_back(line.substr(4));
      }
      return calls;
    }

    using vexa::test::ChildProcess;
    using vexa::test::PeakResidentKiBOfChildren;
    using vexa::test::TemporaryFolder;

    /**
     * How the generator programs are started: in a process group of their own,
     * like a job a terminal starts, so that "kill -INT 0" from the simulator
     * reaches the program and its shell the way an interrupt key does.
     */
    inline ChildProcess::Options AsAJob(std::vector<std::string> environment = {})
    {
      ChildProcess::Options options;
      options.ownProcessGroup = true;
      options.environment = std::move(environment);
      return options;
    }

    /** The texts of the INFO records in a program's standard error, in order. */
    inline std::vector<std::string> InfoTexts(const std::string &stderrText)
    {
      std::vector<std::string> texts;
      std::istringstream in(stderrText);
      std::string line;
      while (std::getline(in, line))
      {
        if (line.rfind("INFO", 0) != 0)
          continue;
        const std::string::size_type end = line.find("): ");
        if (end != std::string::npos)
          texts.push_back(line.substr(end + 3));
      }
      return texts;
    }

    /**
     * Guards of every run against a hang and a runaway allocation, with far
     * more room than a sound run needs (a pass takes a second or two and
     * ~150 MB, a few times that under AddressSanitizer).
     */
    constexpr std::chrono::seconds TimeGuard(120);
    constexpr long MemoryGuardKiB = 2 * 1024 * 1024;

    /** The first line of the program's own error: not a log record, nor the shell's complaint ("sh: ..."). */
    inline std::string FirstErrorLine(const std::string &stderrText)
    {
      std::istringstream in(stderrText);
      std::string line;
      while (std::getline(in, line))
        if (line.rfind("INFO ", 0) != 0 && line.rfind("sh: ", 0) != 0)
          return line;
      return std::string();
    }

    /** Number of entries in the folder; 0 when there is no such folder. */
    inline std::size_t FilesIn(const fs::path &folder)
    {
      std::error_code ec;
      return fs::is_directory(folder, ec)
               ? static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()))
               : 0;
    }

    /** POSIX shell quoting, the way the programs quote every path and value. */
    inline std::string Quoted(const std::string &text)
    {
      std::string q = "'";
      for (char c : text)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
      return q + "'";
    }

    /**
     * A simulator stand-in that takes its time: it notes its process id in
     * started.txt beside it (a line per call), sleeps, then writes "late" to
     * the path after -o. A stubborn one ignores SIGTERM, SIGINT, SIGHUP and
     * SIGQUIT, and so does its sleep: only SIGKILL ends it.
     */
    inline fs::path WriteSlowStandInSimulator(const fs::path &folder, int seconds, bool stubborn = false)
    {
      const fs::path script = folder / "slow simulator.sh";
      std::ofstream out(script);
      out << "#!/bin/sh\n"
          << (stubborn ? "trap '' TERM INT HUP QUIT\n" : "")
          << "echo $$ >> \"$(dirname \"$0\")/started.txt\"\n"
             "sleep "
          << seconds
          << "\n"
             "while [ $# -gt 0 ]; do\n"
             "  if [ \"$1\" = \"-o\" ]; then printf late > \"$2\"; fi\n"
             "  shift\n"
             "done\n";
      out.close();
      fs::permissions(script, fs::perms::owner_all);
      return script;
    }

    /** The process ids of the slow stand-in's calls so far. */
    inline std::vector<pid_t> StartedCalls(const fs::path &simulator)
    {
      std::vector<pid_t> pids;
      std::istringstream in(ReadFile((simulator.parent_path() / "started.txt").string()));
      long pid;
      while (in >> pid)
        pids.push_back(static_cast<pid_t>(pid));
      return pids;
    }

    /** The state letter /proc shows for a process ('S' sleeping, 'T' stopped, 'Z' ended); 0 when there is none. */
    inline char ProcessState(pid_t pid)
    {
      const std::string text = ReadFile("/proc/" + std::to_string(pid) + "/stat");
      const std::string::size_type close = text.rfind(')');
      return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : 0;
    }

    /** A signal that ends a generator program in the middle of a simulator run. */
    struct StopCase
    {
      const char *name;
      int signal;
      /** The simulator ignores the signal: the program kills it once it has waited long enough. */
      bool stubbornSimulator;
    };

    const StopCase StopCases[] = {
      {"Terminate", SIGTERM, false},
      {"Interrupt", SIGINT, false},
      {"HangUp", SIGHUP, false},
      {"Quit", SIGQUIT, false},
      {"TerminateASimulatorThatIgnoresIt", SIGTERM, true},
      // nothing of the program is left to end the run: what it left behind does
      {"Kill", SIGKILL, false},
      {"KillWithASimulatorThatIgnoresTerminate", SIGKILL, true},
    };

    /**
     * Starts the program (its arguments made from the slow stand-in's path
     * and the save folder) as a job whose process group also holds a
     * stand-in for the user's script, and signals the program alone while
     * the simulator runs. Then
     * the program has ended by that signal, nothing it started still runs
     * (this process adopts what is left; after SIGKILL, once the grace is
     * over), the simulator has written no file and never will, and the
     * user's script runs on.
     */
    inline void ExpectTheSignalEndsTheRun(
      const std::string &program,
      const std::function<std::vector<std::string>(const std::string &sim, const std::string &save)> &arguments,
      const StopCase &c)
    {
      TemporaryFolder tmp;
      vexa::test::OrphanCatcher catcher;
      // SIGQUIT dumps core by default: not here
      rlimit core{}, noCore{0, 0};
      ::getrlimit(RLIMIT_CORE, &core);
      noCore.rlim_max = core.rlim_max;
      ::setrlimit(RLIMIT_CORE, &noCore);

      fs::create_directories(tmp.Path() / "sim");
      const fs::path sim =
        WriteSlowStandInSimulator(tmp.Path() / "sim", c.stubbornSimulator ? 20 : 5, c.stubbornSimulator);
      const std::string scriptPid = (tmp.Path() / "script.pid").string();
      // the shell starts it in the background with interrupts ignored: they are given back, so that a signal to
      // the program's group would end it
      std::vector<std::string> wrapped = {
        "-c", "env --default-signal=INT,QUIT sleep 600 & echo $! > " + Quoted(scriptPid) + "; exec \"$0\" \"$@\"",
        program};
      const std::vector<std::string> args = arguments(sim.string(), (tmp.Path() / "save").string() + "/");
      wrapped.insert(wrapped.end(), args.begin(), args.end());
      ChildProcess::Options options = AsAJob();
      options.workingDirectory = tmp.Path().string();
      pid_t script = 0;
      {
        ChildProcess run("/bin/sh", wrapped, options);
        ::setrlimit(RLIMIT_CORE, &core);
        ASSERT_TRUE(vexa::test::WaitUntil([&] { return !StartedCalls(sim).empty() || !run.Running(); }, TimeGuard))
          << run.Err();
        ASSERT_TRUE(run.Running()) << run.Err();
        std::ifstream(scriptPid) >> script;
        ASSERT_GT(script, 0);

        ::kill(run.Pid(), c.signal); // the program only, as a user or a job scheduler stops it
        ASSERT_TRUE(run.WaitFor(TimeGuard)) << "the program went on: " << run.Err();
        EXPECT_EQ(c.signal, run.TermSignal()) << run.ExitCode() << "\n" << run.Err();
        EXPECT_EQ(1u, StartedCalls(sim).size());
      }

      std::string left;
      const auto runLeft = [&] {
        left.clear();
        for (const auto &child : vexa::test::OrphanCatcher::LiveChildren())
          if (child.pid != script)
            left += " " + std::to_string(child.pid) + " (" + child.name + ")";
        return !left.empty();
      };
      // a killed program cannot wait for its run: that is left to the run's own guard, within its grace
      if (c.signal == SIGKILL)
        vexa::test::WaitUntil([&] { return !runLeft(); }, TimeGuard, std::chrono::milliseconds(20));
      runLeft();
      EXPECT_EQ("", left) << "still running after the program ended";
      const char scriptState = ProcessState(script);
      EXPECT_TRUE(scriptState != 0 && scriptState != 'Z') << "the program signalled its own process group";

      // whatever was left may write until it ends
      ::kill(script, SIGKILL);
      EXPECT_TRUE(catcher.ReapChildren(std::chrono::seconds(60)));
      std::vector<std::string> written;
      for (fs::recursive_directory_iterator it(tmp.Path() / "save"), end; it != end; ++it)
        if (it->path().filename().string().rfind("Fluence_", 0) == 0)
          written.push_back(it->path().string());
      EXPECT_TRUE(written.empty()) << written.front();
    }
  }
}

#endif
