#ifndef vexaMcxyzProgress_h
#define vexaMcxyzProgress_h

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace vexa
{
  namespace mcxyz
  {
    /**
     * The text of the progress line: the share of the photons done, the rate
     * (once a photon is done) and the time left, or, for an ended run, the
     * time it took ("0:01:05 elapsed"). "C" notation:
     * "VexaMcxyz: 42.3 % of 10000000 photons, 153000 photons/s, 0:00:37 left".
     * The share is rounded down, so it reads 100.0 % only when all are done.
     */
    std::string ProgressText(std::uint64_t done, std::uint64_t total, double seconds, bool ended);

    /**
     * Shows how far a run is on one line of a terminal, as the field's
     * simulators do: a thread of its own redraws the line every `interval`
     * (a carriage return, the text, blanks over the rest of a longer line
     * before), reading `done` (which the transport raises). The object's end
     * draws the line once more, with the time taken, and ends it with a
     * newline, so that what is written next starts on a line of its own.
     *
     * The caller decides where it goes (a terminal only: a file or pipe would
     * collect every redraw). A failed write is ignored: the run matters, not
     * its display. `done` must outlive the object.
     */
    class ProgressLine
    {
    public:
      ProgressLine(int fd,
                   std::uint64_t total,
                   const std::atomic<std::uint64_t> &done,
                   std::chrono::milliseconds interval = std::chrono::milliseconds(250));
      ~ProgressLine();
      ProgressLine(const ProgressLine &) = delete;
      ProgressLine &operator=(const ProgressLine &) = delete;

    private:
      void Draw(bool ended);

      const int m_Fd;
      const std::uint64_t m_Total;
      const std::atomic<std::uint64_t> &m_Done;
      const std::chrono::steady_clock::time_point m_Start;
      std::size_t m_Drawn = 0; // length of the line on the screen; the drawing thread's only
      std::mutex m_Mutex;
      std::condition_variable m_Wake;
      bool m_Stop = false;
      std::thread m_Thread;
    };
  }
}

#endif
