/*
 * Formats and redraws a one-line progress display. ProgressText builds the text from the done
 * count, the total and the elapsed seconds. ProgressLine's constructor starts a thread that calls
 * Draw, then sleeps for an interval, until the destructor sets m_Stop under the mutex and wakes
 * it. The destructor then joins the thread and draws the final line itself. Draw thus runs on one
 * thread at a time, so m_Drawn needs no lock.
 */
#include "vexaMcxyzProgress.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace vexa
{
  namespace mcxyz
  {
    namespace
    {
      /** Hours, minutes and seconds: "1:05:09"; hours without bound. */
      std::string Duration(double seconds)
      {
        // beyond 10^9 s (31 years) the figure says nothing more
        const auto total = static_cast<unsigned long long>(std::min(std::max(seconds, 0.0), 1e9) + 0.5);
        char text[64];
        // The seconds were rounded to the nearest whole second; 3909 s gives 1 h, 3909 / 60 % 60 =
        // 5 min and 9 s, so "1:05:09".
        std::snprintf(text, sizeof(text), "%llu:%02llu:%02llu", total / 3600, total / 60 % 60, total % 60);
        return text;
      }

      void WriteAll(int fd, const std::string &text)
      {
        std::size_t written = 0;
        while (written < text.size())
        {
          const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
          // A write interrupted by a signal is retried; any other failure, or a write of zero
          // bytes, abandons the rest of the text.
          if (n < 0 && errno == EINTR)
            continue;
          if (n <= 0)
            return;
          written += static_cast<std::size_t>(n);
        }
      }
    }

    std::string ProgressText(std::uint64_t done, std::uint64_t total, double seconds, bool ended)
    {
      done = std::min(done, total);
      // tenths of a percent, rounded down; done <= 10^12 keeps the product far inside 64 bits
      const std::uint64_t tenths = total == 0 ? 1000 : done * 1000 / total;
      char text[160];
      int n = std::snprintf(text, sizeof(text), "VexaMcxyz: %llu.%llu %% of %llu photons",
                            static_cast<unsigned long long>(tenths / 10), static_cast<unsigned long long>(tenths % 10),
                            static_cast<unsigned long long>(total));
      // The rate needs photons done and time passed, which keeps it off a division by zero; time
      // left is (total - done) / rate.
      const bool rateKnown = done > 0 && seconds > 0;
      const double rate = rateKnown ? static_cast<double>(done) / seconds : 0;
      if (rateKnown)
        n += std::snprintf(text + n, sizeof(text) - n, ", %.0f photons/s", rate);
      if (ended)
        std::snprintf(text + n, sizeof(text) - n, ", %s elapsed", Duration(seconds).c_str());
      else if (rateKnown)
        std::snprintf(text + n, sizeof(text) - n, ", %s left",
                      Duration(static_cast<double>(total - done) / rate).c_str());
      return text;
    }

    ProgressLine::ProgressLine(int fd,
                               std::uint64_t total,
                               const std::atomic<std::uint64_t> &done,
                               std::chrono::milliseconds interval)
      : m_Fd(fd), m_Total(total), m_Done(done), m_Start(std::chrono::steady_clock::now())
    {
      // m_Thread is the last member declared and is assigned in the body, so every member the
      // thread uses is already constructed when it starts.
      m_Thread = std::thread([this, interval] {
        std::unique_lock<std::mutex> lock(m_Mutex);
        while (!m_Stop)
        {
          // The lock is dropped while drawing so the destructor can set m_Stop without waiting on
          // a slow write. The predicate in wait_for catches a stop set before the wait begins.
          lock.unlock();
          Draw(false);
          lock.lock();
          m_Wake.wait_for(lock, interval, [this] { return m_Stop; });
        }
      });
    }

    ProgressLine::~ProgressLine()
    {
      {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Stop = true;
      }
      m_Wake.notify_all();
      m_Thread.join();
      // Runs after join, so this final draw cannot interleave with the thread's output.
      Draw(true);
      WriteAll(m_Fd, "\n");
    }

    void ProgressLine::Draw(bool ended)
    {
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_Start).count();
      const std::string text = ProgressText(m_Done.load(std::memory_order_relaxed), m_Total, seconds, ended);
      // blanks over what a longer line before left on the screen
      const std::size_t blanks = m_Drawn > text.size() ? m_Drawn - text.size() : 0;
      WriteAll(m_Fd, "\r" + text + std::string(blanks, ' '));
      m_Drawn = text.size();
    }
  }
}
