#include "vexaSimulatorShell.h"

#include <vexaSafeFileReplace.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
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

    /** The signals that end the program, forwarded to the run. */
    constexpr int TerminatingSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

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
     * shell behind our back). Restore() puts the previous ones back.
     */
    class NotingHandlers
    {
    public:
      NotingHandlers()
      {
        for (int signal : TerminatingSignals)
          Install(signal, SA_RESTART);
        Install(SIGTSTP, SA_RESTART);
        Install(SIGCHLD, SA_RESTART | SA_NOCLDSTOP, true);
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

    /** True once the shell has ended; it stays a zombie, so its process group id cannot be taken by another. */
    bool ShellEnded(pid_t shell)
    {
      siginfo_t info;
      std::memset(&info, 0, sizeof(info));
      int result;
      do
        result = ::waitid(P_PID, static_cast<id_t>(shell), &info, WEXITED | WNOHANG | WNOWAIT);
      while (result != 0 && errno == EINTR);
      return result != 0 || info.si_pid == shell;
    }

    /**
     * Whether a process of the group still runs (a zombie does not). False
     * when /proc cannot be read: the caller then takes the group for ended
     * and kills what may be left of it.
     */
    bool GroupHasLiveMembers(pid_t group)
    {
      DIR *proc = ::opendir("/proc");
      if (!proc)
        return false;
      bool live = false;
      while (!live)
      {
        const dirent *entry = ::readdir(proc);
        if (!entry)
          break;
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
          continue;
        const std::string path = std::string("/proc/") + entry->d_name + "/stat";
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
          continue;
        char text[512];
        const ssize_t n = ::read(fd, text, sizeof(text) - 1);
        ::close(fd);
        if (n <= 0)
          continue;
        text[n] = '\0';
        // "pid (name) state ppid pgrp ...": the name may hold spaces and parentheses
        const char *end = std::strrchr(text, ')');
        char state = 0;
        long parent = 0, processGroup = 0;
        if (end && std::sscanf(end + 1, " %c %ld %ld", &state, &parent, &processGroup) == 3)
          live = processGroup == group && state != 'Z' && state != 'X';
      }
      ::closedir(proc);
      return live;
    }

    /** The run pauses with the program: the group is stopped, then the program, and both go on together. */
    void PauseWithTheRun(pid_t group)
    {
      ::kill(-group, SIGTSTP);
      struct sigaction defaults, noting;
      std::memset(&defaults, 0, sizeof(defaults));
      defaults.sa_handler = SIG_DFL;
      sigemptyset(&defaults.sa_mask);
      ::sigaction(SIGTSTP, &defaults, &noting);
      // returns once the program is continued (at once where the stop does not apply: an orphaned group)
      ::raise(SIGTSTP);
      ::sigaction(SIGTSTP, &noting, nullptr);
      ::kill(-group, SIGCONT);
    }

    int FirstTerminating(unsigned long noted)
    {
      for (int signal : TerminatingSignals)
        if (noted & Bit(signal))
          return signal;
      return 0;
    }

    pid_t StartShell(const std::string &command)
    {
      posix_spawnattr_t attributes;
      if (::posix_spawnattr_init(&attributes) != 0)
        return -1;
      ::posix_spawnattr_setpgroup(&attributes, 0);
      ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
      std::string name = "sh", option = "-c", line = command;
      char *argv[] = {&name[0], &option[0], &line[0], nullptr};
      pid_t shell = -1;
      const int result = ::posix_spawn(&shell, "/bin/sh", nullptr, &attributes, argv, environ);
      ::posix_spawnattr_destroy(&attributes);
      return result == 0 ? shell : -1;
    }
  }

  int RunShellCommand(const std::string &command)
  {
    std::lock_guard<std::mutex> oneAtATime(g_OneRunAtATime);
    if (!MakeWakePipe())
      return -1;
    DrainWakePipe();
    g_Noted.store(0);
    NotingHandlers handlers;

    const pid_t shell = StartShell(command);
    int ending = 0;
    int status = 0;
    bool reapedShell = false;
    if (shell > 0)
    {
      // the shell leads its own group: its id is the group's, never the program's
      Clock::time_point deadline;
      bool shellEnded = false;
      for (;;)
      {
        const unsigned long noted = g_Noted.exchange(0);
        for (int signal : TerminatingSignals)
        {
          if (!(noted & Bit(signal)))
            continue;
          ::kill(-shell, signal);
          ::kill(-shell, SIGCONT);
          if (!ending)
          {
            ending = signal;
            deadline = Clock::now() + SimulatorStopGrace;
          }
        }
        if ((noted & Bit(SIGTSTP)) && !ending)
          PauseWithTheRun(shell);
        if (!shellEnded)
          shellEnded = ShellEnded(shell);
        // a run being ended is waited for until nothing of it is left (the shell may end before the simulator)
        if (shellEnded && (!ending || !GroupHasLiveMembers(shell)))
          break;
        if (ending && Clock::now() >= deadline)
          break;
        int timeout = -1;
        if (ending)
        {
          const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
          // what outlives the shell does not wake this thread when it ends: it is looked for again
          timeout = static_cast<int>(std::max<long long>(0, std::min<long long>(left, shellEnded ? 10 : left)));
        }
        pollfd wake{g_WakeRead, POLLIN, 0};
        ::poll(&wake, 1, timeout);
        DrainWakePipe();
      }
      if (ending)
      {
        // the zombie shell keeps the group id ours until it is reaped
        ::kill(-shell, SIGKILL);
        const Clock::time_point bound = Clock::now() + SimulatorStopGrace;
        while (GroupHasLiveMembers(shell) && Clock::now() < bound)
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      pid_t reaped;
      do
        reaped = ::waitpid(shell, &status, 0);
      while (reaped < 0 && errno == EINTR);
      reapedShell = reaped == shell;
    }
    handlers.Restore();
    // what came before the previous handlers were back (later signals reach them)
    const unsigned long noted = g_Noted.exchange(0);
    if (!ending)
      ending = FirstTerminating(noted);
    if (ending)
      RemoveTemporaryFilesAndEndBy(ending); // a signal after the shell's own end finds nothing of the run left to stop
    if (noted & Bit(SIGTSTP))
      ::raise(SIGTSTP);
    if (!reapedShell)
      return -1;

    if (WIFSIGNALED(status))
    {
      const int signal = WTERMSIG(status);
      if (signal == SIGINT || signal == SIGQUIT)
        RemoveTemporaryFilesAndEndBy(signal);
      return 128 + signal;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : status;
  }
}
