#ifndef vexaProcessGroup_h
#define vexaProcessGroup_h

// What the programs that run the light simulator (RunShellCommand) and the
// guard that leads each run (VexaSimulatorGuard) agree on: the grace of a run
// being ended, the signals that end it, and what /proc tells about the
// processes of a group. Header only and without dependencies, so that the
// guard stays a small program. Each call reads /proc afresh; none throws and
// none allocates in a way a caller must free. Not async-signal-safe.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace vexa
{
  /**
   * How long the simulator's run is given to end by a signal forwarded to it
   * (it removes its temporaries) before what is left of it is killed.
   */
  constexpr std::chrono::seconds SimulatorStopGrace(5);

  namespace processgroup
  {
    /** The signals that end a program and its run: the program forwards them to the run, the guard waits after them. */
    constexpr int TerminatingSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

    /** One process as /proc/<pid>/stat shows it. */
    struct Process
    {
      pid_t pid;
      char state; // 'R', 'S', 'D', 'T' stopped, 't' stopped by a debugger, 'Z' ended, ...
      pid_t parent;
      pid_t group;
      pid_t session;
    };

    /** Every process /proc shows; empty when /proc cannot be read. */
    inline std::vector<Process> AllProcesses()
    {
      std::vector<Process> processes;
      DIR *proc = ::opendir("/proc");
      if (!proc)
        return processes;
      while (const dirent *entry = ::readdir(proc))
      {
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
        // "pid (name) state ppid pgrp session ...": the name may hold spaces and parentheses
        const char *end = std::strrchr(text, ')');
        char state = 0;
        long parent = 0, group = 0, session = 0;
        if (end && std::sscanf(end + 1, " %c %ld %ld %ld", &state, &parent, &group, &session) == 4)
          processes.push_back({static_cast<pid_t>(std::atol(entry->d_name)), state, static_cast<pid_t>(parent),
                               static_cast<pid_t>(group), static_cast<pid_t>(session)});
      }
      ::closedir(proc);
      return processes;
    }

    inline bool IsLive(const Process &p) { return p.state != 'Z' && p.state != 'X'; }

    /**
     * Whether a process of the group other than `except` still runs (one that
     * has ended and waits to be reaped does not). False when /proc cannot be
     * read: the caller then takes the group for ended and kills what may be
     * left of it.
     */
    inline bool HasLiveMembers(pid_t group, pid_t except = 0)
    {
      for (const Process &p : AllProcesses())
        if (p.group == group && p.pid != except && IsLive(p))
          return true;
      return false;
    }

    /** Whether a process of the group is stopped by a signal (not by a debugger). */
    inline bool HasStoppedMembers(pid_t group)
    {
      for (const Process &p : AllProcesses())
        if (p.group == group && p.state == 'T')
          return true;
      return false;
    }

    /**
     * Whether the group is orphaned as the kernel sees it: no member has a
     * parent in another group of the same session, so no job-control shell
     * would continue it, and the kernel drops the terminal's stop signals
     * sent to it. False when /proc cannot be read.
     */
    inline bool IsOrphaned(pid_t group)
    {
      const std::vector<Process> all = AllProcesses();
      bool member = false;
      for (const Process &p : all)
      {
        if (p.group != group || !IsLive(p))
          continue;
        member = true;
        for (const Process &parent : all)
          if (parent.pid == p.parent && parent.group != group && parent.session == p.session)
            return false;
      }
      return member;
    }
  }
}

#endif
