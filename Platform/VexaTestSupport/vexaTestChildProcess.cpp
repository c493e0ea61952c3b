/*
 * Starts a program with posix_spawn, with standard input from /dev/null and standard output and
 * error sent to files in the object's temporary folder, or standard error sent to a
 * pseudo-terminal that a background thread drains. The program's status is read only on demand:
 * Running, WaitFor, ExitCode, TermSignal, Signal and the destructor all go through Reap, which
 * stores the waitpid status once and marks the child as ended. The terminal text is shared by the
 * reader thread and Err under m_TerminalMutex. OrphanCatcher makes the process a child subreaper
 * and finds its children by scanning /proc. RunProgram combines start, a time-limited wait and
 * collection of the output.
 */
#include "vexaTestChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace vexa
{
  namespace test
  {
    namespace
    {
      std::string ReadText(const std::string &path)
      {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
      }

      // The test's environment with the options' entries put over it, in a stable order.
      std::vector<std::string> Environment(const std::vector<std::string> &extra)
      {
        // Keyed by name, so a later entry replaces an earlier one and the result comes out sorted.
        // An inherited HOME=/root followed by HOME=/x keeps only HOME=/x.
        std::map<std::string, std::string> entries;
        auto put = [&](const std::string &entry) {
          // An entry without '=' gives npos, so the whole text becomes its key.
          const auto equals = entry.find('=');
          entries[entry.substr(0, equals)] = entry;
        };
        for (char **e = environ; e && *e; ++e)
          put(*e);
        for (const std::string &entry : extra)
          put(entry);
        std::vector<std::string> all;
        for (const auto &entry : entries)
          all.push_back(entry.second);
        return all;
      }

      // The pointers point into the strings' buffers, so `texts` must stay alive and unchanged
      // while they are used. The trailing nullptr ends the list as posix_spawn expects.
      std::vector<char *> Pointers(std::vector<std::string> &texts)
      {
        std::vector<char *> pointers;
        for (std::string &text : texts)
          pointers.push_back(&text[0]);
        pointers.push_back(nullptr);
        return pointers;
      }
    }

    ChildProcess::ChildProcess(const std::string &program, const std::vector<std::string> &arguments)
      : ChildProcess(program, arguments, Options())
    {
    }

    ChildProcess::ChildProcess(const std::string &program,
                               const std::vector<std::string> &arguments,
                               const Options &options)
      : m_OwnGroup(options.ownProcessGroup)
    {
      // argv[0] is the program path itself.
      std::vector<std::string> argv{program};
      argv.insert(argv.end(), arguments.begin(), arguments.end());
      std::vector<std::string> envp = Environment(options.environment);
      std::vector<char *> argvPointers = Pointers(argv), envpPointers = Pointers(envp);
      const std::string out = m_Folder.File("stdout"), err = m_Folder.File("stderr");
      int terminal = -1;
      // Returning here leaves m_Pid at -1, so Started() is false and StartError() holds the
      // reason.
      if (options.errorOnTerminal && !StartTerminal(terminal))
        return;

      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      // A program that reads its input sees end of file at once instead of waiting for the test's
      // terminal.
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // The descriptor made by dup2 does not keep close-on-exec, so fd 2 survives the exec, while
      // the original descriptor, opened with O_CLOEXEC, closes.
      if (terminal >= 0)
        posix_spawn_file_actions_adddup2(&actions, terminal, 2);
      else
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // File actions run in order, so the output files above are opened before the change of
      // directory.
      if (!options.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());

      // the test runner may ignore or block signals, and children inherit both
      posix_spawnattr_t attributes;
      posix_spawnattr_init(&attributes);
      sigset_t all, none;
      // Every signal is reset to its default handling except SIGKILL and SIGSTOP, whose handling
      // cannot be changed.
      sigfillset(&all);
      sigdelset(&all, SIGKILL);
      sigdelset(&all, SIGSTOP);
      sigemptyset(&none);
      posix_spawnattr_setsigdefault(&attributes, &all);
      posix_spawnattr_setsigmask(&attributes, &none);
      short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
      if (m_OwnGroup)
      {
        // A process group of 0 makes the child's pid its group id, so -m_Pid addresses the whole
        // group.
        posix_spawnattr_setpgroup(&attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
      }
      posix_spawnattr_setflags(&attributes, flags);

      pid_t pid = -1;
      const int result =
        posix_spawn(&pid, program.c_str(), &actions, &attributes, argvPointers.data(), envpPointers.data());
      posix_spawnattr_destroy(&attributes);
      posix_spawn_file_actions_destroy(&actions);
      // Without this copy, reading the terminal fails with EIO once the program and everything
      // that inherited fd 2 have exited, and ReadTerminal takes that as the end.
      if (terminal >= 0)
        ::close(terminal); // the program's copy is the only one: its end closes the terminal
      if (result != 0)
        m_StartError = "cannot start " + program + ": " + std::strerror(result);
      else
        m_Pid = pid;
      // The 20 ms poll timeout lets the thread see m_StopReading even when no data arrives.
      if (m_Terminal >= 0)
        m_TerminalReader = std::thread([this] {
          while (!m_StopReading.load())
          {
            pollfd ready{m_Terminal, POLLIN, 0};
            ::poll(&ready, 1, 20);
            if (!ReadTerminal())
              break;
          }
        });
    }

    ChildProcess::~ChildProcess()
    {
      // The kill comes before the blocking Reap, so the destructor cannot hang on a program that
      // never ends.
      if (Started() && !m_Ended)
      {
        if (m_OwnGroup)
          ::kill(-m_Pid, SIGKILL);
        else
          ::kill(m_Pid, SIGKILL);
        Reap(true);
      }
      // The reader thread is stopped before m_Terminal is closed, so it never reads a closed
      // descriptor.
      if (m_TerminalReader.joinable())
      {
        m_StopReading = true;
        m_TerminalReader.join();
      }
      if (m_Terminal >= 0)
        ::close(m_Terminal);
    }

    bool ChildProcess::StartTerminal(int &programSide)
    {
      // O_NOCTTY keeps the new terminal from becoming the test's controlling terminal.
      m_Terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      char name[128];
      if (m_Terminal < 0 || ::grantpt(m_Terminal) != 0 || ::unlockpt(m_Terminal) != 0 ||
          ::ptsname_r(m_Terminal, name, sizeof(name)) != 0)
      {
        m_StartError = std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
        return false;
      }
      ::fcntl(m_Terminal, F_SETFL, ::fcntl(m_Terminal, F_GETFL) | O_NONBLOCK);
      programSide = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
      termios settings;
      if (programSide < 0 || ::tcgetattr(programSide, &settings) != 0)
      {
        m_StartError = std::string("cannot open the pseudo-terminal ") + name + ": " + std::strerror(errno);
        if (programSide >= 0)
          ::close(programSide);
        return false;
      }
      // Clearing OPOST turns off output processing, such as turning "\n" into "\r\n", for
      // everything the program writes.
      settings.c_oflag &= ~OPOST;
      ::tcsetattr(programSide, TCSANOW, &settings);
      return true;
    }

    bool ChildProcess::ReadTerminal() const
    {
      // The lock makes the reader thread and Err take turns reading and appending.
      std::lock_guard<std::mutex> lock(m_TerminalMutex);
      // After the end has been seen, later calls return at once without touching the descriptor.
      if (m_TerminalClosed)
        return false;
      char buffer[4096];
      for (;;)
      {
        const ssize_t n = ::read(m_Terminal, buffer, sizeof(buffer));
        if (n > 0)
          m_TerminalText.append(buffer, static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR)
          continue;
        else if (n < 0 && errno == EAGAIN)
          return true;
        else
        {
          // EIO: every program side is closed and all they wrote has been read
          m_TerminalClosed = true;
          return false;
        }
      }
    }

    void ChildProcess::Reap(bool block)
    {
      if (!Started() || m_Ended)
        return;
      int status = 0;
      pid_t r;
      do
        r = ::waitpid(m_Pid, &status, block ? 0 : WNOHANG);
      while (r < 0 && errno == EINTR);
      if (r == m_Pid)
      {
        m_Status = status;
        m_Ended = true;
      }
      else if (r < 0)
        m_Ended = true; // not our child any more (reaped elsewhere): nothing to wait for
    }

    // A zero timeout still makes one non-blocking check; otherwise it polls every 2 ms until the
    // deadline.
    bool ChildProcess::WaitFor(std::chrono::milliseconds timeout)
    {
      const auto end = std::chrono::steady_clock::now() + timeout;
      for (;;)
      {
        Reap(false);
        if (!Started() || m_Ended)
          return true;
        if (std::chrono::steady_clock::now() >= end)
          return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }

    void ChildProcess::Wait() { Reap(true); }

    bool ChildProcess::Running()
    {
      Reap(false);
      return Started() && !m_Ended;
    }

    int ChildProcess::ExitCode()
    {
      if (Running() || !Started())
        return -1;
      if (WIFEXITED(m_Status))
        return WEXITSTATUS(m_Status);
      // A child ended by signal 15 gives 143, as a shell reports it.
      if (WIFSIGNALED(m_Status))
        return 128 + WTERMSIG(m_Status);
      // A status that is neither an exit nor a termination signal also gives -1.
      return -1;
    }

    int ChildProcess::TermSignal()
    {
      if (Running() || !Started())
        return 0;
      return WIFSIGNALED(m_Status) ? WTERMSIG(m_Status) : 0;
    }

    bool ChildProcess::Signal(int signal)
    {
      if (!Running())
        return false;
      // A negative pid sends the signal to the whole process group.
      return ::kill(m_OwnGroup ? -m_Pid : m_Pid, signal) == 0;
    }

    std::string ChildProcess::Out() const { return ReadText(m_Folder.File("stdout")); }

    std::string ChildProcess::Err() const
    {
      if (m_Terminal < 0)
        return ReadText(m_Folder.File("stderr"));
      // an ended program's last bytes may still be on their way through the terminal
      const bool ended = m_Ended;
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (ReadTerminal() && ended && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::lock_guard<std::mutex> lock(m_TerminalMutex);
      return m_TerminalText;
    }

    OrphanCatcher::OrphanCatcher()
    {
      ::prctl(PR_GET_CHILD_SUBREAPER, &m_Previous);
      if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
        ADD_FAILURE() << "cannot adopt orphaned descendants: " << std::strerror(errno);
    }

    OrphanCatcher::~OrphanCatcher()
    {
      // Each remaining child is killed and then waited for, so none outlives the catcher as a
      // zombie; a child that has already ended is simply reaped.
      for (const Child &child : Children())
      {
        ::kill(child.pid, SIGKILL);
        while (::waitpid(child.pid, nullptr, 0) < 0 && errno == EINTR)
        {
        }
      }
      ::prctl(PR_SET_CHILD_SUBREAPER, m_Previous);
    }

    std::vector<OrphanCatcher::Child> OrphanCatcher::Children()
    {
      std::vector<Child> children;
      const long self = static_cast<long>(::getpid());
      DIR *proc = ::opendir("/proc");
      if (!proc)
        return children;
      while (const dirent *entry = ::readdir(proc))
      {
        // Only process directories under /proc have numeric names; names such as "self" are
        // skipped.
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
          continue;
        const std::string text = ReadText(std::string("/proc/") + entry->d_name + "/stat");
        // "pid (name) state ppid ...": the name may hold spaces and parentheses
        const std::string::size_type open = text.find('('), close = text.rfind(')');
        char state = 0;
        long parent = 0;
        if (open == std::string::npos || close == std::string::npos ||
            std::sscanf(text.c_str() + close + 1, " %c %ld", &state, &parent) != 2 || parent != self)
          continue;
        children.push_back(
          {static_cast<pid_t>(std::atol(entry->d_name)), state, text.substr(open + 1, close - open - 1)});
      }
      ::closedir(proc);
      return children;
    }

    std::vector<OrphanCatcher::Child> OrphanCatcher::LiveChildren()
    {
      std::vector<Child> live;
      for (const Child &child : Children())
        if (child.state != 'Z' && child.state != 'X')
          live.push_back(child);
      return live;
    }

    bool OrphanCatcher::ReapChildren(std::chrono::milliseconds timeout)
    {
      const auto end = std::chrono::steady_clock::now() + timeout;
      for (;;)
      {
        const std::vector<Child> children = Children();
        bool left = false;
        for (const Child &child : children)
          if (::waitpid(child.pid, nullptr, WNOHANG) != child.pid)
            left = true;
        if (!left)
          return true;
        if (std::chrono::steady_clock::now() >= end)
          return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }

    long PeakResidentKiBOfChildren()
    {
      rusage usage{};
      ::getrusage(RUSAGE_CHILDREN, &usage);
      // On Linux ru_maxrss is in KiB and covers only children that have been waited for.
      return usage.ru_maxrss;
    }

    ::testing::AssertionResult RanToSuccess(const ProgramResult &run)
    {
      if (run.started && !run.timedOut && run.exitCode == 0)
        return ::testing::AssertionSuccess();
      ::testing::AssertionResult failure = ::testing::AssertionFailure();
      if (!run.started)
        failure << "the program did not start";
      else if (run.timedOut)
        failure << "the program was killed at its time limit";
      else
        failure << "the program returned " << run.exitCode;
      // Output and error are appended one after the other, so a failure shows everything the
      // program wrote.
      return failure << "; what it wrote:\n" << run.out << run.err;
    }

    ProgramResult RunProgram(const std::string &program,
                             const std::vector<std::string> &arguments,
                             std::chrono::milliseconds timeLimit,
                             const ChildProcess::Options &options)
    {
      ProgramResult result;
      ChildProcess child(program, arguments, options);
      result.started = child.Started();
      if (!result.started)
      {
        // A program that never started has no output files; err holds the start error and exitCode
        // stays -1.
        result.err = child.StartError();
        return result;
      }
      if (!child.WaitFor(timeLimit))
      {
        result.timedOut = true;
        // After SIGKILL (to the group with ownProcessGroup), the blocking Wait reaps the child, so
        // ExitCode reports 128 + 9 rather than -1.
        child.Signal(SIGKILL);
        child.Wait();
      }
      result.exitCode = child.ExitCode();
      result.out = child.Out();
      result.err = child.Err();
      return result;
    }
  }
}
