#include "vexaSimulatorShell.h"

#include <vexaSafeFileReplace.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char **environ;

namespace vexa
{
  namespace
  {
    using Clock = std::chrono::steady_clock;

    using processgroup::TerminatingSignals;

    // What the handlers note for the waiting thread: one bit per signal
    // number. A lock-free atomic is safe to change in a signal handler.
    std::atomic<unsigned long> g_Noted(0);
    static_assert(std::atomic<unsigned long>::is_always_lock_free, "the handlers need a lock-free atomic");

    // Wakes the waiting thread. Made once and never closed: a handler still
    // running on another thread as a run ends never writes to a reused
    // descriptor.
    int g_WakeRead = -1;
    int g_WakeWrite = -1;

    std::mutex g_OneRunAtATime;

    unsigned long Bit(int signal) { return 1ul << signal; }

    extern "C" void NoteSignal(int signal)
    {
      const int savedErrno = errno;
      g_Noted.fetch_or(Bit(signal));
      const char byte = 0;
      // a full pipe already wakes the waiting thread; the note is in g_Noted
      if (::write(g_WakeWrite, &byte, 1) < 0)
      {
      }
      errno = savedErrno;
    }

    bool MakeWakePipe()
    {
      if (g_WakeRead >= 0)
        return true;
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
      g_WakeRead = fds[0];
      g_WakeWrite = fds[1];
      return true;
    }

    void DrainWakePipe()
    {
      char bytes[64];
      while (::read(g_WakeRead, bytes, sizeof(bytes)) > 0)
      {
      }
    }

    /**
     * The note-taking handlers, for the lifetime of the object: for the
     * terminating signals and SIGTSTP unless the program ignores them, and
     * for SIGCHLD (which also stops an ignored SIGCHLD from reaping the
     * guard behind our back). At a terminal the guard's stops wake the
     * program too. Restore() puts the previous ones back.
     */
    class NotingHandlers
    {
    public:
      explicit NotingHandlers(bool watchStops)
      {
        for (int signal : TerminatingSignals)
          Install(signal, SA_RESTART);
        Install(SIGTSTP, SA_RESTART);
        Install(SIGCHLD, SA_RESTART | (watchStops ? 0 : SA_NOCLDSTOP), true);
      }
      ~NotingHandlers() { Restore(); }
      NotingHandlers(const NotingHandlers &) = delete;
      NotingHandlers &operator=(const NotingHandlers &) = delete;

      void Restore()
      {
        for (auto it = m_Previous.rbegin(); it != m_Previous.rend(); ++it)
          ::sigaction(it->first, &it->second, nullptr);
        m_Previous.clear();
      }

    private:
      void Install(int signal, int flags, bool evenIfIgnored = false)
      {
        struct sigaction previous;
        if (::sigaction(signal, nullptr, &previous) != 0)
          return;
        if (previous.sa_handler == SIG_IGN && !(previous.sa_flags & SA_SIGINFO) && !evenIfIgnored)
          return;
        struct sigaction noting;
        std::memset(&noting, 0, sizeof(noting));
        noting.sa_handler = &NoteSignal;
        noting.sa_flags = flags;
        sigemptyset(&noting.sa_mask);
        if (::sigaction(signal, &noting, nullptr) == 0)
          m_Previous.emplace_back(signal, previous);
      }

      std::vector<std::pair<int, struct sigaction>> m_Previous;
    };

    /**
     * True once the guard has ended; it stays a zombie, so its process group
     * id cannot be taken by another. `signal` is the signal that ended it, 0
     * when it exited.
     */
    bool GuardEnded(pid_t guard, int &signal)
    {
      siginfo_t info;
      std::memset(&info, 0, sizeof(info));
      int result;
      do
        result = ::waitid(P_PID, static_cast<id_t>(guard), &info, WEXITED | WNOHANG | WNOWAIT);
      while (result != 0 && errno == EINTR);
      signal = result == 0 && info.si_pid == guard && (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED)
                 ? info.si_status
                 : 0;
      return result != 0 || info.si_pid == guard;
    }

    /**
     * The program's controlling terminal, for one run: where the program is
     * its foreground job, the run's group gets it for the run (the guard
     * takes it) and the program takes it back afterwards, as a shell does
     * with a job. SIGTTOU stays blocked in the calling thread meanwhile, so
     * that giving and taking the terminal from behind never stops the
     * program. Without a controlling terminal nothing of this applies.
     */
    class Terminal
    {
    public:
      Terminal()
      {
        m_Fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_Fd < 0)
          return;
        sigset_t ttou;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        ::pthread_sigmask(SIG_BLOCK, &ttou, &m_Mask);
        m_Blocked = true;
      }
      ~Terminal()
      {
        if (m_Blocked)
          ::pthread_sigmask(SIG_SETMASK, &m_Mask, nullptr);
        if (m_Fd >= 0)
          ::close(m_Fd);
      }
      Terminal(const Terminal &) = delete;
      Terminal &operator=(const Terminal &) = delete;

      bool Present() const { return m_Fd >= 0; }
      /** The signal mask the program had before the run: the guard starts with it. */
      const sigset_t *ProgramMask() const { return m_Blocked ? &m_Mask : nullptr; }
      bool ProgramInFront() const { return m_Fd >= 0 && ::tcgetpgrp(m_Fd) == ::getpgrp(); }
      /** Gives the terminal to `to` when `from` holds it. */
      void Move(pid_t from, pid_t to) const
      {
        if (m_Fd >= 0 && ::tcgetpgrp(m_Fd) == from)
          ::tcsetpgrp(m_Fd, to);
      }

    private:
      int m_Fd = -1;
      bool m_Blocked = false;
      sigset_t m_Mask;
    };

    void RestoreDefaultWhile(int signal, const std::function<void()> &action)
    {
      struct sigaction defaults, noting;
      std::memset(&defaults, 0, sizeof(defaults));
      defaults.sa_handler = SIG_DFL;
      sigemptyset(&defaults.sa_mask);
      ::sigaction(signal, &defaults, &noting);
      action();
      ::sigaction(signal, &noting, nullptr);
    }

    /** Once the program goes on, a program in front hands the terminal to the run again, and the run goes on. */
    void GoOnWithTheRun(const Terminal &terminal, pid_t group)
    {
      terminal.Move(::getpgrp(), group);
      ::kill(-group, SIGCONT);
    }

    /** The run pauses with the program: the group is stopped, then the program, and both go on together. */
    void PauseWithTheRun(const Terminal &terminal, pid_t group)
    {
      ::kill(-group, SIGTSTP);
      // returns once the program is continued (at once where the stop does not apply: an orphaned group)
      RestoreDefaultWhile(SIGTSTP, [] { ::raise(SIGTSTP); });
      GoOnWithTheRun(terminal, group);
    }

    int FirstTerminating(unsigned long noted)
    {
      for (int signal : TerminatingSignals)
        if (noted & Bit(signal))
          return signal;
      return 0;
    }

    /** Where the guard is: beside the program that runs it, whatever name the program was started by. */
    std::string GuardPath()
    {
      char self[4096];
      const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
      if (n <= 0)
        return std::string();
      const std::string program(self, static_cast<std::size_t>(n));
      return program.substr(0, program.rfind('/') + 1) + "VexaSimulatorGuard";
    }

    /**
     * Starts the guard as the leader of a process group of its own, with the
     * read end of `programPipe` as its descriptor 3 (the write end stays
     * here, close-on-exec) and the program's signal mask. Answers 0 and the
     * guard's id in `pid`, or the error that kept it from starting.
     */
    int StartGuard(const std::string &guard,
                   const std::string &command,
                   int programPipe,
                   bool takeTerminal,
                   const sigset_t *mask,
                   pid_t &pid)
    {
      pid = -1;
      posix_spawn_file_actions_t actions;
      int error = ::posix_spawn_file_actions_init(&actions);
      if (error != 0)
        return error;
      posix_spawnattr_t attributes;
      error = ::posix_spawn_file_actions_adddup2(&actions, programPipe, 3);
      if (error == 0)
        error = ::posix_spawnattr_init(&attributes);
      if (error != 0)
      {
        ::posix_spawn_file_actions_destroy(&actions);
        return error;
      }
      ::posix_spawnattr_setpgroup(&attributes, 0);
      short flags = POSIX_SPAWN_SETPGROUP;
      if (mask)
      {
        ::posix_spawnattr_setsigmask(&attributes, mask);
        flags |= POSIX_SPAWN_SETSIGMASK;
      }
      ::posix_spawnattr_setflags(&attributes, flags);
      std::string name = guard, programGroup = std::to_string(::getpgrp()), take = takeTerminal ? "1" : "0",
                  line = command;
      char *argv[] = {&name[0], &programGroup[0], &take[0], &line[0], nullptr};
      error = ::posix_spawn(&pid, guard.c_str(), &actions, &attributes, argv, environ);
      ::posix_spawnattr_destroy(&attributes);
      ::posix_spawn_file_actions_destroy(&actions);
      if (error != 0)
        pid = -1;
      return error;
    }

    /** The pipe whose end of file tells the guard that the program has died; its read end above the standard ones. */
    bool MakeProgramPipe(int &readEnd, int &writeEnd)
    {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
      // the read end goes to descriptor 3 of the guard: it must not be 3 already (a dup2 onto itself keeps close-on-exec)
      readEnd = ::fcntl(fds[0], F_DUPFD_CLOEXEC, 10);
      ::close(fds[0]);
      writeEnd = fds[1];
      if (readEnd < 0)
      {
        ::close(writeEnd);
        return false;
      }
      return true;
    }
  }

  int RunShellCommand(const std::string &command)
  {
    const std::string guardPath = GuardPath();
    const auto throwGuardMissing = [&] {
      vexaThrow() << "The simulator guard \"" << guardPath
                  << "\" is missing beside the program: it is built and installed with it.";
    };
    if (guardPath.empty())
      throwGuardMissing();

    std::lock_guard<std::mutex> oneAtATime(g_OneRunAtATime);
    if (!MakeWakePipe())
      return -1;
    DrainWakePipe();
    g_Noted.store(0);
    const Terminal terminal;
    NotingHandlers handlers(terminal.Present());

    int programPipeRead = -1, programPipeWrite = -1;
    pid_t guard = -1;
    bool guardMissing = false;
    if (MakeProgramPipe(programPipeRead, programPipeWrite))
    {
      const int error =
        StartGuard(guardPath, command, programPipeRead, terminal.ProgramInFront(), terminal.ProgramMask(), guard);
      ::close(programPipeRead);
      // the guard's start is what tells whether it is there and runs: no earlier look at its name
      guardMissing = error == ENOENT || error == EACCES || error == ENOEXEC;
    }
    int ending = 0;
    bool orphanedStop = false;
    int status = 0;
    bool reapedGuard = false;
    if (guard > 0)
    {
      // the guard leads the run's group: its id is the group's, never the program's
      Clock::time_point deadline;
      bool guardEnded = false;
      int guardSignal = 0;
      for (;;)
      {
        const unsigned long noted = g_Noted.exchange(0);
        for (int signal : TerminatingSignals)
        {
          if (!(noted & Bit(signal)))
            continue;
          ::kill(-guard, signal);
          ::kill(-guard, SIGCONT);
          if (!ending)
          {
            ending = signal;
            deadline = Clock::now() + SimulatorStopGrace;
          }
        }
        if ((noted & Bit(SIGTSTP)) && !ending)
          PauseWithTheRun(terminal, guard);
        if (!guardEnded)
          guardEnded = GuardEnded(guard, guardSignal);
        if (guardEnded && !ending && (guardSignal == SIGINT || guardSignal == SIGQUIT))
        {
          // an interrupt or quit reached the run (the terminal's key); the guard has waited for the run already
          ending = guardSignal;
          deadline = Clock::now();
        }
        // a run being ended is waited for until nothing of it is left (the guard may end before the simulator)
        if (guardEnded && (!ending || !processgroup::HasLiveMembers(guard)))
          break;
        if (ending && Clock::now() >= deadline)
          break;
        if (terminal.Present() && !ending && !guardEnded && processgroup::HasStoppedMembers(guard))
        {
          // a stopped run (the terminal's stop key, or output or input from behind) stops the program too, so
          // that its shell shows the job stopped; fg or bg lets both go on
          if (processgroup::IsOrphaned(::getpgrp()))
          {
            // no shell would continue the program: the run is ended rather than left waiting
            orphanedStop = true;
            ::kill(-guard, SIGTERM);
            ::kill(-guard, SIGCONT);
            ending = SIGTERM;
            deadline = Clock::now() + SimulatorStopGrace;
          }
          else
          {
            RestoreDefaultWhile(SIGTSTP, [] { ::raise(SIGTSTP); });
            GoOnWithTheRun(terminal, guard);
          }
          continue;
        }
        int timeout = -1;
        if (ending)
        {
          const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
          // what outlives the guard does not wake this thread when it ends: it is looked for again
          timeout = static_cast<int>(std::max<long long>(0, std::min<long long>(left, guardEnded ? 10 : left)));
        }
        else if (terminal.Present())
          timeout = 250; // a stop of a process the guard does not wait for wakes no one: the group is looked at
        pollfd wake{g_WakeRead, POLLIN, 0};
        ::poll(&wake, 1, timeout);
        DrainWakePipe();
      }
      if (ending)
      {
        // the zombie guard keeps the group id ours until it is reaped
        ::kill(-guard, SIGKILL);
        const Clock::time_point bound = Clock::now() + SimulatorStopGrace;
        while (processgroup::HasLiveMembers(guard) && Clock::now() < bound)
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      // taken back while the group id is still the run's
      terminal.Move(guard, ::getpgrp());
      pid_t reaped;
      do
        reaped = ::waitpid(guard, &status, 0);
      while (reaped < 0 && errno == EINTR);
      reapedGuard = reaped == guard;
    }
    if (programPipeWrite >= 0)
      ::close(programPipeWrite);
    handlers.Restore();
    // what came before the previous handlers were back (later signals reach them)
    const unsigned long noted = g_Noted.exchange(0);
    if (orphanedStop)
      ending = 0;
    if (!ending)
      ending = FirstTerminating(noted);
    if (ending)
      RemoveTemporaryFilesAndEndBy(ending); // a signal after the run's own end finds nothing of the run left to stop
    if (noted & Bit(SIGTSTP))
      ::raise(SIGTSTP);
    if (orphanedStop)
      vexaThrow() << "The simulator's run stopped (at the terminal), and this program cannot stop with it: its "
                     "process group is orphaned, so no shell would continue it. The run was ended.";
    if (guardMissing)
      throwGuardMissing();
    if (!reapedGuard)
      return -1;

    // a guard ended by an interrupt or a quit has ended the program above, as that key would have
    if (WIFSIGNALED(status))
      return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : status;
  }
}
