/*
 * Tests OpenCVVideoSource on clips written on the spot, comparing each fetched image with
 * NumberedVideoFrame or with a cv::VideoCapture reading the same file. Playback tests cover
 * reading to the end, rewinds in repeat mode, pausing, flips, the bottom-up RGB texture, HSV
 * conversion, undistortion and what a new input keeps. Open tests give names that are not regular
 * files in a video container and run each open through ReturnsPromptly with a FifoPeer, so an open
 * blocking on a FIFO fails instead of hanging; descriptor counts, a mount namespace without /proc
 * and a child process with its own capture options check the same rules.
 */
#include "vexaLindvaneTestSupport.h"

#include <vexaOpenCVVideoSource.h>

#include <vexaException.h>
#include <vexaTestChildProcess.h>
#include <vorlenLogSink.h>

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using lindvane_test::FifoPeer;
using lindvane_test::NumberedVideoFrame;
using lindvane_test::ReturnsPromptly;
using lindvane_test::TemporaryFolder;
using lindvane_test::WriteNumberedVideo;

namespace
{
  // Opens up the protected colour conversion and the camera's capture.
  class ExposedVideoSource : public vexa::OpenCVVideoSource
  {
  public:
    vexaClassMacro(ExposedVideoSource, vexa::OpenCVVideoSource);
    vexaNewMacro(ExposedVideoSource);
    using vexa::OpenCVVideoSource::OpenCamera;
    using vexa::OpenCVVideoSource::RGBtoHSV;

  protected:
    // Protected, so instances come only from New.
    ExposedVideoSource() = default;
  };

  // No camera is attached here: this capture stands in for one. It opens by
  // any index, delivers numbered frames of 32 x 24 pixels or, while told not
  // to, nothing, and records every call that could close or move it. Opening
  // it by a file name closes it and fails, as OpenCV's capture does.
  class StandInCamera : public cv::VideoCapture
  {
  public:
    // Shared through a shared_ptr: once the source owns the camera, the test still holds this
    // state to steer deliveries and read back what was called.
    struct State
    {
      bool deliver = true;
      bool opened = false;
      // Counts every read, delivered or not, and numbers the frame delivered, so the first read
      // gives frame 1.
      int reads = 0;
      std::vector<std::string> calls;
    };

    explicit StandInCamera(std::shared_ptr<State> state) : m_State(std::move(state)) {}

    using cv::VideoCapture::open;
    // Opens by any index and records it, so that a test can check only one open happened.
    bool open(int index, int /*apiPreference*/) override
    {
      m_State->calls.push_back("open " + std::to_string(index));
      m_State->opened = true;
      return true;
    }
    // A file name opens nothing and leaves the capture closed, so a rewind that reopened by name
    // would show in calls and close the camera.
    bool open(const cv::String &filename, int /*apiPreference*/) override
    {
      m_State->calls.push_back("open \"" + filename + "\"");
      m_State->opened = false;
      return false;
    }
    bool isOpened() const override { return m_State->opened; }
    void release() override
    {
      m_State->calls.push_back("release");
      m_State->opened = false;
    }
    bool read(cv::OutputArray image) override
    {
      ++m_State->reads;
      // A closed capture or deliver = false empties the image and reports no frame, the read still
      // being counted.
      if (!m_State->opened || !m_State->deliver)
      {
        image.release();
        return false;
      }
      NumberedVideoFrame(m_State->reads, 32, 24).copyTo(image);
      return true;
    }
    // Recorded and refused, so any property change, a seek included, shows up in calls.
    bool set(int propertyId, double value) override
    {
      m_State->calls.push_back("set " + std::to_string(propertyId) + " " + std::to_string(value));
      return false;
    }
    double get(int /*propertyId*/) const override { return 0.0; }

  private:
    std::shared_ptr<State> m_State;
  };

  // Capturing may still be off if the open was refused; callers that care check
  // IsCapturingEnabled.
  vexa::OpenCVVideoSource::Pointer OpenVideo(const std::string &path, bool repeat = false)
  {
    vexa::OpenCVVideoSource::Pointer source = vexa::OpenCVVideoSource::New();
    source->SetVideoFileInput(path.c_str(), repeat);
    source->StartCapturing();
    return source;
  }

  // -1 for a size or type mismatch, so EXPECT_EQ(0.0, ...) fails with a value instead of cv::norm
  // getting mismatched inputs.
  double Difference(const cv::Mat &a, const cv::Mat &b)
  {
    if (a.size() != b.size() || a.type() != b.type())
      return -1.0;
    return cv::norm(a, b, cv::NORM_INF);
  }

  vexa::Point<double, 3> Point3(double x, double y)
  {
    vexa::Point<double, 3> p;
    p[0] = x;
    p[1] = y;
    p[2] = 0.0;
    return p;
  }

  vexa::Point<double, 4> Point4(double a, double b, double c, double d)
  {
    vexa::Point<double, 4> p;
    p[0] = a;
    p[1] = b;
    p[2] = c;
    p[3] = d;
    return p;
  }

  // The lens model of the undistortion tests, for frames of 32 x 24 pixels.
  const vexa::Point<double, 3> kFocal = Point3(30.0, 28.0);
  const vexa::Point<double, 3> kPrincipal = Point3(16.5, 11.0);
  const vexa::Point<double, 4> kDistortion = Point4(-0.35, 0.1, 0.003, -0.002);

  // A video file that FFmpeg can be given: what a hostile configuration puts
  // in its place, and why it must be refused.
  struct HostileInput
  {
    const char *what;
    std::function<std::string(const TemporaryFolder &)> make; // the name given to the source
    const char *reason;                                       // what the record says after the name
    const char *fifo = "fifo.avi";                            // the FIFO a regression would block on, in the folder
  };

  std::string MakeFifo(const TemporaryFolder &folder, const std::string &name)
  {
    const std::string path = folder.File(name);
    // A failed mkfifo is recorded, but the path is returned anyway.
    EXPECT_EQ(0, ::mkfifo(path.c_str(), 0600)) << path;
    return path;
  }

  std::string Written(const TemporaryFolder &folder, const std::string &name, const std::string &text)
  {
    // Writes the text into the folder and returns its full path.
    vexa::test::WriteBytes(folder.File(name), text);
    return folder.File(name);
  }

  std::vector<HostileInput> HostileInputs()
  {
    return {
      {"a GStreamer pipeline",
       [](const TemporaryFolder &folder) {
         // Run as a pipeline, its file sink would write to kept.txt; the test checks that kept.txt
         // keeps its bytes.
         return "fakesrc num-buffers=0 ! filesink location=" + folder.File("kept.txt") + " name=appsink";
       },
       "does not exist"},
      {"a URL", [](const TemporaryFolder &) { return std::string("http://127.0.0.1:9/clip.avi"); }, "does not exist"},
      {"a missing file", [](const TemporaryFolder &folder) { return folder.File("missing.avi"); }, "does not exist"},
      {"a link to nothing",
       [](const TemporaryFolder &folder) {
         std::filesystem::create_symlink("missing.avi", folder.File("dangling.avi"));
         return folder.File("dangling.avi");
       },
       "does not exist"},
      {"an empty name", [](const TemporaryFolder &) { return std::string(); }, "does not exist"},
      {"a folder", [](const TemporaryFolder &folder) { return folder.Path().string(); },
       "is not a regular file (a folder)"},
      {"a FIFO", [](const TemporaryFolder &folder) { return MakeFifo(folder, "fifo.avi"); },
       "is not a regular file (a FIFO)"},
      {"a link to a FIFO",
       [](const TemporaryFolder &folder) {
         MakeFifo(folder, "fifo.avi");
         std::filesystem::create_symlink("fifo.avi", folder.File("clip.avi"));
         return folder.File("clip.avi");
       },
       "is not a regular file (a FIFO)"},
      {"a device", [](const TemporaryFolder &) { return std::string("/dev/zero"); },
       "is not a regular file (a character device)"},
      {"a concatenation list naming a FIFO",
       [](const TemporaryFolder &folder) {
         // A list named .avi whose only entry is the FIFO; opening it must not reach the FIFO.
         MakeFifo(folder, "fifo.avi");
         return Written(folder, "list.avi", "ffconcat version 1.0\nfile fifo.avi\n");
       },
       "is not a video container"},
      {"a playlist naming a FIFO",
       [](const TemporaryFolder &folder) {
         // This FIFO is fifo.ts, which is why the case sets its fifo field to that name.
         MakeFifo(folder, "fifo.ts");
         return Written(folder, "list.m3u8",
                        "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nfifo.ts\n#EXT-X-ENDLIST\n");
       },
       "is not a video container", "fifo.ts"},
      {"a text", [](const TemporaryFolder &folder) { return Written(folder, "notes.avi", "not a video\n"); },
       "is not a video container"},
    };
  }

  /** Descriptors of this process that hold the file `path` names. */
  int DescriptorsOf(const std::string &path)
  {
    // Matches by device and inode, so a descriptor opened through a link or another name of the
    // same file still counts; -1 when path does not exist.
    struct stat file;
    if (::stat(path.c_str(), &file) != 0)
      return -1;
    int held = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
    {
      struct stat status;
      // stat on a /proc/self/fd entry follows it to the opened file; the iterator's own descriptor
      // on /proc/self/fd never matches a clip.
      if (::stat(entry.path().c_str(), &status) == 0 && status.st_dev == file.st_dev && status.st_ino == file.st_ino)
        ++held;
    }
    return held;
  }

  cv::Mat UndistortedReference(const cv::Mat &frame)
  {
    // Builds the expected undistorted frame with UndistortCameraImage from the same lens model,
    // cast to float.
    vexa::UndistortCameraImage::Pointer reference = vexa::UndistortCameraImage::New();
    float d[4] = {static_cast<float>(kDistortion[0]), static_cast<float>(kDistortion[1]),
                  static_cast<float>(kDistortion[2]), static_cast<float>(kDistortion[3])};
    reference->SetUndistortImageFastInfo(static_cast<float>(kFocal[0]), static_cast<float>(kFocal[1]),
                                         static_cast<float>(kPrincipal[0]), static_cast<float>(kPrincipal[1]), d,
                                         static_cast<float>(frame.cols), static_cast<float>(frame.rows));
    cv::Mat result = frame.clone();
    // The header shares result's pixels, so UndistortImageFast changes result in place and leaves
    // frame alone.
    IplImage header = cvIplImage(result);
    reference->UndistortImageFast(&header);
    return result;
  }
}

TEST(OpenCVVideoSource, ReadsEveryFrameOfAFileThenThrowsWithItsName)
{
  TemporaryFolder folder;
  const std::string path = WriteNumberedVideo(folder, 5);
  vorlen::CapturingSink sink;
  vexa::OpenCVVideoSource::Pointer source = OpenVideo(path);
  ASSERT_TRUE(source->IsCapturingEnabled());
  // Before the first fetch there is no size, frame or image.
  EXPECT_EQ(0, source->GetImageWidth());
  EXPECT_EQ(nullptr, source->GetCurrentFrame());
  EXPECT_TRUE(source->GetImage().empty());

  for (int i = 0; i < 5; ++i)
  {
    source->FetchFrame();
    EXPECT_EQ(0.0, Difference(NumberedVideoFrame(i, 32, 24), source->GetImage())) << "frame " << i;
    // After fetching frame i the count is i + 1.
    EXPECT_EQ(i + 1, source->GetFrameCount());
  }
  EXPECT_EQ(32, source->GetImageWidth());
  EXPECT_EQ(24, source->GetImageHeight());
  // Exactly one level-0 record, for the first frame only.
  EXPECT_EQ(std::vector<std::string>{"frame width: 32, height: 24"}, sink.Texts(0)) << "logged once";

  try
  {
    source->FetchFrame();
    FAIL() << "no exception at the end of the file";
  }
  catch (const std::logic_error &e)
  {
    EXPECT_EQ("End of video file " + path, e.what());
  }
  // The failed sixth read still counts, giving 6, and capturing stays on.
  EXPECT_EQ(6, source->GetFrameCount());
  EXPECT_EQ(nullptr, source->GetCurrentFrame()) << "no stale frame after a failed read";
  EXPECT_TRUE(source->IsCapturingEnabled());
}

TEST(OpenCVVideoSource, FetchingReusesItsBuffers)
{
  TemporaryFolder folder;
  vexa::OpenCVVideoSource::Pointer source = OpenVideo(WriteNumberedVideo(folder, 4));
  const unsigned char *texture = source->GetVideoTexture();
  const char *frameData = source->GetCurrentFrame()->imageData;
  for (int i = 1; i < 4; ++i)
  {
    // Each GetVideoTexture call fetches a frame, as the texture test sees frame 1 on its second
    // call, so the loop moves through frames 1 to 3 while both pointers must stay the same.
    EXPECT_EQ(texture, source->GetVideoTexture());
    EXPECT_EQ(frameData, source->GetCurrentFrame()->imageData);
  }
}

TEST(OpenCVVideoSource, RepeatModeRewindsToTheFirstFrame)
{
  TemporaryFolder folder;
  // Three frames, so after three fetches the next one must rewind.
  vexa::OpenCVVideoSource::Pointer source = OpenVideo(WriteNumberedVideo(folder, 3), true);
  for (int i = 0; i < 3; ++i)
    source->FetchFrame();
  for (int round = 0; round < 2; ++round)
  {
    ASSERT_NO_THROW(source->FetchFrame());
    // The rewinding fetch shows frame 0 and resets the count to 0.
    EXPECT_EQ(0, source->GetFrameCount());
    EXPECT_EQ(0.0, Difference(NumberedVideoFrame(0, 32, 24), source->GetImage()));
    source->FetchFrame();
    source->FetchFrame();
    // Two more fetches reach frame 2, the last, so the next round rewinds again.
    EXPECT_EQ(0.0, Difference(NumberedVideoFrame(2, 32, 24), source->GetImage()));
  }
}

TEST(OpenCVVideoSource, RepeatModeShowsAOneFrameFileAgainAndAgain)
{
  // A still picture as a video: the backend accepts the seek back to frame 0
  // but has nothing to read after it.
  struct Case
  {
    const char *name;
    const char *fourcc;
    double tolerance; // H.264 is lossy
  };
  for (const Case &c : {Case{"still.avi", "FFV1", 0.0}, Case{"still.mp4", "avc1", 40.0}})
  {
    TemporaryFolder folder;
    const std::string path = folder.File(c.name);
    const cv::Mat still = NumberedVideoFrame(3, 32, 24);
    {
      // The writer is closed at the end of this block, before the source opens the file.
      cv::VideoWriter writer(path, cv::VideoWriter::fourcc(c.fourcc[0], c.fourcc[1], c.fourcc[2], c.fourcc[3]), 25.0,
                             still.size(), true);
      if (!writer.isOpened())
      {
        ADD_FAILURE() << "cannot write " << c.fourcc;
        // A codec this OpenCV cannot write fails the case and moves on to the next.
        continue;
      }
      writer.write(still);
    }
    vexa::OpenCVVideoSource::Pointer source = OpenVideo(path, true);
    ASSERT_TRUE(source->IsCapturingEnabled()) << c.name;
    for (int i = 0; i < 4; ++i)
    {
      ASSERT_NO_THROW(source->FetchFrame()) << c.name << ", fetch " << i;
      const double difference = Difference(still, source->GetImage());
      EXPECT_GE(difference, 0.0) << c.name;
      // Each of the four fetches, every one after the first a rewind, must show the still within
      // the case's tolerance.
      EXPECT_LE(difference, c.tolerance) << c.name << ", fetch " << i;
    }
  }
}

TEST(OpenCVVideoSource, RepeatModeThrowsWhenTheFileHasNoFrames)
{
  TemporaryFolder folder;
  const std::string path = folder.File("empty.avi");
  {
    // No frame is written, so the file holds none.
    cv::VideoWriter writer(path, cv::VideoWriter::fourcc('F', 'F', 'V', '1'), 25.0, cv::Size(32, 24), true);
    ASSERT_TRUE(writer.isOpened());
  }
  vexa::OpenCVVideoSource::Pointer source = OpenVideo(path, true);
  // Some builds refuse to open such a file, leaving nothing to test.
  if (!source->IsCapturingEnabled())
    GTEST_SKIP() << "this OpenCV does not open a video without frames";
  // Even in repeat mode a file without frames ends in the exception.
  EXPECT_THROW(source->FetchFrame(), std::logic_error);
}

TEST(OpenCVVideoSource, InputsThatCannotBeOpenedLeaveCapturingOff)
{
  TemporaryFolder folder;
  vorlen::CapturingSink sink;
  vexa::OpenCVVideoSource::Pointer source = vexa::OpenCVVideoSource::New();
  source->SetVideoFileInput(folder.File("missing.avi").c_str(), true);
  // The missing file is reported at level 1 when the input is set, before StartCapturing.
  EXPECT_TRUE(sink.Contains("Error in initializing video file input!", 1));
  // The repeat flag is kept although the file did not open.
  EXPECT_TRUE(source->GetRepeatVideo());
  source->StartCapturing();
  EXPECT_FALSE(source->IsCapturingEnabled());
  // With capturing off, fetching neither throws nor yields a texture, and the capture properties
  // read 0 and set nothing.
  EXPECT_NO_THROW(source->FetchFrame());
  EXPECT_EQ(nullptr, source->GetVideoTexture());
  EXPECT_EQ(0.0, source->GetVideoCaptureProperty(2));
  EXPECT_EQ(0, source->SetVideoCaptureProperty(2, 0.0));

  // No camera is attached to this machine.
  source->SetVideoCameraInput(61);
  // The camera input replaces the file: its number is kept and the file name cleared.
  EXPECT_TRUE(sink.Contains("Error in initializing CVHighGUI video camera!", 2));
  EXPECT_EQ(61, source->GetGrabbingDeviceNumber());
  EXPECT_EQ("", source->GetVideoFileName());
  source->StartCapturing();
  EXPECT_FALSE(source->IsCapturingEnabled());
  EXPECT_NO_THROW(source->FetchFrame());
  // No frame was counted.
  EXPECT_EQ(0, source->GetFrameCount());
}

TEST(OpenCVVideoSource, OpensNothingButARegularFileInAVideoContainer)
{
  for (const HostileInput &input : HostileInputs())
  {
    TemporaryFolder folder;
    // what a pipeline's file sink would empty
    const std::string kept = "fifteen bytes.\n";
    // Each case starts with kept.txt holding these bytes, so a pipeline that ran would show as a
    // change.
    vexa::test::WriteBytes(folder.File("kept.txt"), kept);
    const std::string name = input.make(folder);
    const std::string fifo = folder.File(input.fifo);
    vorlen::CapturingSink sink;
    vexa::OpenCVVideoSource::Pointer source = vexa::OpenCVVideoSource::New();
    // If the open blocks reading the FIFO, a writer that opens and closes lets it go.
    ASSERT_TRUE(ReturnsPromptly([&] { source->SetVideoFileInput(name.c_str(), true); }, FifoPeer(fifo, true)))
      << input.what;

    // The failure begins with the case's reason.
    EXPECT_EQ(0u, source->GetOpenFailure().find(input.reason)) << input.what << ": " << source->GetOpenFailure();
    const std::vector<std::string> warnings = sink.Texts(1);
    // Two level-1 warnings: the reason, then the general one.
    EXPECT_EQ(2u, warnings.size()) << input.what;
    if (warnings.size() == 2)
    {
      EXPECT_EQ(0u, warnings[0].find("The video file \"" + name + "\" " + input.reason)) << warnings[0];
      EXPECT_EQ("Error in initializing video file input!", warnings[1]) << input.what;
    }
    source->StartCapturing();
    EXPECT_FALSE(source->IsCapturingEnabled()) << input.what;
    // kept.txt is unchanged in every case.
    EXPECT_EQ(kept, vexa::test::ReadFile(folder.File("kept.txt"))) << input.what;
  }
}

TEST(OpenCVVideoSource, ReadsTheFramesOfEveryKindOfClipAsOpenCVDoes)
{
  // The source reads each clip through the descriptor it checked it by, the
  // reference by the clip's name.
  TemporaryFolder folder;
  // The clips: the numbered AVI, a moving-disc clip and six containers written below with three
  // frames each.
  std::vector<std::string> clips = {WriteNumberedVideo(folder, 4, 32, 24, "numbered.avi"),
                                    vexa::test::MovingDiscVideo(6, 64, 48)};
  struct Written
  {
    const char *name, *fourcc;
  };
  for (const Written &w : {Written{"clip.mp4", "avc1"}, Written{"clip.m4v", "mp4v"}, Written{"clip.mkv", "FFV1"},
                           Written{"clip.webm", "VP80"}, Written{"clip.wmv", "WMV2"}, Written{"clip.mov", "mp4v"}})
  {
    cv::VideoWriter writer(folder.File(w.name),
                           cv::VideoWriter::fourcc(w.fourcc[0], w.fourcc[1], w.fourcc[2], w.fourcc[3]), 25.0,
                           cv::Size(32, 24), true);
    ASSERT_TRUE(writer.isOpened()) << w.name;
    for (int i = 0; i < 3; ++i)
      writer.write(NumberedVideoFrame(i, 32, 24));
    clips.push_back(folder.File(w.name));
  }
  // a link is followed, a relative name is taken from the working folder
  std::filesystem::create_symlink("numbered.avi", folder.File("link.avi"));
  // A link to numbered.avi, which must be followed to the clip.
  clips.push_back(folder.File("link.avi"));
  // A name relative to the working folder.
  clips.push_back(std::filesystem::relative(folder.File("clip.mkv")).string());

  for (const std::string &clip : clips)
  {
    // OpenCV's own capture, opened by name, gives the expected frames.
    cv::VideoCapture reference(clip);
    ASSERT_TRUE(reference.isOpened()) << clip;
    vexa::OpenCVVideoSource::Pointer source = OpenVideo(clip);
    ASSERT_TRUE(source->IsCapturingEnabled()) << clip << ": " << source->GetOpenFailure();
    EXPECT_EQ("", source->GetOpenFailure());
    EXPECT_EQ(clip, source->GetVideoFileName());
    EXPECT_EQ(2, DescriptorsOf(clip)) << clip
                                      << ": the reference's and the capture's, the one it was checked by closed";
    int frames = 0;
    for (cv::Mat expected; reference.read(expected); ++frames)
    {
      ASSERT_NO_THROW(source->FetchFrame()) << clip << ", frame " << frames;
      EXPECT_EQ(0.0, Difference(expected, source->GetImage())) << clip << ", frame " << frames;
    }
    // Every clip was written with at least three frames.
    EXPECT_GE(frames, 3) << clip;
    EXPECT_THROW(source->FetchFrame(), std::logic_error) << clip;
    source = nullptr;
    reference.release();
    // With the source dropped and the reference released, no descriptor on the clip remains.
    EXPECT_EQ(0, DescriptorsOf(clip)) << clip;
  }
}

TEST(OpenCVVideoSource, TheRewindOpensTheFileAgainOnlyUnderTheSameRules)
{
  // A one-frame clip is opened again to repeat it; by then its name stands
  // for a FIFO.
  TemporaryFolder folder;
  const std::string path = WriteNumberedVideo(folder, 1, 32, 24, "still.avi");
  // A one-frame clip, so every fetch after the first rewinds by opening the name again.
  vexa::OpenCVVideoSource::Pointer source = OpenVideo(path, true);
  ASSERT_NO_THROW(source->FetchFrame());
  ASSERT_NO_THROW(source->FetchFrame()) << "the first rewind";
  const std::string fifo = MakeFifo(folder, "fifo");
  // rename puts the FIFO at the clip's name, so the next reopen meets the FIFO.
  std::filesystem::rename(fifo, path);

  vorlen::CapturingSink sink;
  for (int round = 0; round < 3; ++round)
  {
    std::string thrown;
    // Each round must return promptly; a writer on the FIFO lets go an open that blocked reading
    // it.
    ASSERT_TRUE(ReturnsPromptly(
      [&] {
        try
        {
          source->FetchFrame();
        }
        catch (const std::logic_error &e)
        {
          thrown = e.what();
        }
      },
      FifoPeer(path, true)));
    // A refused reopen ends the playback with the usual end-of-file exception.
    EXPECT_EQ("End of video file " + path, thrown);
  }
  // The refusal is logged once over the three rounds, while GetOpenFailure keeps its reason.
  EXPECT_EQ(std::vector<std::string>{"The video file \"" + path + "\" is not a regular file (a FIFO)."}, sink.Texts(1))
    << "told once";
  EXPECT_EQ("is not a regular file (a FIFO)", source->GetOpenFailure());

  // a clip is back: the next rewind opens the name again and plays the new clip
  std::filesystem::remove(path);
  // A 48 x 36 clip, so the next image shows the name was opened anew.
  WriteNumberedVideo(folder, 1, 48, 36, "still.avi");
  ASSERT_NO_THROW(source->FetchFrame());
  EXPECT_EQ(0.0, Difference(NumberedVideoFrame(0, 48, 36), source->GetImage()));
  // A successful open clears the failure.
  EXPECT_EQ("", source->GetOpenFailure());
}

TEST(OpenCVVideoSource, NoOpenBlocksWhileAFifoAndAClipTakeTurnsAtTheName)
{
  // A thread puts a FIFO and a clip of one frame at the name in turn
  // (rename, so the name always stands for one of them) while the source
  // opens it, at SetVideoFileInput and at every rewind (a file of one frame
  // is opened again to repeat it). Each open either reads the clip or
  // refuses the FIFO; an open that blocks fails the test and is let go.
  struct Way
  {
    const char *what;
    std::function<void(vexa::OpenCVVideoSource &, const std::string &)> open;
  };
  const std::vector<Way> ways = {
    {"opening",
     [](vexa::OpenCVVideoSource &source, const std::string &name) {
       // Setting the input each time opens the name anew.
       source.SetVideoFileInput(name.c_str(), true);
       source.StartCapturing();
       source.FetchFrame();
     }},
    {"rewinding",
     [](vexa::OpenCVVideoSource &source, const std::string &) {
       try
       {
         // Each fetch after the first frame rewinds, opening the name again.
         source.FetchFrame();
       }
       catch (const std::logic_error &)
       {
         // the FIFO refused: the playback ends until the name is a clip again
       }
     }},
  };
  for (const Way &way : ways)
  {
    TemporaryFolder folder;
    const std::string clip = WriteNumberedVideo(folder, 1, 32, 24, "clip.avi");
    const std::string fifo = MakeFifo(folder, "fifo");
    const std::string name = folder.File("played.avi");
    const std::string staged = folder.File("staged");
    // A hard link, so played.avi starts as the clip itself.
    ASSERT_EQ(0, ::link(clip.c_str(), name.c_str()));
    vexa::OpenCVVideoSource::Pointer source = OpenVideo(name, true);
    ASSERT_TRUE(source->IsCapturingEnabled()) << source->GetOpenFailure();
    ASSERT_NO_THROW(source->FetchFrame());

    std::atomic<bool> stop{false};
    std::atomic<int> swapFailure{0};
    std::thread swapper([&] {
      for (int turn = 0; !stop; ++turn)
      {
        // Even turns put the FIFO at the name, odd turns the clip.
        const std::string &next = turn % 2 == 0 ? fifo : clip;
        // Linking to staged and then renaming over the name replaces it in one step, so it is
        // never missing; rename also removes staged, so the next link can be made. Any error stops
        // the swapper with its errno.
        if (::link(next.c_str(), staged.c_str()) != 0 || ::rename(staged.c_str(), name.c_str()) != 0)
        {
          swapFailure = errno;
          return;
        }
      }
    });

    vorlen::CapturingSink sink; // the refusals' warnings
    int opened = 0, refused = 0;
    // Runs for three seconds or until the swapper fails.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end && swapFailure == 0)
    {
      // A writer on the FIFO lets go an open that blocked reading it.
      const bool prompt = ReturnsPromptly([&] { way.open(*source, name); }, FifoPeer(fifo, true));
      if (!prompt)
      {
        ADD_FAILURE() << way.what << ": an open blocked after " << opened + refused << " opens";
        break;
      }
      const std::string failure = source->GetOpenFailure();
      // An empty failure means the clip was read, and its single frame must be frame 0.
      if (failure.empty())
      {
        ++opened;
        EXPECT_EQ(0.0, Difference(NumberedVideoFrame(0, 32, 24), source->GetImage())) << way.what;
      }
      else
      {
        ++refused;
        EXPECT_EQ("is not a regular file (a FIFO)", failure) << way.what;
      }
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(0, swapFailure) << std::strerror(swapFailure);
    // Both outcomes must be seen, or the race was never exercised.
    EXPECT_GT(opened, 0) << way.what << ": the clip was never met";
    EXPECT_GT(refused, 0) << way.what << ": the FIFO was never met";
  }
}

TEST(OpenCVVideoSource, WithoutProcAClipIsRefusedWithThatReason)
{
  // /proc is hidden in a mount namespace of one thread's own, where the
  // clip is opened.
  TemporaryFolder folder;
  const std::string clip = WriteNumberedVideo(folder, 2);
  std::string skipped, failure;
  bool capturing = true;
  std::thread withoutProc([&] {
    // unshare gives only this thread mounts of its own; making / private keeps the next mount from
    // reaching the rest of the system, and a tmpfs over /proc hides it.
    if (::unshare(CLONE_FS | CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", "/proc", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
    {
      // Runs without the needed privileges cannot do this and skip.
      skipped = std::string("no mount namespace of its own here: ") + std::strerror(errno);
      return;
    }
    vexa::OpenCVVideoSource::Pointer source = OpenVideo(clip);
    capturing = source->IsCapturingEnabled();
    failure = source->GetOpenFailure();
  });
  // Joined before reading the results the thread wrote.
  withoutProc.join();
  if (!skipped.empty())
    GTEST_SKIP() << skipped;
  EXPECT_FALSE(capturing);
  // The refusal names the missing /proc.
  EXPECT_EQ(0u, failure.find("is not opened: /proc is missing here")) << failure;

  EXPECT_TRUE(OpenVideo(clip)->IsCapturingEnabled()) << "with /proc";
}

// Run by the next test in a child of this program, whose environment holds
// capture options of its own that would let FFmpeg follow a list.
TEST(OpenCVVideoSource, ChildWithCaptureOptionsOfItsOwn)
{
  // Runs only in the child that the next test starts with the variable set.
  if (!std::getenv("VEXA_LINDVANE_OWN_CAPTURE_OPTIONS"))
    GTEST_SKIP() << "run by OpenCVVideoSource.CaptureOptionsOfTheEnvironmentWidenNothing";
  TemporaryFolder folder;
  MakeFifo(folder, "fifo.avi");
  // A concatenation list naming the FIFO; the environment's options would allow the concat format.
  const std::string list = Written(folder, "list.ffconcat", "ffconcat version 1.0\nfile fifo.avi\n");
  vorlen::CapturingSink sink;
  vexa::OpenCVVideoSource::Pointer source = vexa::OpenCVVideoSource::New();
  // An open that blocks reading the FIFO is let go by a writer.
  ASSERT_TRUE(
    ReturnsPromptly([&] { source->SetVideoFileInput(list.c_str(), false); }, FifoPeer(folder.File("fifo.avi"), true)));
  EXPECT_EQ(0u, source->GetOpenFailure().find("is not a video container")) << source->GetOpenFailure();
  // A level-1 warning quotes the environment's options and says they are not used.
  EXPECT_TRUE(
    sink.Contains("(\"" + std::string(std::getenv("VEXA_LINDVANE_OWN_CAPTURE_OPTIONS")) + "\") is not used", 1));

  // A plain clip still opens and reads under those options.
  source = OpenVideo(WriteNumberedVideo(folder, 2));
  source->FetchFrame();
  EXPECT_EQ(0.0, Difference(NumberedVideoFrame(0, 32, 24), source->GetImage()));
}

TEST(OpenCVVideoSource, CaptureOptionsOfTheEnvironmentWidenNothing)
{
  if (std::getenv("VEXA_LINDVANE_OWN_CAPTURE_OPTIONS"))
    GTEST_SKIP();
  // Options that allow list formats such as concat and hls and the file, http, tcp and pipe
  // protocols.
  const std::string own = "format_whitelist;concat,hls,avi|protocol_whitelist;file,http,tcp,pipe|safe;0";
  vexa::test::ChildProcess::Options options;
  options.environment = {"OPENCV_FFMPEG_CAPTURE_OPTIONS=" + own, "VEXA_LINDVANE_OWN_CAPTURE_OPTIONS=" + own};
  // Starts this test program again, filtered to the child test, with a limit of 120 seconds.
  const vexa::test::ProgramResult run =
    vexa::test::RunProgram("/proc/self/exe", {"--gtest_filter=OpenCVVideoSource.ChildWithCaptureOptionsOfItsOwn"},
                           std::chrono::seconds(120), options);
  ASSERT_TRUE(vexa::test::RanToSuccess(run));
  // The pass line shows the child test ran rather than skipped.
  EXPECT_NE(std::string::npos, run.out.find("[  PASSED  ] 1 test")) << run.out;

  // Options changed while the program runs make every open fail.
  TemporaryFolder folder;
  const std::string clip = WriteNumberedVideo(folder, 2);
  // The value this process runs with, kept to restore it.
  const std::string ours = std::getenv("OPENCV_FFMPEG_CAPTURE_OPTIONS");
  ::setenv("OPENCV_FFMPEG_CAPTURE_OPTIONS", own.c_str(), 1);
  vexa::OpenCVVideoSource::Pointer source = vexa::OpenCVVideoSource::New();
  source->SetVideoFileInput(clip.c_str(), false);
  ::setenv("OPENCV_FFMPEG_CAPTURE_OPTIONS", ours.c_str(), 1);
  // A value changed since the program started makes the open fail with this reason.
  EXPECT_EQ(0u, source->GetOpenFailure().find("is not opened: OPENCV_FFMPEG_CAPTURE_OPTIONS was changed"))
    << source->GetOpenFailure();
  source->SetVideoFileInput(clip.c_str(), false);
  // With the value restored, the same clip opens.
  EXPECT_EQ("", source->GetOpenFailure());
}

TEST(OpenCVVideoSource, ACameraThatDeliversNoFrameSaysSoAndStaysOpen)
{
  // Repeat outlives the file that set it; on a camera it changes nothing.
  for (bool repeat : {true, false})
  {
    TemporaryFolder folder;
    ExposedVideoSource::Pointer source = ExposedVideoSource::New();
    // The file input sets the repeat flag, which stays after OpenCamera replaces the input.
    source->SetVideoFileInput(WriteNumberedVideo(folder, 2).c_str(), repeat);
    auto camera = std::make_shared<StandInCamera::State>();
    source->OpenCamera(3, std::make_unique<StandInCamera>(camera));
    ASSERT_EQ(repeat, source->GetRepeatVideo());
    source->StartCapturing();
    ASSERT_TRUE(source->IsCapturingEnabled()) << "repeat " << repeat;
    source->FetchFrame();
    // The first read is read number 1, hence frame 1.
    EXPECT_EQ(0.0, Difference(NumberedVideoFrame(1, 32, 24), source->GetImage())) << "repeat " << repeat;

    camera->deliver = false;
    for (int i = 0; i < 2; ++i)
    {
      try
      {
        source->FetchFrame();
        ADD_FAILURE() << "no exception without a frame, repeat " << repeat;
      }
      catch (const std::logic_error &e)
      {
        EXPECT_STREQ("No frame from camera 3", e.what()) << "repeat " << repeat;
      }
    }
    EXPECT_TRUE(camera->opened) << "repeat " << repeat;
    // Only the one open: no release, no property change or seek, no reopen by name.
    EXPECT_EQ(std::vector<std::string>{"open 3"}, camera->calls) << "neither rewound nor opened again";
    // One delivered read and two failed ones.
    EXPECT_EQ(3, camera->reads) << "one read a fetch, repeat " << repeat;
    EXPECT_EQ(nullptr, source->GetCurrentFrame());
    EXPECT_TRUE(source->IsCapturingEnabled());

    camera->deliver = true;
    ASSERT_NO_THROW(source->FetchFrame()) << "repeat " << repeat;
    // The fourth read delivers frame 4 and the count rises to 4.
    EXPECT_EQ(0.0, Difference(NumberedVideoFrame(4, 32, 24), source->GetImage())) << "repeat " << repeat;
    EXPECT_EQ(4, source->GetFrameCount());
  }
}

TEST(OpenCVVideoSource, PausingHoldsTheFrameAndResumingReadsOn)
{
  TemporaryFolder folder;
  vexa::OpenCVVideoSource::Pointer source = OpenVideo(WriteNumberedVideo(folder, 4));
  // Pausing before any frame changes nothing.
  source->PauseCapturing();
  EXPECT_FALSE(source->GetCapturePaused()) << "nothing to hold before the first frame";

  source->FetchFrame();
  source->PauseCapturing();
  ASSERT_TRUE(source->GetCapturePaused());
  for (int i = 0; i < 3; ++i)
  {
    source->FetchFrame();
    EXPECT_EQ(0.0, Difference(NumberedVideoFrame(0, 32, 24), source->GetImage()));
  }
  // Held fetches count nothing.
  EXPECT_EQ(1, source->GetFrameCount());

  // A second pause resumes and drops the held frame.
  source->PauseCapturing();
  EXPECT_FALSE(source->GetCapturePaused());
  EXPECT_EQ(nullptr, source->GetCurrentFrame());
  source->FetchFrame();
  EXPECT_EQ(0.0, Difference(NumberedVideoFrame(1, 32, 24), source->GetImage()));
  EXPECT_EQ(2, source->GetFrameCount());

  source->PauseCapturing();
  // Stopping also ends the pause.
  source->StopCapturing();
  EXPECT_FALSE(source->GetCapturePaused());
  EXPECT_FALSE(source->IsCapturingEnabled());
}

TEST(OpenCVVideoSource, TextureHoldsRgbRowsFromTheBottomUp)
{
  TemporaryFolder folder;
  vexa::OpenCVVideoSource::Pointer source = OpenVideo(WriteNumberedVideo(folder, 2));
  const unsigned char *texture = source->GetVideoTexture();
  ASSERT_NE(nullptr, texture);
  const cv::Mat frame = NumberedVideoFrame(0, 32, 24);
  cv::Mat expected;
  cv::cvtColor(frame, expected, cv::COLOR_BGR2RGB);
  // The expected texture: BGR turned to RGB and the rows reversed.
  cv::flip(expected, expected, 0);
  EXPECT_EQ(0.0, Difference(expected, cv::Mat(24, 32, CV_8UC3, const_cast<unsigned char *>(texture))));
  // The frame's top-left pixel (blue 0, green 0, red 0) opens the last
  // texture row; its bottom-left pixel (0, 23, 0) the first.
  const unsigned char *lastRow = texture + 23 * 32 * 3;
  // 23 * 32 * 3 = 2208 bytes in begins the last texture row.
  EXPECT_EQ(0, lastRow[0]);
  EXPECT_EQ(0, lastRow[1]);
  EXPECT_EQ(0, lastRow[2]);
  // Green of the first texture pixel, which is the frame's bottom-left pixel.
  EXPECT_EQ(23, texture[1]);

  // A second call fetches frame 1 into the same buffer.
  source->GetVideoTexture();
  EXPECT_EQ(40, texture[0]) << "red of frame 1 in the same buffer";
}

TEST(OpenCVVideoSource, FlipsAboutTheEnabledAxesOncePerFrame)
{
  struct Case
  {
    bool x, y;
    int flipCode;
  };
  // An X flip is OpenCV's flip code 0, rows reversed; a Y flip code 1, columns reversed; both give
  // -1.
  for (const Case &c : {Case{true, false, 0}, Case{false, true, 1}, Case{true, true, -1}})
  {
    TemporaryFolder folder;
    vexa::OpenCVVideoSource::Pointer source = OpenVideo(WriteNumberedVideo(folder, 3));
    source->SetEnableXAxisFlip(c.x);
    source->SetEnableYAxisFlip(c.y);
    source->GetVideoTexture();
    cv::Mat expected;
    cv::flip(NumberedVideoFrame(0, 32, 24), expected, c.flipCode);
    EXPECT_EQ(0.0, Difference(expected, source->GetImage())) << "flip code " << c.flipCode;

    // A held frame is flipped once, not once more on every texture request.
    source->PauseCapturing();
    // The held frame's texture, wrapped without copying; first keeps a copy of it.
    const cv::Mat texture(24, 32, CV_8UC3, source->GetVideoTexture());
    const cv::Mat first = texture.clone();
    source->GetVideoTexture();
    // A second request while paused leaves the texture as it was.
    EXPECT_EQ(0.0, Difference(first, texture)) << "flip code " << c.flipCode;
    EXPECT_EQ(0.0, Difference(expected, source->GetImage())) << "flip code " << c.flipCode;

    // Resuming: the next request fetches frame 1, flipped once.
    source->PauseCapturing();
    source->GetVideoTexture();
    cv::flip(NumberedVideoFrame(1, 32, 24), expected, c.flipCode);
    EXPECT_EQ(0.0, Difference(expected, source->GetImage())) << "flip code " << c.flipCode;
  }
}

TEST(OpenCVVideoSource, FlipImageOfNothingSaysSoAndReturnsNull)
{
  vexa::OpenCVVideoSource::Pointer source = vexa::OpenCVVideoSource::New();
  source->SetEnableXAxisFlip(true);
  testing::internal::CaptureStdout();
  EXPECT_EQ(nullptr, source->FlipImage(nullptr));
  // The message goes to stdout.
  EXPECT_EQ("openCVVideoSource: Current video image is null! \n", testing::internal::GetCapturedStdout());
}

TEST(OpenCVVideoSource, CopiesTheFrameOnlyIntoAnImageOfItsLayout)
{
  TemporaryFolder folder;
  vexa::OpenCVVideoSource::Pointer source = OpenVideo(WriteNumberedVideo(folder, 1));
  source->FetchFrame();

  // A row-padded target of the right size gets the pixels row by row.
  IplImage *target = cvCreateImage(cvSize(32, 24), IPL_DEPTH_8U, 3);
  // The target has the frame's size and three 8-bit channels.
  source->GetCurrentFrameAsOpenCVImage(target);
  EXPECT_EQ(0.0, Difference(NumberedVideoFrame(0, 32, 24), cv::cvarrToMat(target)));
  cvReleaseImage(&target);

  vorlen::CapturingSink sink;
  IplImage *wrong = cvCreateImage(cvSize(16, 24), IPL_DEPTH_8U, 3);
  cvSet(wrong, cvScalarAll(7));
  source->GetCurrentFrameAsOpenCVImage(wrong);
  // A 16-wide image keeps its fill, and one level-1 warning is logged.
  EXPECT_EQ(7, cv::cvarrToMat(wrong).at<cv::Vec3b>(23, 15)[0]);
  EXPECT_EQ(1u, sink.Texts(1).size());
  cvReleaseImage(&wrong);
}

TEST(OpenCVVideoSource, HsvImageMatchesOpenCVsConversionWithTheBottomRowFirst)
{
  TemporaryFolder folder;
  vexa::OpenCVVideoSource::Pointer source = OpenVideo(WriteNumberedVideo(folder, 3));
  source->FetchFrame();

  using HSVImage = vexa::OpenCVVideoSource::HSVImageType;
  HSVImage::Pointer image = HSVImage::New();
  HSVImage::RegionType region;
  region.SetSize(0, 32);
  region.SetSize(1, 24);
  image->SetRegions(region);
  image->Allocate();
  source->GetCurrentFrameAsItkHSVPixelImage(image); // fetches frame 1

  cv::Mat frame;
  // The reference: pixels scaled to 0..1 as floats, then OpenCV's float HSV, with hue in degrees.
  NumberedVideoFrame(1, 32, 24).convertTo(frame, CV_32FC3, 1.0 / 255.0);
  cv::Mat hsv;
  cv::cvtColor(frame, hsv, cv::COLOR_BGR2HSV);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 32; ++x)
    {
      HSVImage::IndexType index;
      index[0] = x;
      // The ITK image's row 0 is the frame's bottom row, so frame row y is index 23 - y.
      index[1] = 23 - y;
      const vexa::OpenCVVideoSource::HSVPixelType pixel = image->GetPixel(index);
      const cv::Vec3f expected = hsv.at<cv::Vec3f>(y, x);
      // Hue, in degrees, gets a looser tolerance than saturation and value.
      ASSERT_NEAR(expected[0], pixel[0], 0.05) << x << ", " << y;
      ASSERT_NEAR(expected[1], pixel[1], 1e-4) << x << ", " << y;
      ASSERT_NEAR(expected[2], pixel[2], 1e-4) << x << ", " << y;
    }

  // An image of another size is left as it was.
  vorlen::CapturingSink sink;
  HSVImage::Pointer small = HSVImage::New();
  region.SetSize(0, 8);
  small->SetRegions(region);
  small->Allocate();
  vexa::OpenCVVideoSource::HSVPixelType seven;
  seven.Fill(7.0f);
  small->FillBuffer(seven);
  source->GetCurrentFrameAsItkHSVPixelImage(small);
  // The 8-wide image keeps its sevens and a level-1 warning is logged.
  EXPECT_EQ(seven, small->GetPixel({{7, 23}}));
  EXPECT_EQ(1u, sink.Texts(1).size());
}

TEST(OpenCVVideoSource, RgbToHsvOfTheEdgeValues)
{
  struct Case
  {
    float r, g, b, h, s, v;
  };
  ExposedVideoSource::Pointer source = ExposedVideoSource::New();
  // Grey leaves hue at -1 and black gives saturation 0; in the last case max 0.4 and min 0.2 give
  // s = (0.4 - 0.2) / 0.4 = 0.5 and v = 0.4, and green equal to blue puts hue at 180.
  for (const Case &c : {Case{255, 0, 0, 0, 1, 1}, Case{0, 0, 0, 0, 0, 0}, Case{0.5f, 0.5f, 0.5f, -1, 0, 0.5f},
                        Case{0, 0, 255, 240, 1, 1}, Case{0, 255, 0, 120, 1, 1}, Case{255, 0, 255, 300, 1, 1},
                        Case{0.2f, 0.4f, 0.4f, 180, 0.5f, 0.4f}})
  {
    // Starting at 99 shows that each output is written.
    float h = 99, s = 99, v = 99;
    source->RGBtoHSV(c.r, c.g, c.b, h, s, v);
    EXPECT_FLOAT_EQ(c.h, h) << c.r << " " << c.g << " " << c.b;
    EXPECT_FLOAT_EQ(c.s, s) << c.r << " " << c.g << " " << c.b;
    EXPECT_FLOAT_EQ(c.v, v) << c.r << " " << c.g << " " << c.b;
  }
}

TEST(OpenCVVideoSource, OnlineUndistortionUsesTheFirstRealFrame)
{
  TemporaryFolder folder;
  vexa::OpenCVVideoSource::Pointer source = OpenVideo(WriteNumberedVideo(folder, 4));
  EXPECT_FALSE(source->OnlineImageUndistortionEnabled());
  source->EnableOnlineImageUndistortion(kFocal, kPrincipal, kDistortion);
  EXPECT_TRUE(source->OnlineImageUndistortionEnabled());
  // Enabling reads no frame.
  EXPECT_EQ(0, source->GetFrameCount()) << "enabling reads no frame";

  source->FetchFrame();
  const cv::Mat undistorted0 = UndistortedReference(NumberedVideoFrame(0, 32, 24));
  // The lens model does change this frame, so matching the reference is a real check.
  EXPECT_GT(Difference(NumberedVideoFrame(0, 32, 24), undistorted0), 0.0);
  EXPECT_EQ(0.0, Difference(undistorted0, source->GetImage()));

  // A held frame is undistorted once, not again on every fetch.
  source->PauseCapturing();
  source->FetchFrame();
  source->FetchFrame();
  // The held frame still equals a single undistortion.
  EXPECT_EQ(0.0, Difference(undistorted0, source->GetImage()));
  source->PauseCapturing();

  source->DisableOnlineImageUndistortion();
  EXPECT_TRUE(source->OnlineImageUndistortionEnabled());
  // After disabling, frame 1 comes out as read.
  source->FetchFrame();
  EXPECT_EQ(0.0, Difference(NumberedVideoFrame(1, 32, 24), source->GetImage()));
}

TEST(OpenCVVideoSource, UndistortionWithAZeroFocalLengthIsRefused)
{
  TemporaryFolder folder;
  vexa::OpenCVVideoSource::Pointer source = OpenVideo(WriteNumberedVideo(folder, 2));
  // A zero focal length throws and leaves undistortion off.
  EXPECT_THROW(source->EnableOnlineImageUndistortion(Point3(0.0, 28.0), kPrincipal, kDistortion), vexa::Exception);
  EXPECT_FALSE(source->OnlineImageUndistortionEnabled());
  source->FetchFrame();
  EXPECT_EQ(0.0, Difference(NumberedVideoFrame(0, 32, 24), source->GetImage()));
}

TEST(OpenCVVideoSource, ANewInputKeepsFlipsAndLensModelButTakesItsRepeatFlag)
{
  TemporaryFolder folder;
  const std::string first = WriteNumberedVideo(folder, 3, 32, 24, "first.avi");
  const std::string second = WriteNumberedVideo(folder, 3, 32, 24, "second.avi");
  vexa::OpenCVVideoSource::Pointer source = OpenVideo(first, true);
  source->SetEnableYAxisFlip(true);
  source->EnableOnlineImageUndistortion(kFocal, kPrincipal, kDistortion);
  source->GetVideoTexture();

  // The new input replaces the repeat flag, stops capturing and resets size, count and frame.
  source->SetVideoFileInput(second.c_str(), false);
  EXPECT_FALSE(source->GetRepeatVideo());
  EXPECT_EQ(second, source->GetVideoFileName());
  EXPECT_FALSE(source->IsCapturingEnabled());
  EXPECT_EQ(0, source->GetImageWidth());
  EXPECT_EQ(0, source->GetFrameCount());
  EXPECT_EQ(nullptr, source->GetCurrentFrame());
  EXPECT_TRUE(source->OnlineImageUndistortionEnabled());

  source->StartCapturing();
  source->GetVideoTexture();
  cv::Mat expected;
  // The expected image is undistorted first and then flipped about the Y axis, code 1.
  cv::flip(UndistortedReference(NumberedVideoFrame(0, 32, 24)), expected, 1);
  EXPECT_EQ(0.0, Difference(expected, source->GetImage()));
}

TEST(OpenCVVideoSource, ClassHierarchyNamesTheVideoSourceChainOnly)
{
  vexa::OpenCVVideoSource::Pointer source = vexa::OpenCVVideoSource::New();
  const std::vector<std::string> expected{"OpenCVVideoSource", "VideoSource", "itk::Object", "itk::LightObject"};
  EXPECT_EQ(expected, source->GetClassHierarchy());
  vexa::OpenCVImageSource *asImageSource = source.GetPointer();
  EXPECT_STREQ("OpenCVVideoSource", asImageSource->GetNameOfClass());
  EXPECT_EQ(expected, asImageSource->GetClassHierarchy());
  // The raw pointer takes no reference, so the count stays 1.
  EXPECT_EQ(1, source->GetReferenceCount());
}
