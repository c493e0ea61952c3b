/*
 * Tests MovieGenerator's filming loop with a renderer, a stepper and a generator that only record
 * what reaches them. GridStepper writes the step into GridRenderer, and GridRenderer fills each
 * pixel from its window position and that step. RecordingGenerator logs each hook call and the
 * first pixel of each frame. So a test can read off which part of which step was filmed, and the
 * order in which the hooks were called.
 */
#include <vexaMovieGenerator.h>

#include <gtest/gtest.h>

#include <stdexcept>

#include <string>
#include <vector>

namespace
{
  // A window whose pixel at window coordinates (x, y) has the bytes
  // (x, y, step), so a test can tell which part of which step was filmed.
  class GridRenderer : public vexa::MovieGenerator::Renderer
  {
  public:
    int width = 12, height = 10;
    unsigned int step = 0;
    void GetRenderWindowSize(int size[2]) const override
    {
      size[0] = width;
      size[1] = height;
    }
    void ReadPixels(int x, int y, int w, int h, unsigned char *bgr) override
    {
      for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col)
        {
          // Each pixel is 3 bytes, so the pixel at (col, row) starts 3 * (row * w + col) bytes in,
          // and the first pixel of a frame holds (x, y, step).
          unsigned char *p = bgr + 3 * (row * w + col);
          p[0] = static_cast<unsigned char>(x + col);
          p[1] = static_cast<unsigned char>(y + row);
          p[2] = static_cast<unsigned char>(step);
        }
    }
  };

  class GridStepper : public vexa::MovieGenerator::Stepper
  {
  public:
    GridRenderer *renderer = nullptr;
    unsigned int GetNumberOfSteps() const override { return 3; }
    // The renderer must be set before the first SetStep, since the step is written through it.
    void SetStep(unsigned int s) override
    {
      if (static_cast<int>(s) == throwingStep)
        throw std::runtime_error("the step cannot be shown");
      renderer->step = s;
    }
    int throwingStep = -1; ///< the step whose SetStep throws; -1: none
  };

  class RecordingGenerator : public vexa::MovieGenerator
  {
  public:
    vexaClassMacro(RecordingGenerator, vexa::MovieGenerator);
    vexaFactorylessNewMacro(RecordingGenerator);
    void SetFileName(const char *) override {}
    void SetFrameRate(unsigned int) override {}
    bool InitGenerator() override
    {
      calls.push_back("init");
      // The frame size is set inside InitGenerator, as the base expects; 8 x 6 is smaller than the
      // 12 x 10 window, so the frame has to be cut out of it.
      SetFrameSize(8, 6);
      return initResult;
    }
    bool AddFrame(unsigned char *data) override
    {
      calls.push_back("frame");
      firstPixels.push_back({data[0], data[1], data[2]});
      // The count of recorded frames runs over every movie since firstPixels was last cleared, not
      // just the current one.
      return static_cast<int>(firstPixels.size()) != failingFrame;
    }
    bool TerminateGenerator() override
    {
      calls.push_back("end");
      return true;
    }
    void AbandonGenerator() override { calls.push_back("abandon"); }
    bool initResult = true;
    int failingFrame = 0; ///< the 1-based frame whose AddFrame fails; 0: none
    std::vector<std::string> calls;
    std::vector<std::vector<int>> firstPixels;
  };
}

TEST(MovieGenerator, WriteMovieFilmsEveryStepFromTheMiddleOfTheWindow)
{
  GridRenderer renderer;
  GridStepper stepper;
  stepper.renderer = &renderer;
  RecordingGenerator::Pointer generator = RecordingGenerator::New();
  // With no renderer or stepper, WriteMovie returns false before InitGenerator is called, so calls
  // stays empty and the later expectation can start with "init".
  EXPECT_FALSE(generator->WriteMovie()) << "no renderer and stepper yet";
  generator->SetRenderer(&renderer);
  generator->SetStepper(&stepper);
  ASSERT_TRUE(generator->WriteMovie());
  const std::vector<std::string> expected{"init", "frame", "frame", "frame", "end"};
  EXPECT_EQ(expected, generator->calls);
  // 8 x 6 out of 12 x 10: the frame starts at window pixel (2, 2).
  const std::vector<std::vector<int>> pixels{{2, 2, 0}, {2, 2, 1}, {2, 2, 2}};
  EXPECT_EQ(pixels, generator->firstPixels);
}

TEST(MovieGenerator, AFailedInitOrFrameFinishesNothingAndSingleFramesOpenOnce)
{
  GridRenderer renderer;
  GridStepper stepper;
  stepper.renderer = &renderer;
  RecordingGenerator::Pointer generator = RecordingGenerator::New();
  generator->SetRenderer(&renderer);
  generator->SetStepper(&stepper);
  generator->initResult = false;
  EXPECT_FALSE(generator->WriteMovie());
  // A failed InitGenerator ends the run right away: no frame, and no end or abandon call.
  EXPECT_EQ(std::vector<std::string>{"init"}, generator->calls);

  // a frame that fails abandons the movie: it is not finished as if whole
  generator->initResult = true;
  generator->failingFrame = 2;
  generator->calls.clear();
  // firstPixels is empty here, so the second frame of this movie is the one that fails, and the
  // third step is never filmed.
  EXPECT_FALSE(generator->WriteMovie());
  EXPECT_EQ((std::vector<std::string>{"init", "frame", "frame", "abandon"}), generator->calls);
  generator->failingFrame = 0;
  generator->calls.clear();
  stepper.throwingStep = 1;
  // Step 0 is filmed, and then SetStep(1) throws; the exception still reaches the caller, but only
  // after AbandonGenerator has run.
  EXPECT_THROW(generator->WriteMovie(), std::runtime_error);
  EXPECT_EQ((std::vector<std::string>{"init", "frame", "abandon"}), generator->calls);
  stepper.throwingStep = -1;

  generator->failingFrame = 0;
  generator->calls.clear();
  generator->firstPixels.clear();
  // Only the first single-frame call opens the writer; the second one adds its frame to the same
  // movie.
  EXPECT_TRUE(generator->WriteCurrentFrameToMovie());
  EXPECT_TRUE(generator->WriteCurrentFrameToMovie());
  generator->ReleaseMovieWriter();
  // The second release does nothing, because the first one cleared the open flag, so "end" is
  // logged only once.
  generator->ReleaseMovieWriter();
  const std::vector<std::string> expected{"init", "frame", "frame", "end"};
  EXPECT_EQ(expected, generator->calls);
}

TEST(MovieGenerator, HierarchyEndsAtLightObject)
{
  RecordingGenerator::Pointer generator = RecordingGenerator::New();
  const std::vector<std::string> expected{"RecordingGenerator", "MovieGenerator", "itk::LightObject"};
  EXPECT_EQ(expected, generator->GetClassHierarchy());
}
