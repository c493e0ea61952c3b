/*
 * Delivers camera or video-file pictures as 8-bit grey or RGB frames. Opening an input replaces
 * the video source, starts capturing, and stores readiness, picture size, frame rate and failure
 * through TakeInput. Settings and sizes live under m_Mutex, so setters may run on any thread.
 * GetNextFrame takes one snapshot of the settings, fetches a picture, optionally resizes it into
 * m_Scaled, crops it (dropping a crop that leaves nothing) and converts it straight into the
 * frame's buffer. Each failure is stored in m_LastFailure, and a repeated one is logged only once.
 */
#include "vexaUSImageVideoSource.h"

#include <vexaException.h>
#include <vexaLog.h>
#include <vexaPixelTypeTraits.h>

#include <itkRGBPixel.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

namespace vexa
{
  USImageVideoSource::USImageVideoSource() : m_VideoSource(OpenCVVideoSource::New()) {}

  USImageVideoSource::~USImageVideoSource() = default;

  bool USImageVideoSource::SetVideoFileInput(const std::string &path)
  {
    // Releasing first closes the old capture and zeroes the old size and frame rate before the new
    // input opens.
    ReleaseInput();
    m_VideoSource->SetVideoFileInput(path.c_str(), true);
    m_VideoSource->StartCapturing();
    const bool ready = m_VideoSource->IsCapturingEnabled();
    if (!ready)
    {
      const std::string failure = m_VideoSource->GetOpenFailure();
      VEXA_ERROR("USImageVideoSource") << "Cannot open the video file \"" << path << "\": it " << failure << ".";
      TakeInput(false, 0.0, "the video file \"" + path + "\" " + failure);
      return false;
    }
    const double fps = m_VideoSource->GetVideoCaptureProperty(cv::CAP_PROP_FPS);
    // A rate outside (0, 10000) counts as unknown and is stored as 0, for example when a file
    // reports 0.
    TakeInput(true, fps > 0.0 && fps < 10000.0 ? fps : 0.0, std::string());
    return true;
  }

  bool USImageVideoSource::SetCameraInput(int deviceIndex)
  {
    ReleaseInput();
    m_VideoSource->SetVideoCameraInput(deviceIndex);
    m_VideoSource->StartCapturing();
    const bool ready = m_VideoSource->IsCapturingEnabled();
    if (!ready)
    {
      VEXA_ERROR("USImageVideoSource") << "Cannot open the camera " << deviceIndex << ".";
      TakeInput(false, 0.0, "the camera " + std::to_string(deviceIndex) + " cannot be opened");
      return false;
    }
    // A camera announces no frame rate, so 0 is stored.
    TakeInput(true, 0.0, std::string());
    return true;
  }

  void USImageVideoSource::TakeInput(bool ready, double framesPerSecond, const std::string &failure)
  {
    // the capture is asked before the lock is taken: the lock guards this object's state alone
    const int width = ready ? static_cast<int>(m_VideoSource->GetVideoCaptureProperty(cv::CAP_PROP_FRAME_WIDTH)) : 0;
    const int height = ready ? static_cast<int>(m_VideoSource->GetVideoCaptureProperty(cv::CAP_PROP_FRAME_HEIGHT)) : 0;
    // Width, height and frame rate are written only when ready. After a failure they keep the
    // zeros ReleaseInput set.
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_IsReady = ready;
    if (ready)
    {
      m_InputWidth = width;
      m_InputHeight = height;
      m_FramesPerSecond = framesPerSecond;
    }
    m_LastFailure = failure;
  }

  void USImageVideoSource::ReleaseInput()
  {
    // a fresh video source closes the capture of the old one
    m_VideoSource = OpenCVVideoSource::New();
    // m_CropWarningGiven is cleared so that a crop that does not fit the new input is warned about
    // once.
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_IsReady = false;
    m_InputWidth = 0;
    m_InputHeight = 0;
    m_FramesPerSecond = 0.0;
    m_CropWarningGiven = false;
  }

  bool USImageVideoSource::GetIsReady() const
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_IsReady;
  }

  void USImageVideoSource::SetColorOutput(bool color)
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Settings.color = color;
  }

  bool USImageVideoSource::GetColorOutput() const
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Settings.color;
  }

  void USImageVideoSource::OverrideResolution(int width, int height)
  {
    // A non-positive size is refused with a warning, and the previous override stays.
    if (width <= 0 || height <= 0)
    {
      VEXA_WARN("USImageVideoSource") << "A resolution of " << width << " x " << height
                                      << " pixels is refused: both must be positive.";
      return;
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Stored even while the override is disabled; it applies only once
    // EnableResolutionOverride(true) is set.
    m_Settings.overrideWidth = width;
    m_Settings.overrideHeight = height;
  }

  void USImageVideoSource::EnableResolutionOverride(bool enable)
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Settings.overrideResolution = enable;
  }

  bool USImageVideoSource::GetResolutionOverride() const
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Settings.overrideResolution;
  }

  int USImageVideoSource::GetResolutionOverrideWidth() const
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Settings.overrideWidth;
  }

  int USImageVideoSource::GetResolutionOverrideHeight() const
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Settings.overrideHeight;
  }

  bool USImageVideoSource::CroppingFits(const USImageCropping &c, int width, int height)
  {
    // Sums in 64 bits so that two uint32 margins cannot wrap, and `<` keeps at least one pixel.
    // With width 640, left 320 and right 319 leave 1 pixel, while 320 + 320 fails.
    return std::uint64_t(c.left) + c.right < std::uint64_t(width) &&
           std::uint64_t(c.top) + c.bottom < std::uint64_t(height);
  }

  void USImageVideoSource::SetCropping(const USImageCropping &cropping)
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The crop is checked against the override size when the override is on, otherwise against the
    // input's size.
    const bool scaled = m_Settings.overrideResolution && m_Settings.overrideWidth > 0;
    const int width = scaled ? m_Settings.overrideWidth : m_InputWidth;
    const int height = scaled ? m_Settings.overrideHeight : m_InputHeight;
    // While the size is unknown (0), any crop is accepted; GetNextFrame checks it against each
    // picture.
    if (width > 0 && height > 0 && !CroppingFits(cropping, width, height))
      vexaThrow() << "The crop area (top " << cropping.top << ", bottom " << cropping.bottom << ", left "
                  << cropping.left << ", right " << cropping.right << ") leaves no pixel of the " << width << " x "
                  << height << " picture.";
    m_Settings.cropping = cropping;
    m_CropWarningGiven = false;
  }

  USImageVideoSource::USImageCropping USImageVideoSource::GetCropping() const
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Settings.cropping;
  }

  int USImageVideoSource::GetImageWidth() const
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Reports the override width only when it is enabled and set, otherwise the input width.
    return m_Settings.overrideResolution && m_Settings.overrideWidth > 0 ? m_Settings.overrideWidth : m_InputWidth;
  }

  int USImageVideoSource::GetImageHeight() const
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Settings.overrideResolution && m_Settings.overrideHeight > 0 ? m_Settings.overrideHeight : m_InputHeight;
  }

  double USImageVideoSource::GetFramesPerSecond() const
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_FramesPerSecond;
  }

  USImageVideoSource::Settings USImageVideoSource::GetSettings() const
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Settings;
  }

  std::string USImageVideoSource::GetLastFailure() const
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_LastFailure;
  }

  bool USImageVideoSource::GetNextFrame(USImageFrame &frame)
  {
    // Records why no picture came, which the device names when it stops;
    // true when it is not the failure of the call before, so that a stalled
    // input, which fails again on every retry, is logged once until a
    // picture comes.
    auto recordFailure = [this](const std::string &why) {
      std::lock_guard<std::mutex> lock(m_Mutex);
      // A failure is fresh only when it differs from the one stored before, so repeats are not
      // logged again.
      const bool fresh = m_LastFailure != why;
      m_LastFailure = why;
      return fresh;
    };
    if (!GetIsReady())
    {
      recordFailure("the input is not open");
      return false;
    }
    // One snapshot per picture, so a change from another thread never mixes two settings within
    // one picture.
    const Settings settings = GetSettings();
    try
    {
      m_VideoSource->FetchFrame();
      const IplImage *current = m_VideoSource->GetCurrentFrame();
      if (!current)
      {
        recordFailure("the input delivered no picture");
        return false;
      }
      cv::Mat input = cv::cvarrToMat(current);
      // Only 8-bit pictures with 1, 3 or 4 channels pass; this also keeps the channel tables below
      // in range.
      if (input.depth() != CV_8U || (input.channels() != 1 && input.channels() != 3 && input.channels() != 4))
      {
        const std::string why = "Pictures of depth " + std::to_string(input.depth()) + " with " +
                                std::to_string(input.channels()) +
                                " channels are not supported (8-bit grey or colour only)";
        if (recordFailure(why))
          VEXA_ERROR("USImageVideoSource") << why << ".";
        return false;
      }
      if (settings.overrideResolution && settings.overrideWidth > 0 && settings.overrideHeight > 0 &&
          (input.cols != settings.overrideWidth || input.rows != settings.overrideHeight))
      {
        // Resizes only when the size differs, reusing m_Scaled across pictures.
        cv::resize(input, m_Scaled, cv::Size(settings.overrideWidth, settings.overrideHeight), 0, 0, cv::INTER_LINEAR);
        input = m_Scaled;
      }
      USImageCropping crop = settings.cropping;
      {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Without an override, the sizes follow the pictures actually received.
        if (!settings.overrideResolution)
        {
          m_InputWidth = input.cols;
          m_InputHeight = input.rows;
        }
        // A crop that does not fit this picture is replaced by no crop. The warning is given once,
        // until SetCropping or ReleaseInput clears the flag.
        if (!CroppingFits(crop, input.cols, input.rows))
        {
          if (!m_CropWarningGiven)
            VEXA_WARN("USImageVideoSource") << "The crop area leaves no pixel of the " << input.cols << " x "
                                            << input.rows << " picture; pictures are shown uncropped.";
          m_CropWarningGiven = true;
          crop = USImageCropping();
        }
      }
      // Example: 640 × 480 with left 10, right 20, top 5 and bottom 15 gives Rect(10, 5, 610,
      // 460).
      const cv::Mat roi = input(cv::Rect(static_cast<int>(crop.left), static_cast<int>(crop.top),
                                         input.cols - static_cast<int>(crop.left + crop.right),
                                         input.rows - static_cast<int>(crop.top + crop.bottom)));

      // The pixel types are built once and shared by all calls.
      static const PixelType grey = CreateScalarPixelType<unsigned char>();
      static const PixelType rgb = CreatePixelType<unsigned char, itk::RGBPixel<unsigned char>>(3);
      const PixelType &type = settings.color ? rgb : grey;
      if (!frame.Reshape(type, static_cast<unsigned int>(roi.cols), static_cast<unsigned int>(roi.rows)))
      {
        recordFailure("no memory for a picture of " + std::to_string(roi.cols) + " x " + std::to_string(roi.rows) +
                      " pixels");
        return false;
      }
      // written straight into the frame's buffer: no copy in between
      cv::Mat target(roi.rows, roi.cols, settings.color ? CV_8UC3 : CV_8UC1, frame.GetData());
      // Colour pictures in OpenCV's blue-green-red order are copied as they
      // are; the swap to red-green-blue happens in the copy to the output.
      static const int toGrey[5] = {-1, -1, -1, cv::COLOR_BGR2GRAY, cv::COLOR_BGRA2GRAY};
      static const int toRgb[5] = {-1, cv::COLOR_GRAY2RGB, -1, -1, cv::COLOR_BGRA2RGB};
      // Indexed by channel count. For grey, 1 channel is copied while 3 and 4 are converted. For
      // colour, 3 channels are copied as BGR while 1 and 4 are converted to RGB.
      const int code = settings.color ? toRgb[roi.channels()] : toGrey[roi.channels()];
      if (code < 0)
        roi.copyTo(target);
      else
        cv::cvtColor(roi, target, code);
      // Only 3-channel colour copies are still BGR; converted colour pictures are already RGB.
      frame.SetBlueGreenRedOrder(settings.color && roi.channels() == 3);
      std::lock_guard<std::mutex> lock(m_Mutex);
      // Success clears the failure, so the next failure is logged again.
      m_LastFailure.clear();
      return true;
    }
    catch (const std::exception &e)
    {
      // Exception texts are also compared, so the same exception on every retry is logged once.
      if (recordFailure(e.what()))
        VEXA_ERROR("USImageVideoSource") << "Reading a picture failed: " << e.what();
      return false;
    }
  }
}
