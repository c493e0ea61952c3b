#ifndef vexaSimulatorShell_h
#define vexaSimulatorShell_h

// How the generator programs hand a volume to the outside light simulator:
// every path and value is quoted for the shell, the run is ended with the
// program, and the simulator's exit status (not the raw wait status) is what
// the programs log.

#include "vexaProcessGroup.h"

#include <vexaException.h>

#include <itksys/SystemTools.hxx>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vexa
{
  /** One argument for the POSIX shell: in single quotes, each quote inside written as '\''. */
  inline std::string ShellQuoted(const std::string &text)
  {
    std::string quoted = "'";
    for (char c : text)
    {
      if (c == '\'')
        quoted += "'\\''";
      else
        quoted += c;
    }
    return quoted + "'";
  }

  /**
   * Runs the command line through "/bin/sh -c" and answers the command's
   * exit status (128 + the signal number when a signal ended it, -1 when the
   * run could not be started, 127 when its shell could not), not the raw
   * wait status.
   *
   * The run has a process group of its own, led by VexaSimulatorGuard (a
   * program beside this one; a missing guard throws vexa::Exception before
   * anything starts), which starts the shell in that group, passes its
   * status on, and ends the group (SIGTERM, SimulatorStopGrace, SIGKILL)
   * when this program dies, by SIGKILL too, as it learns from end of file
   * on a pipe whose write end only this program holds. So the whole run
   * (the guard, the shell, the simulator and what they start) can be
   * signalled without touching the program's own group, which may hold the
   * user's script. SIGTERM, SIGINT, SIGHUP or SIGQUIT that reaches the
   * program while the run goes on (as a user, a job scheduler or a closing
   * terminal sends it to the program) is forwarded to the run's group, with
   * SIGCONT so that a paused run sees it. Once the group has ended (the
   * guard aside), or SimulatorStopGrace after the first such signal, what
   * is left of the group is killed (SIGKILL) and the guard reaped; then the
   * program ends by that first signal with its default action (after
   * removing the temporaries of writes in progress), so that a shell loop
   * around it sees the signal. Whether anything of the group still runs is
   * read from /proc. A signal the program ignores (nohup, a background
   * start) stays ignored, by the run too. SIGTSTP sent to the program
   * pauses the run together with the program; it goes on when the program
   * is continued. A run ended by SIGINT or SIGQUIT sent to its own group
   * (the terminal's keys) ends the program by that signal too, as an
   * interrupt of the program would, even when the simulator catches it and
   * exits normally.
   *
   * At a controlling terminal (/dev/tty opens) the run is a job of it: when
   * the program is the terminal's foreground job, the guard gives the
   * terminal to the run's group before the run starts, and the program
   * takes it back when the run has ended (the guard gives it back to the
   * program's group if the program dies first). SIGTTOU is blocked in the
   * calling thread for the run. A stop of the run (the terminal's suspend
   * key, output with "stty tostop" or input from behind) is noticed (the
   * guard's stop wakes the program, and the group is looked at four times a
   * second); the program then stops itself, and when continued hands the
   * terminal to the run again if it is in front, and continues the run.
   * When the program's group is orphaned (no shell would continue it), the
   * run is ended instead and vexa::Exception says so. Without a
   * controlling terminal none of this applies.
   *
   * For the run only, the program's handlers of these signals and of
   * SIGCHLD are replaced by ones that just note the signal (async-signal-
   * safe); the calling thread does the rest, and the previous handlers are
   * back when the function returns. Calls are serialised; the command's
   * standard input, output and error are the program's.
   */
  int RunShellCommand(const std::string &command);

  /** Exit statuses with which the shell says it could not start the command at all. */
  constexpr int ShellCannotExecute = 126;
  constexpr int ShellCommandNotFound = 127;

  namespace detail
  {
    inline bool IsExecutableFile(const std::string &path)
    {
      struct stat info;
      return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
    }
  }

  /**
   * Makes sure the shell can start the simulator before any work is done for
   * it: a name with a slash is used as it is; a name without one is looked
   * for in PATH as the shell looks for it (an empty entry is the current
   * folder; without PATH the system's default path). Throws vexa::Exception
   * saying what is wrong. A program that passes may still fail to run (a
   * script whose interpreter is missing): RunShellCommand then answers 126
   * or 127.
   */
  inline void CheckSimulator(const std::string &simulator)
  {
    if (simulator.empty())
      vexaThrow() << "No simulator given: name the VexaMcxyz program with -m.";
    if (simulator.find('/') != std::string::npos)
    {
      struct stat info;
      if (::stat(simulator.c_str(), &info) != 0)
        vexaThrow() << "The simulator \"" << simulator << "\" does not exist.";
      if (S_ISDIR(info.st_mode))
        vexaThrow() << "The simulator \"" << simulator << "\" is a folder, not a program.";
      if (!detail::IsExecutableFile(simulator))
        vexaThrow() << "The simulator \"" << simulator << "\" is not an executable file.";
      return;
    }
    std::string path;
    if (const char *variable = std::getenv("PATH"))
      path = variable;
    else
    {
      const std::size_t n = ::confstr(_CS_PATH, nullptr, 0);
      path.resize(n);
      if (n > 0)
      {
        ::confstr(_CS_PATH, &path[0], n);
        path.resize(n - 1);
      }
    }
    std::string::size_type start = 0;
    while (true)
    {
      const std::string::size_type end = path.find(':', start);
      const std::string folder = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (detail::IsExecutableFile((folder.empty() ? std::string(".") : folder) + "/" + simulator))
        return;
      if (end == std::string::npos)
        break;
      start = end + 1;
    }
    vexaThrow() << "The simulator \"" << simulator << "\" is not an executable program in PATH (" << path << ").";
  }

  /** The folder the user named, ending in a separator, so that names are put inside it. */
  inline std::string AsFolder(const std::string &path)
  {
    if (path.empty() || path.back() == '/')
      return path;
    return path + "/";
  }

  inline void MakeFolder(const std::string &path)
  {
    if (!itksys::SystemTools::FileIsDirectory(path) && !itksys::SystemTools::MakeDirectory(path))
      vexaThrow() << "Cannot create the folder \"" << path << "\".";
  }
}

#endif
