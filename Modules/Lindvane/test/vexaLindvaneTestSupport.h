#ifndef vexaLindvaneTestSupport_h
#define vexaLindvaneTestSupport_h

// Shared by Lindvane's tests: a temporary folder per test and numbered video
// files written on the spot (VexaTestSupport's), so that every test reads
// real files.

#include <vexaTestTemporaryFolder.h>
#include <vexaTestVideos.h>
#include <vexaTestWaitUntil.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace lindvane_test
{
  using vexa::test::NumberedVideoFrame;
  using vexa::test::TemporaryFolder;
  using vexa::test::WaitUntil;

  /** A numbered clip in the folder (32 x 24 unless told otherwise); its path. */
  inline std::string WriteNumberedVideo(const TemporaryFolder &folder,
                                        int frames,
                                        int width = 32,
                                        int height = 24,
                                        const std::string &name = "numbered.avi")
  {
    const std::string path = folder.File(name);
    vexa::test::WriteNumberedVideo(path, frames, width, height);
    return path;
  }

  /**
   * The other end of a FIFO, which a test opens to let go an open that
   * blocks on it: a blocked reader is let go by a writer that comes and
   * goes (the reader then reads the end of the data), a blocked writer by a
   * reader that stays until this object goes (so that what it writes fits
   * into the pipe and no SIGPIPE comes).
   */
  class FifoPeer
  {
  public:
    FifoPeer(std::string fifo, bool blockedOpenReads) : m_Fifo(std::move(fifo)), m_Reads(blockedOpenReads) {}
    FifoPeer(FifoPeer &&other) noexcept : m_Fifo(other.m_Fifo), m_Reads(other.m_Reads), m_Reader(other.m_Reader)
    {
      other.m_Reader = -1;
    }
    ~FifoPeer()
    {
      if (m_Reader >= 0)
        ::close(m_Reader);
    }
    FifoPeer(const FifoPeer &) = delete;
    FifoPeer &operator=(const FifoPeer &) = delete;

    void LetGo()
    {
      if (m_Reads)
      {
        const int writer = ::open(m_Fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
          ::close(writer);
      }
      else if (m_Reader < 0)
        m_Reader = ::open(m_Fifo.c_str(), O_RDONLY | O_NONBLOCK);
    }

  private:
    std::string m_Fifo;
    bool m_Reads;
    int m_Reader = -1;
  };

  /**
   * Runs `open` on a thread of its own and waits a bounded time for it, so
   * that an open that blocks on a FIFO fails the test instead of hanging
   * it; a blocked open is then let go by the FIFO's peer, which the caller
   * keeps until what was opened is closed. True when it returned in time.
   */
  inline bool ReturnsPromptly(const std::function<void()> &open, FifoPeer &peer)
  {
    std::atomic<bool> done{false};
    std::thread thread([&] {
      open();
      done = true;
    });
    const bool prompt = WaitUntil([&] { return done.load(); });
    if (!prompt)
      WaitUntil(
        [&] {
          peer.LetGo();
          return done.load();
        },
        std::chrono::seconds(60), std::chrono::milliseconds(100));
    thread.join();
    return prompt;
  }

  inline bool ReturnsPromptly(const std::function<void()> &open, FifoPeer &&peer)
  {
    return ReturnsPromptly(open, peer);
  }
}

#endif
