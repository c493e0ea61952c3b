// VexaSimulatorGuard: leads the process group of one light-simulator run of
// Quarrow or Brannow, so that the run never outlives the program, SIGKILL
// included. Only RunShellCommand (vexaSimulatorShell.cpp) starts it:
//
//   VexaSimulatorGuard <program's process group> <take the terminal: 0|1> <command>
//
// with descriptor 3 the read end of a pipe whose write end only the program
// holds (close-on-exec there), so that end of file on it means the program
// has died. Started as the leader of a process group of its own, it
//  - hands the controlling terminal to its group when asked and the
//    program's group still holds it, before anything of the run can write;
//  - starts "/bin/sh -c <command>" in its group;
//  - passes on the shell's exit status, or ends by the shell's signal, once
//    it has given the terminal back to the program's group (if the run
//    holds it), so that no key pressed at the run's end is lost; an
//    interrupt or quit (the terminal's Ctrl-C or Ctrl-\ reach the whole
//    group) ends it by that signal even when the simulator catches it and
//    exits normally, so that the program ends with the batch as for the key;
//  - once a terminating signal has reached the group, stays after the
//    shell's end until the rest of the group has ended (SimulatorStopGrace
//    at most), so that the program's death in that time is still noticed;
//    a shell that goes on (its simulator ignores the signal) is waited for,
//    without a timer, for as long as it runs;
//  - when the program dies: gives the terminal back to the program's group
//    if the run holds it, sends SIGTERM (and SIGCONT) to the group, waits up
//    to SimulatorStopGrace for the rest of it to end, then kills the group.
// It stops with its group (a terminal's stop reaches it too), which is how
// the program learns of a stop; a group that the program's death orphans
// while stopped is sent SIGHUP and SIGCONT by the kernel, which wakes it.
// Signals the program ignored stay ignored, by the run too.

#include "vexaProcessGroup.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char **environ;

namespace
{
  using Clock = std::chrono::steady_clock;

  using vexa::SimulatorStopGrace;
  using vexa::processgroup::TerminatingSignals;
  constexpr int ProgramPipe = 3;

  std::atomic<unsigned long> g_Noted(0);
  int g_WakeWrite = -1;

  extern "C" void NoteSignal(int signal)
  {
    const int savedErrno = errno;
    g_Noted.fetch_or(1ul << signal);
    const char byte = 0;
    if (::write(g_WakeWrite, &byte, 1) < 0)
    {
    }
    errno = savedErrno;
  }

  void Note(int signal, int flags)
  {
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = &NoteSignal;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }

  bool Ignored(int signal)
  {
    struct sigaction current;
    return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN &&
           !(current.sa_flags & SA_SIGINFO);
  }

  /** Gives the terminal to `to` when `from` holds it; SIGTTOU is blocked meanwhile (this process is not in front). */
  void MoveTerminal(int terminal, pid_t from, pid_t to)
  {
    if (terminal < 0)
      return;
    sigset_t ttou, previous;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    ::sigprocmask(SIG_BLOCK, &ttou, &previous);
    if (::tcgetpgrp(terminal) == from)
      ::tcsetpgrp(terminal, to);
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  }

  [[noreturn]] void EndBy(int signal)
  {
    // the guard's own end leaves no core file: the run's processes dump theirs as they would
    rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    struct sigaction defaults;
    std::memset(&defaults, 0, sizeof(defaults));
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    ::sigaction(signal, &defaults, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    ::sigprocmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
  }

  [[noreturn]] void PassOn(int status, int key)
  {
    if (key)
      EndBy(key);
    if (WIFSIGNALED(status))
      EndBy(WTERMSIG(status));
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
  }

  pid_t StartShell(const char *command, const sigset_t &mask)
  {
    posix_spawnattr_t attributes;
    if (::posix_spawnattr_init(&attributes) != 0)
      return -1;
    ::posix_spawnattr_setpgroup(&attributes, ::getpgrp());
    ::posix_spawnattr_setsigmask(&attributes, &mask);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    std::string name = "sh", option = "-c", line = command;
    char *argv[] = {&name[0], &option[0], &line[0], nullptr};
    pid_t shell = -1;
    const int result = ::posix_spawn(&shell, "/bin/sh", nullptr, &attributes, argv, environ);
    ::posix_spawnattr_destroy(&attributes);
    return result == 0 ? shell : -1;
  }
}

int main(int argc, char *argv[])
{
  if (argc != 4 || ::fcntl(ProgramPipe, F_SETFD, FD_CLOEXEC) != 0 || ::getpgrp() != ::getpid())
  {
    static const char usage[] = "VexaSimulatorGuard is started by Quarrow and Brannow only.\n";
    if (::write(2, usage, sizeof(usage) - 1) < 0)
    {
    }
    return 2;
  }
  const pid_t programGroup = static_cast<pid_t>(std::atol(argv[1]));
  const bool takeTerminal = std::strcmp(argv[2], "1") == 0;
  const pid_t group = ::getpgrp();

  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
    return 127;
  g_WakeWrite = wake[1];
  sigset_t mask;
  ::sigprocmask(SIG_SETMASK, nullptr, &mask);
  // a handler is reset by exec: the shell gets the default action of each signal the program did not ignore
  for (int signal : TerminatingSignals)
    if (!Ignored(signal))
      Note(signal, SA_RESTART);
  Note(SIGCHLD, SA_RESTART | SA_NOCLDSTOP);

  const int terminal = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (takeTerminal)
    MoveTerminal(terminal, programGroup, group);

  const pid_t shell = StartShell(argv[3], mask);
  if (shell < 0)
  {
    MoveTerminal(terminal, group, programGroup);
    return 127;
  }

  int status = 0;
  bool shellEnded = false;
  bool programGone = false;
  int key = 0;         // the first interrupt or quit that reached the group
  bool ending = false; // a terminating signal reached the group: its rest is waited for
  Clock::time_point deadline;
  for (;;)
  {
    const unsigned long noted = g_Noted.exchange(0);
    for (int signal : TerminatingSignals)
    {
      if (!(noted & (1ul << signal)))
        continue;
      if (!key && (signal == SIGINT || signal == SIGQUIT))
        key = signal;
      if (!ending)
      {
        ending = true;
        deadline = Clock::now() + SimulatorStopGrace;
      }
    }
    if (!shellEnded)
    {
      pid_t reaped;
      do
        reaped = ::waitpid(shell, &status, WNOHANG);
      while (reaped < 0 && errno == EINTR);
      shellEnded = reaped == shell || (reaped < 0 && errno == ECHILD);
    }

    pollfd watched[2] = {{wake[0], POLLIN, 0}, {ProgramPipe, POLLIN, 0}};
    if (!programGone)
    {
      ::poll(&watched[1], 1, 0);
      if (watched[1].revents)
      {
        char byte;
        const ssize_t n = ::read(ProgramPipe, &byte, 1);
        programGone = n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN);
        if (programGone)
        {
          // a script that ran the program is not left a background job of its own terminal
          MoveTerminal(terminal, group, programGroup);
          ::kill(-group, SIGTERM);
          ::kill(-group, SIGCONT);
          deadline = Clock::now() + SimulatorStopGrace;
          ending = true;
        }
      }
    }

    const bool late = ending && Clock::now() >= deadline;
    if (programGone && late)
      ::kill(-group, SIGKILL); // this guard too: nothing is left to report to
    // while the program lives, it kills what is left once its own grace is over
    if (shellEnded && (!ending || late || !vexa::processgroup::HasLiveMembers(group, ::getpid())))
    {
      // The terminal goes back to the program before this guard ends, and a key pressed until then counts: one
      // pressed while nothing of the run is left would reach no one.
      sigset_t terminating, pending;
      sigemptyset(&terminating);
      for (int signal : TerminatingSignals)
        sigaddset(&terminating, signal);
      ::sigprocmask(SIG_BLOCK, &terminating, nullptr);
      MoveTerminal(terminal, group, programGroup);
      const unsigned long lastNoted = g_Noted.exchange(0);
      sigemptyset(&pending);
      ::sigpending(&pending);
      for (int signal : {SIGINT, SIGQUIT})
        if (!key && ((lastNoted & (1ul << signal)) || sigismember(&pending, signal)))
          key = signal;
      PassOn(status, key);
    }

    // While the shell runs and the program lives, the grace decides nothing: the shell's end (SIGCHLD) or the
    // program's (the pipe) wakes this guard, so it sleeps until then, however long a simulator that ignores the
    // interrupt goes on.
    int timeout = -1;
    if (ending && (shellEnded || programGone))
    {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // what is not this guard's child does not wake it when it ends: it is looked for again
      timeout = static_cast<int>(std::max<long long>(0, std::min<long long>(left, shellEnded ? 10 : left)));
    }
    ::poll(watched, programGone ? 1 : 2, timeout);
    char bytes[64];
    while (::read(wake[0], bytes, sizeof(bytes)) > 0)
    {
    }
  }
}
