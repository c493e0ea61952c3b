/*
 * Runs small shell commands and standard utilities through ChildProcess, RunProgram, RanToSuccess
 * and OrphanCatcher, and checks what the tests can observe: the exit codes, the output and error
 * streams kept apart, arguments passed without a shell, environment, working directory and input,
 * time limits, signals to a process group, failure messages, standard error on a pseudo-terminal,
 * and adopted orphans. Where a child writes a process id to a file in the background, the test
 * polls for that file with short sleeps. Ended reads /proc to follow a process that is not the
 * test's own child.
 */
#include <vexaTestChildProcess.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

using vexa::test::ChildProcess;
using vexa::test::RunProgram;

namespace
{
  // Gone, or a zombie waiting for whoever adopted it.
  bool Ended(pid_t pid)
  {
    // An unreadable stat file gives empty text, which counts as gone.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The stat text is "pid (name) state ...", and the name may itself contain ')', so the last
    // ')' is used.
    const auto close = text.rfind(')');
    // The state letter is two characters past the ')', after one space; 'Z' means a zombie.
    return text.empty() || (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z');
  }
}

TEST(ChildProcess, ExitCodeAndBothOutputStreamsAreCaughtApart)
{
  const auto result = RunProgram("/bin/sh", {"-c", "echo to-out; echo to-err >&2; exit 3"});
  EXPECT_TRUE(result.started);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.out, "to-out\n");
  EXPECT_EQ(result.err, "to-err\n");
}

TEST(ChildProcess, ArgumentsReachTheProgramAsTheyAreWithoutAShell)
{
  // Each entry would be split, expanded or run by a shell: a space, quotes, a variable, a command
  // separator, an empty argument, a lone double quote and a non-ASCII letter.
  const std::vector<std::string> arguments = {"a b", "'quoted'", "$HOME", "; rm -rf x", "", "\"", "ü"};
  // printf reuses its format for each argument left, so each one comes back followed by "|\n", for
  // example "a b|\n".
  std::vector<std::string> printf = {"%s|\n"};
  printf.insert(printf.end(), arguments.begin(), arguments.end());
  const auto result = RunProgram("/usr/bin/printf", printf);
  std::string expected;
  for (const std::string &a : arguments)
    expected += a + "|\n";
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, expected);
}

TEST(ChildProcess, EnvironmentWorkingDirectoryAndStandardInput)
{
  vexa::test::TemporaryFolder folder;
  ChildProcess::Options options;
  options.workingDirectory = folder.Path().string();
  // HOME is already in the inherited environment, so this checks that an option replaces an entry
  // rather than adding a second one.
  options.environment = {"VEXA_TEST_VALUE=given", "HOME=/replaced"};
  const auto result = RunProgram("/bin/sh", {"-c", "echo \"$VEXA_TEST_VALUE $HOME $(pwd)\"; cat; echo made > here.txt"},
                                 std::chrono::seconds(30), options);
  EXPECT_EQ(result.exitCode, 0);
  // standard input is empty: cat ends at once instead of waiting for the test's terminal
  EXPECT_EQ(result.out, "given /replaced " + folder.Path().string() + "\n");
  std::ifstream made(folder.File("here.txt"));
  std::string line;
  EXPECT_TRUE(std::getline(made, line));
  EXPECT_EQ(line, "made");
}

TEST(ChildProcess, TimeLimitsSignalsAndProgramsThatDoNotStart)
{
  const auto start = std::chrono::steady_clock::now();
  const auto slow = RunProgram("/bin/sleep", {"30"}, std::chrono::milliseconds(200));
  EXPECT_TRUE(slow.timedOut);
  // The time limit ends the run with SIGKILL, which ExitCode reports as 128 + 9.
  EXPECT_EQ(slow.exitCode, 128 + SIGKILL);
  // The run must end through the 200 ms limit, long before the 30-second sleep would finish.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  // a signal to a child with a group of its own reaches what that child started
  vexa::test::TemporaryFolder folder;
  ChildProcess::Options options;
  options.ownProcessGroup = true;
  // The shell puts sleep in the background and writes its pid; wait keeps the shell alive, so the
  // signal must reach the sleep through the group.
  ChildProcess child("/bin/sh", {"-c", "sleep 30 & echo $! > " + folder.File("pid") + "; wait"}, options);
  ASSERT_TRUE(child.Started());
  pid_t grandchild = 0;
  // The pid file appears asynchronously: poll up to 1000 times 5 ms, and treat a missing or partly
  // written file as 0 and try again.
  ASSERT_TRUE([&] {
    for (int i = 0; i < 1000 && grandchild == 0; ++i)
    {
      std::ifstream pid(folder.File("pid"));
      if (!(pid >> grandchild))
        grandchild = 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return grandchild > 0;
  }());
  EXPECT_TRUE(child.Running());
  EXPECT_EQ(child.ExitCode(), -1);
  EXPECT_TRUE(child.Signal(SIGTERM));
  ASSERT_TRUE(child.WaitFor(std::chrono::seconds(10)));
  EXPECT_EQ(child.TermSignal(), SIGTERM);
  EXPECT_EQ(child.ExitCode(), 128 + SIGTERM);
  // Once the child has been reaped, Running() is false, so Signal refuses.
  EXPECT_FALSE(child.Signal(SIGTERM));
  // The grandchild is no longer this process's child, so its end is watched through /proc instead
  // of waitpid.
  for (int i = 0; i < 1000 && !Ended(grandchild); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(Ended(grandchild)) << "the child's own child got the signal too";

  // posix_spawn fails for a missing path, and RunProgram puts the start error, which names the
  // path, into err.
  const auto missing = RunProgram("/nonexistent/program", {});
  EXPECT_FALSE(missing.started);
  EXPECT_EQ(missing.exitCode, -1);
  EXPECT_NE(missing.err.find("/nonexistent/program"), std::string::npos);
}

TEST(ChildProcess, RanToSuccessSaysWhatWentWrongWithTheOutput)
{
  EXPECT_TRUE(vexa::test::RanToSuccess(RunProgram("/bin/true", {})));
  // Each failed run is paired with a fragment that RanToSuccess's message must contain.
  const struct
  {
    vexa::test::ProgramResult run;
    const char *says;
  } failures[] = {
    {RunProgram("/bin/sh", {"-c", "echo half done; exit 3"}), "returned 3; what it wrote:\nhalf done\n"},
    {RunProgram("/bin/sleep", {"30"}, std::chrono::milliseconds(100)), "killed at its time limit"},
    {RunProgram("/nonexistent/program", {}), "did not start"},
  };
  for (const auto &f : failures)
  {
    const ::testing::AssertionResult result = vexa::test::RanToSuccess(f.run);
    EXPECT_FALSE(result);
    EXPECT_NE(std::string(result.message()).find(f.says), std::string::npos) << result.message();
  }
}

TEST(ChildProcess, StandardErrorOnATerminalReachesTheTestAsWritten)
{
  ChildProcess::Options options;
  options.errorOnTerminal = true;
  // a terminal's line discipline would turn "\n" into "\r\n"; a line redrawn with "\r" must arrive as it was written
  ChildProcess child("/bin/sh",
                     {"-c", "test -t 2 && printf 'first\\rsecond\\n' >&2; test -t 1 || echo output-is-no-terminal; "
                            "head -c 300000 /dev/zero | tr '\\0' x >&2"},
                     options);
  ASSERT_TRUE(child.Started()) << child.StartError();
  // far more than a terminal buffers: the program is not held up by a test that reads only at the end
  ASSERT_TRUE(child.WaitFor(std::chrono::seconds(60)));
  EXPECT_EQ(0, child.ExitCode());
  // Only standard error is a terminal; standard output is a file, so test -t 1 fails and the echo
  // runs.
  EXPECT_EQ("output-is-no-terminal\n", child.Out());
  // The "\r" and "\n" come through unchanged because output processing is off. The 300000 bytes
  // arrive complete because the reader thread drained the terminal while the program wrote.
  EXPECT_EQ("first\rsecond\n" + std::string(300000, 'x'), child.Err());
}

TEST(ChildProcess, AnOrphanCatcherSeesWhatAProgramLeftRunning)
{
  // The catcher is made first so that it is destroyed last, after the ChildProcess has reaped its
  // own child.
  vexa::test::OrphanCatcher catcher;
  vexa::test::TemporaryFolder folder;
  pid_t left = 0;
  {
    // There is no wait, so the shell ends at once and its background sleep is adopted by this
    // process.
    ChildProcess child("/bin/sh", {"-c", "sleep 60 & echo $! > " + folder.File("pid")});
    ASSERT_TRUE(child.WaitFor(std::chrono::seconds(30)));
    std::ifstream(folder.File("pid")) >> left;
  }
  ASSERT_GT(left, 0);
  // The shell itself was reaped by WaitFor, so the adopted sleep is the only live child.
  const auto live = vexa::test::OrphanCatcher::LiveChildren();
  ASSERT_EQ(1u, live.size());
  EXPECT_EQ(left, live[0].pid);
  // A zero timeout makes one pass only; the sleep is still running, so a child is left.
  EXPECT_FALSE(catcher.ReapChildren(std::chrono::milliseconds(0)));
  ::kill(left, SIGKILL);
  EXPECT_TRUE(catcher.ReapChildren(std::chrono::seconds(30)));
  // Reaping also removes the zombie, so not even an ended child is listed.
  EXPECT_TRUE(vexa::test::OrphanCatcher::Children().empty());
}
