#include "vexaLindvaneTestSupport.h"

#include <vexaMovieGeneratorOpenCV.h>

#include <vorlenLogSink.h>

#include <gtest/gtest.h>

#include <opencv2/videoio.hpp>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>

using lindvane_test::FifoPeer;
using lindvane_test::ReturnsPromptly;
using lindvane_test::TemporaryFolder;

namespace
{
  // A render window whose picture tells where each pixel is: window pixel
  // (x, y), counted from the top-left corner, is blue x, green y, red 50 * step.
  class PictureRenderer : public vexa::MovieGenerator::Renderer
  {
  public:
    // Width and height are public so that a test can shrink the window while a movie is being
    // made.
    PictureRenderer(int w, int h) : width(w), height(h) {}
    int width, height;
    // Set through Steps::SetStep; red becomes 50 * step, so steps 0 to 3 give red 0, 50, 100 and
    // 150 and the four frames of a movie differ.
    unsigned int step = 0;
    void GetRenderWindowSize(int size[2]) const override
    {
      size[0] = width;
      size[1] = height;
    }
    // Fills w * h packed BGR triplets, so the buffer must hold at least 3 * w * h bytes.
    void ReadPixels(int x, int y, int w, int h, unsigned char *bgr) override
    {
      // (x, y) is the lower-left corner and rows run bottom to top, as a
      // graphics library reads a window.
      for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col)
        {
          const int windowX = x + col;
          // Turns a bottom-up row into a row counted from the top: in a 480-high window, y = 0 and
          // row = 0 give 479, the window's last row.
          const int windowYFromTop = height - 1 - (y + row);
          unsigned char *p = bgr + 3 * (row * w + col);
          // The casts keep only the low byte, so x = 636 is stored as 124; PixelAt casts the same
          // way, so comparisons still agree past 255.
          p[0] = static_cast<unsigned char>(windowX);
          p[1] = static_cast<unsigned char>(windowYFromTop);
          p[2] = static_cast<unsigned char>(50 * step);
        }
    }
    // The colour ReadPixels gives window pixel (x, yFromTop) at the current step; set step first
    // to get another frame's colour.
    cv::Vec3b PixelAt(int x, int yFromTop) const
    {
      return cv::Vec3b(static_cast<uchar>(x), static_cast<uchar>(yFromTop), static_cast<uchar>(50 * step));
    }
  };

  class Steps : public vexa::MovieGenerator::Stepper
  {
  public:
    explicit Steps(PictureRenderer &r) : renderer(r) {}
    PictureRenderer &renderer;
    // Four steps, so WriteMovie yields four frames.
    unsigned int GetNumberOfSteps() const override { return 4; }
    void SetStep(unsigned int s) override { renderer.step = s; }
  };

  // Reads exactly four characters of c.
  int FourCC(const char *c) { return cv::VideoWriter::fourcc(c[0], c[1], c[2], c[3]); }

  // Returns no frames when the file does not open, so the size checks fail instead of the test
  // crashing; fps and fourcc are filled only when given and only once the file has opened.
  std::vector<cv::Mat> ReadAll(const std::string &path, double *fps = nullptr, int *fourcc = nullptr)
  {
    std::vector<cv::Mat> frames;
    cv::VideoCapture capture(path);
    if (!capture.isOpened())
      return frames;
    if (fps)
      *fps = capture.get(cv::CAP_PROP_FPS);
    if (fourcc)
      *fourcc = static_cast<int>(capture.get(cv::CAP_PROP_FOURCC));
    cv::Mat frame;
    while (capture.read(frame))
      frames.push_back(frame.clone());
    return frames;
  }
}

TEST(MovieGeneratorOpenCV, WritesAMovieThatReadsBackUprightWithItsSizeAndRate)
{
  TemporaryFolder folder;
  const std::string path = folder.File("movie.avi");
  PictureRenderer renderer(643, 480);
  Steps steps(renderer);
  vexa::MovieGeneratorOpenCV::Pointer writer = vexa::MovieGeneratorOpenCV::New();
  writer->SetRenderer(&renderer);
  writer->SetStepper(&steps);
  writer->SetFileName(path.c_str());
  writer->SetFrameRate(12);
  writer->SetFourCCCodec("FFV1");
  ASSERT_TRUE(writer->WriteMovie());

  double fps = 0;
  int fourcc = 0;
  const std::vector<cv::Mat> frames = ReadAll(path, &fps, &fourcc);
  ASSERT_EQ(4u, frames.size());
  EXPECT_EQ(12.0, fps);
  EXPECT_EQ(FourCC("FFV1"), fourcc);
  // 643 x 480 less the 10-pixel border, rounded down to multiples of 4.
  EXPECT_EQ(cv::Size(632, 468), frames[0].size());
  // The frame is the middle of the window: window pixel (5, 6) is its top-left.
  for (unsigned int s = 0; s < 4; ++s)
  {
    // Makes PixelAt give the colour of frame s, whose red is 50 * s.
    renderer.step = s;
    // The offsets are half of what the cut removes: (643 - 632) / 2 = 5 in integer division and
    // (480 - 468) / 2 = 6.
    EXPECT_EQ(renderer.PixelAt(5, 6), frames[s].at<cv::Vec3b>(0, 0)) << "step " << s;
    // The frame's last pixel, row 467 and column 631, is window pixel (636, 473); its blue is
    // compared as 636 mod 256 = 124.
    EXPECT_EQ(renderer.PixelAt(5 + 631, 6 + 467), frames[s].at<cv::Vec3b>(467, 631)) << "step " << s;
  }
}

TEST(MovieGeneratorOpenCV, KeepsTheWholeWindowWithoutTheColouredFrameRemoved)
{
  TemporaryFolder folder;
  const std::string path = folder.File("whole.mkv");
  PictureRenderer renderer(643, 480);
  vexa::MovieGeneratorOpenCV::Pointer writer = vexa::MovieGeneratorOpenCV::New();
  writer->SetRenderer(&renderer);
  writer->SetFileName(path.c_str());
  // Without the border cut, 643 x 480 is only rounded down to multiples of 4, giving 640 x 480.
  writer->SetRemoveColouredFrame(false);
  ASSERT_TRUE(writer->WriteCurrentFrameToMovie());
  // Closes the file so that the reader sees a finished movie.
  writer->ReleaseMovieWriter();

  double fps = 0;
  int fourcc = 0;
  const std::vector<cv::Mat> frames = ReadAll(path, &fps, &fourcc);
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(cv::Size(640, 480), frames[0].size());
  EXPECT_EQ(20.0, fps) << "the default rate";
  EXPECT_EQ(FourCC("FFV1"), fourcc) << "lossless for .mkv when no codec was chosen";
  // (643 - 640) / 2 = 1 column is cut on the left and none on top, so frame pixel (0, 0) is window
  // pixel (1, 0).
  EXPECT_EQ(renderer.PixelAt(1, 0), frames[0].at<cv::Vec3b>(0, 0));
}

TEST(MovieGeneratorOpenCV, CodecIsStoredByValueOrChosenByTheExtension)
{
  TemporaryFolder folder;
  PictureRenderer renderer(100, 80);
  struct Case
  {
    const char *file;
    const char *codec; // null: none chosen
    const char *expected;
  };
  // Each case gets its own file and generator; only the last one sets a codec.
  for (const Case &c : {Case{"a.avi", nullptr, "MJPG"}, Case{"b.mp4", nullptr, "mp4v"}, Case{"c.mkv", nullptr, "FFV1"},
                        Case{"d.avi", "HFYU", "HFYU"}})
  {
    const std::string path = folder.File(c.file);
    vexa::MovieGeneratorOpenCV::Pointer writer = vexa::MovieGeneratorOpenCV::New();
    writer->SetRenderer(&renderer);
    writer->SetFileName(path.c_str());
    // Four characters and the terminator; the buffer is overwritten with XVID right after
    // SetFourCCCodec, so reading back HFYU shows the generator kept its own copy.
    char codec[5] = "XXXX";
    if (c.codec)
    {
      std::memcpy(codec, c.codec, 4);
      writer->SetFourCCCodec(codec);
      std::memcpy(codec, "XVID", 4); // the caller's buffer may change afterwards
    }
    ASSERT_TRUE(writer->WriteCurrentFrameToMovie()) << c.file;
    writer->ReleaseMovieWriter();
    int fourcc = 0;
    EXPECT_EQ(1u, ReadAll(path, nullptr, &fourcc).size()) << c.file;
    EXPECT_EQ(FourCC(c.expected), fourcc) << c.file;
  }
}

TEST(MovieGeneratorOpenCV, ASecondInitClosesTheFirstMovie)
{
  TemporaryFolder folder;
  PictureRenderer renderer(100, 80);
  vexa::MovieGeneratorOpenCV::Pointer writer = vexa::MovieGeneratorOpenCV::New();
  writer->SetRenderer(&renderer);
  writer->SetFourCCCodec("FFV1");
  // 100 x 80 less the 10-pixel border is 90 x 70, rounded down to 88 x 68, so a frame is 88 * 68 *
  // 3 bytes of grey 200.
  std::vector<unsigned char> frame(88 * 68 * 3, 200);

  writer->SetFileName(folder.File("first.avi").c_str());
  ASSERT_TRUE(writer->InitGenerator());
  EXPECT_TRUE(writer->AddFrame(frame.data()));
  writer->SetFileName(folder.File("second.avi").c_str());
  // This init comes while first.avi is still open; first.avi reading back with its one frame shows
  // it was closed.
  ASSERT_TRUE(writer->InitGenerator());
  EXPECT_TRUE(writer->AddFrame(frame.data()));
  EXPECT_TRUE(writer->AddFrame(frame.data()));
  EXPECT_TRUE(writer->TerminateGenerator());

  EXPECT_EQ(1u, ReadAll(folder.File("first.avi")).size());
  const std::vector<cv::Mat> second = ReadAll(folder.File("second.avi"));
  ASSERT_EQ(2u, second.size());
  EXPECT_EQ(cv::Size(88, 68), second[0].size());
  EXPECT_EQ(cv::Vec3b(200, 200, 200), second[1].at<cv::Vec3b>(30, 40));
}

TEST(MovieGeneratorOpenCV, NothingIsWrittenWhenNothingIsOpen)
{
  vexa::MovieGeneratorOpenCV::Pointer writer = vexa::MovieGeneratorOpenCV::New();
  unsigned char pixels[3 * 16] = {};
  // With nothing open, TerminateGenerator reports success and AddFrame refuses the frame.
  EXPECT_TRUE(writer->TerminateGenerator());
  EXPECT_FALSE(writer->AddFrame(pixels));

  vorlen::CapturingSink sink;
  // The missing renderer is reported as exactly one record at level 2.
  EXPECT_FALSE(writer->InitGenerator()) << "no renderer";
  EXPECT_EQ(1u, sink.Texts(2).size());
}

TEST(MovieGeneratorOpenCV, RefusesFramesBelowFourPixels)
{
  TemporaryFolder folder;
  vorlen::CapturingSink sink;
  // 17 - 10 = 7, rounded down to 4, the smallest width accepted.
  PictureRenderer renderer(17, 100); // 7 after the border: 4 is the smallest left
  vexa::MovieGeneratorOpenCV::Pointer writer = vexa::MovieGeneratorOpenCV::New();
  writer->SetRenderer(&renderer);
  writer->SetFileName(folder.File("small.avi").c_str());
  EXPECT_TRUE(writer->InitGenerator());
  EXPECT_TRUE(writer->TerminateGenerator());

  // 13 - 10 = 3 rounds down to 0, which the message gives with the height, 100 - 10 = 90 rounded
  // down to 88.
  renderer.width = 13; // 3 after the border
  EXPECT_FALSE(writer->InitGenerator());
  ASSERT_EQ(1u, sink.Texts(2).size());
  EXPECT_NE(std::string::npos, sink.Texts(2)[0].find("0 x 88 pixels are too small"));
  unsigned char pixels[3 * 16] = {};
  // The failed init leaves nothing open, so the frame is refused.
  EXPECT_FALSE(writer->AddFrame(pixels));
}

TEST(MovieGeneratorOpenCV, AFileThatCannotBeOpenedIsReported)
{
  TemporaryFolder folder;
  PictureRenderer renderer(100, 80);
  vexa::MovieGeneratorOpenCV::Pointer writer = vexa::MovieGeneratorOpenCV::New();
  writer->SetRenderer(&renderer);
  // None of the folders on this path exist.
  writer->SetFileName(folder.File("no/such/folder/movie.avi").c_str());
  testing::internal::CaptureStdout();
  EXPECT_FALSE(writer->InitGenerator());
  EXPECT_EQ("errors initializing video writer...correct video file path? on linux: ffmpeg must be included in OpenCV.",
            testing::internal::GetCapturedStdout());
  unsigned char pixels[3 * 16] = {};
  EXPECT_FALSE(writer->AddFrame(pixels));
}

TEST(MovieGeneratorOpenCV, WritesNothingButARegularFile)
{
  struct Case
  {
    const char *what;
    std::function<std::string(const TemporaryFolder &)> make; // the target given
    const char *reason;
  };
  // Makes fifo.avi in the case's folder; the link case calls it too and points movie.avi at it.
  const auto fifo = [](const TemporaryFolder &folder) {
    EXPECT_EQ(0, ::mkfifo(folder.File("fifo.avi").c_str(), 0600));
    return folder.File("fifo.avi");
  };
  const std::vector<Case> cases = {
    {"a FIFO", fifo, "is not a regular file (a FIFO)"},
    {"a link to a FIFO",
     [&](const TemporaryFolder &folder) {
       std::filesystem::create_symlink(fifo(folder), folder.File("movie.avi"));
       return folder.File("movie.avi");
     },
     "is not a regular file (a FIFO)"},
    {"a folder", [](const TemporaryFolder &folder) { return folder.File(""); }, "is not a regular file (a folder)"},
    {"a device", [](const TemporaryFolder &) { return std::string("/dev/null"); },
     "is not a regular file (a character device)"},
    {"a link to nothing",
     [](const TemporaryFolder &folder) {
       std::filesystem::create_symlink("elsewhere.avi", folder.File("movie.avi"));
       return folder.File("movie.avi");
     },
     "is a link to nothing"},
  };
  PictureRenderer renderer(100, 80);
  for (const Case &c : cases)
  {
    TemporaryFolder folder;
    const std::string target = c.make(folder);
    // If the open blocks writing to the FIFO, this peer opens its reading end; where no fifo.avi
    // exists, that open fails and does nothing.
    FifoPeer reader(folder.File("fifo.avi"), false);
    vorlen::CapturingSink sink;
    vexa::MovieGeneratorOpenCV::Pointer writer = vexa::MovieGeneratorOpenCV::New();
    writer->SetRenderer(&renderer);
    writer->SetFileName(target.c_str());
    bool opened = true;
    testing::internal::CaptureStdout();
    // Run with a bounded wait, since a generator that opened the FIFO for writing would block
    // until a reader came.
    const bool prompt = ReturnsPromptly([&] { opened = writer->InitGenerator(); }, reader);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(prompt) << c.what;
    // find returning 0 means stdout begins with the writer's error.
    EXPECT_EQ(0u, out.find("errors initializing video writer")) << c.what;
    EXPECT_FALSE(opened) << c.what;
    // Exactly one level-2 record, naming the target as given and the reason.
    EXPECT_EQ(std::vector<std::string>{"The movie file \"" + target + "\" " + c.reason + "."}, sink.Texts(2));
    // The dangling link must not be followed to create elsewhere.avi.
    EXPECT_FALSE(std::filesystem::exists(folder.File("elsewhere.avi"))) << c.what;
    writer = nullptr;
  }

  // a link to a regular file is written through; a name is a file's name, whatever it holds
  TemporaryFolder folder;
  // A one-frame 32 x 24 clip that the link points at and that the generator must overwrite.
  lindvane_test::WriteNumberedVideo(folder, 1, 32, 24, "old.avi");
  std::filesystem::create_symlink("old.avi", folder.File("link.avi"));
  // A folder named "http:" gives a name that begins like a URL but is an ordinary path.
  const std::string colon = folder.File("http:") + "/x.avi";
  std::filesystem::create_directory(folder.File("http:"));
  for (const std::string &target : {folder.File("link.avi"), colon})
  {
    vexa::MovieGeneratorOpenCV::Pointer writer = vexa::MovieGeneratorOpenCV::New();
    writer->SetRenderer(&renderer);
    writer->SetFileName(target.c_str());
    ASSERT_TRUE(writer->WriteCurrentFrameToMovie()) << target;
    writer->ReleaseMovieWriter();
  }
  // The link survives and old.avi now holds the new 88 x 68 frame, so the write went through the
  // link.
  EXPECT_TRUE(std::filesystem::is_symlink(folder.File("link.avi")));
  const std::vector<cv::Mat> frames = ReadAll(folder.File("old.avi"));
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(cv::Size(88, 68), frames[0].size());
  EXPECT_EQ(1u, ReadAll(colon).size());
}

// FFmpeg writes in a folder of the writer's own: the old movie stays whole until the new one replaces it
// in one step, and what is put at the movie's name meanwhile (a FIFO) catches nothing
TEST(MovieGeneratorOpenCV, TheFinishedMovieReplacesTheOldOneInOneStep)
{
  TemporaryFolder folder;
  // The old movie, a single 32 x 24 frame, which must stay whole until TerminateGenerator.
  lindvane_test::WriteNumberedVideo(folder, 1, 32, 24, "movie.avi");
  const std::string path = folder.File("movie.avi");
  PictureRenderer renderer(100, 80);
  vexa::MovieGeneratorOpenCV::Pointer writer = vexa::MovieGeneratorOpenCV::New();
  writer->SetRenderer(&renderer);
  writer->SetFileName(path.c_str());
  writer->SetFourCCCodec("FFV1");
  std::vector<unsigned char> frame(88 * 68 * 3, 200);
  ASSERT_TRUE(writer->InitGenerator());
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(writer->AddFrame(frame.data()));
  // While frames are still being added, the old file reads back unchanged.
  const std::vector<cv::Mat> old = ReadAll(path);
  ASSERT_EQ(1u, old.size());
  EXPECT_EQ(cv::Size(32, 24), old[0].size());

  ASSERT_TRUE(std::filesystem::remove(path));
  // The movie's name now stands for a FIFO; TerminateGenerator must put a regular file there
  // rather than write into the FIFO.
  ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600));
  EXPECT_TRUE(writer->TerminateGenerator());
  // symlink_status checks the name itself, not what a link might point at.
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
  const std::vector<cv::Mat> frames = ReadAll(path);
  ASSERT_EQ(3u, frames.size());
  EXPECT_EQ(cv::Size(88, 68), frames[0].size());
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(folder.Path()))
    names.push_back(entry.path().filename().string());
  // Only the movie remains, so no working file is left in the folder.
  EXPECT_EQ(std::vector<std::string>{"movie.avi"}, names);
}

TEST(MovieGeneratorOpenCV, AMovieCutShortLeavesTheOldOneAsItWas)
{
  // the window shrinks below the movie's frame after two steps (a user
  // resizing it while the movie is made): the third frame cannot be taken
  class ShrinkingSteps : public Steps
  {
  public:
    using Steps::Steps;
    // At step 2 the width drops to 20, which is 10 after the border and rounds down to 8, below
    // the 88 columns the movie started with.
    void SetStep(unsigned int s) override
    {
      Steps::SetStep(s);
      if (s == 2)
        renderer.width = 20;
    }
  };
  TemporaryFolder folder;
  lindvane_test::WriteNumberedVideo(folder, 1, 32, 24, "movie.avi");
  const std::string path = folder.File("movie.avi");
  const std::vector<cv::Mat> old = ReadAll(path);
  ASSERT_EQ(1u, old.size());
  PictureRenderer renderer(100, 80);
  ShrinkingSteps steps(renderer);
  vexa::MovieGeneratorOpenCV::Pointer writer = vexa::MovieGeneratorOpenCV::New();
  writer->SetRenderer(&renderer);
  writer->SetStepper(&steps);
  writer->SetFileName(path.c_str());
  writer->SetFourCCCodec("FFV1");

  // WriteMovie reports failure once the third frame cannot be taken.
  EXPECT_FALSE(writer->WriteMovie());
  const std::vector<cv::Mat> after = ReadAll(path);
  ASSERT_EQ(1u, after.size());
  EXPECT_EQ(0.0, cv::norm(old[0], after[0], cv::NORM_INF)) << "the old movie is as it was";
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(folder.Path()))
    names.push_back(entry.path().filename().string());
  // No partial movie or working file is left next to the old one.
  EXPECT_EQ(std::vector<std::string>{"movie.avi"}, names);
}

TEST(MovieGeneratorOpenCV, ClassHierarchyHasThreeEntries)
{
  vexa::MovieGeneratorOpenCV::Pointer writer = vexa::MovieGeneratorOpenCV::New();
  const std::vector<std::string> expected{"MovieGeneratorOpenCV", "MovieGenerator", "itk::LightObject"};
  EXPECT_EQ(expected, writer->GetClassHierarchy());
  EXPECT_STREQ("MovieGeneratorOpenCV", writer->GetNameOfClass());
}
