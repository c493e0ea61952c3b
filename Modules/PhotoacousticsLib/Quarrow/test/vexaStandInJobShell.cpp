// A stand-in for an interactive shell with job control, for the tests of the
// generator programs at a terminal:
//
//   StandInJobShell <terminal> <report file> [--tostop] [--background] -- <program> [arguments...]
//
// It leads a new session whose controlling terminal is <terminal> (a
// pseudo-terminal's program side), runs the program as one job in a process
// group of its own with the terminal as its standard input, output and error
// (in front unless --background), and reports to <report file> one line per
// event, as a shell shows them: "job <group>", "stopped <signal>",
// "exited <code>", "signaled <signal>", "fg", "bg". Like a shell it ignores
// the terminal's keys and stop signals itself, takes the terminal back when
// the job stops or ends, continues the job in front on SIGUSR1 ("fg") and
// behind on SIGUSR2 ("bg"). Once the job has ended it waits to be ended
// itself, still leading the session, so that a test can see who holds the
// terminal.

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace
{
  std::atomic<int> g_Request(0);

  extern "C" void NoteRequest(int signal) { g_Request.store(signal); }

  int g_Report = -1;

  void Report(const std::string &line)
  {
    const std::string text = line + "\n";
    if (::write(g_Report, text.data(), text.size()) < 0)
    {
    }
  }

  void Set(int signal, void (*handler)(int))
  {
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }

  int Fail(const char *what)
  {
    std::fprintf(stderr, "StandInJobShell: %s: %s\n", what, std::strerror(errno));
    return 2;
  }
}

int main(int argc, char *argv[])
{
  if (argc < 5)
    return Fail("usage");
  const char *terminalPath = argv[1];
  g_Report = ::open(argv[2], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (g_Report < 0)
    return Fail("report file");
  bool tostop = false, background = false;
  int k = 3;
  for (; k < argc && std::strcmp(argv[k], "--") != 0; ++k)
  {
    if (std::strcmp(argv[k], "--tostop") == 0)
      tostop = true;
    else if (std::strcmp(argv[k], "--background") == 0)
      background = true;
  }
  if (k + 1 >= argc)
    return Fail("no program");
  std::vector<char *> program(argv + k + 1, argv + argc);
  program.push_back(nullptr);

  if (::setsid() < 0)
    return Fail("setsid");
  const int terminal = ::open(terminalPath, O_RDWR | O_CLOEXEC);
  if (terminal < 0 || ::ioctl(terminal, TIOCSCTTY, 0) != 0)
    return Fail("terminal");
  termios modes;
  if (::tcgetattr(terminal, &modes) != 0)
    return Fail("tcgetattr");
  modes.c_lflag |= ISIG | ICANON;
  if (tostop)
    modes.c_lflag |= TOSTOP;
  else
    modes.c_lflag &= ~TOSTOP;
  if (::tcsetattr(terminal, TCSANOW, &modes) != 0)
    return Fail("tcsetattr");

  for (int signal : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU})
    Set(signal, SIG_IGN);
  Set(SIGUSR1, &NoteRequest);
  Set(SIGUSR2, &NoteRequest);

  const pid_t job = ::fork();
  if (job < 0)
    return Fail("fork");
  if (job == 0)
  {
    ::setpgid(0, 0);
    if (!background)
      ::tcsetpgrp(terminal, ::getpid());
    for (int signal : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGUSR1, SIGUSR2})
      Set(signal, SIG_DFL);
    for (int fd = 0; fd < 3; ++fd)
      ::dup2(terminal, fd);
    ::execvp(program[0], program.data());
    ::_exit(127);
  }
  ::setpgid(job, job);
  if (!background)
    ::tcsetpgrp(terminal, job);
  Report("job " + std::to_string(job));

  for (;;)
  {
    const int request = g_Request.exchange(0);
    if (request == SIGUSR1)
    {
      ::tcsetpgrp(terminal, job);
      Report("fg");
    }
    else if (request == SIGUSR2)
      Report("bg");
    if (request)
      ::kill(-job, SIGCONT);
    int status = 0;
    const pid_t reaped = ::waitpid(job, &status, WUNTRACED | WNOHANG);
    if (reaped == 0 || (reaped < 0 && errno == EINTR))
    {
      ::usleep(5000);
      continue;
    }
    if (reaped != job)
      return Fail("waitpid");
    ::tcsetpgrp(terminal, ::getpgrp());
    if (WIFSTOPPED(status))
    {
      Report("stopped " + std::to_string(WSTOPSIG(status)));
      continue;
    }
    Report(WIFSIGNALED(status) ? "signaled " + std::to_string(WTERMSIG(status))
                               : "exited " + std::to_string(WEXITSTATUS(status)));
    break;
  }
  for (;;)
    ::pause();
}
