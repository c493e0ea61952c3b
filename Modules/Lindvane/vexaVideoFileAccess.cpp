#include "vexaVideoFileAccess.h"

#include <vexaException.h>
#include <vexaFileDescriptor.h>
#include <vexaLog.h>
#include <vexaSafeFileReplace.h>

#include <opencv2/videoio.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace
{
  constexpr const char *kOptionsVariable = "OPENCV_FFMPEG_CAPTURE_OPTIONS";

  // FFmpeg's names of the demuxers of video file containers (one name of a
  // demuxer's list is enough: "mov" stands for mov,mp4,m4a,3gp,3g2,mj2 and
  // "matroska" for matroska,webm). None of them opens another file or URL
  // by itself; the playlist and list formats (hls, concat, dash, image
  // sequences) are left out for that reason. Local files only.
  constexpr const char *kCaptureOptions =
    "format_whitelist;avi,mov,matroska,asf,flv,mpeg,mpegts,ogg|protocol_whitelist;file";

  // Set once, when the library is loaded (see the class comment).
  struct CaptureOptionsInstaller
  {
    CaptureOptionsInstaller()
    {
      const char *own = std::getenv(kOptionsVariable);
      if (own != nullptr && std::strcmp(own, kCaptureOptions) != 0)
      {
        replaced = own;
        hadOwnValue = true;
      }
      ::setenv(kOptionsVariable, kCaptureOptions, 1);
    }
    std::string replaced;
    bool hadOwnValue = false;
  };
  const CaptureOptionsInstaller g_CaptureOptions;

  // The environment's own value is told once, at the first open.
  void TellReplacedOptions()
  {
    static std::once_flag told;
    std::call_once(told, [] {
      if (g_CaptureOptions.hadOwnValue)
        VEXA_WARN("Lindvane") << "The environment's " << kOptionsVariable << " (\"" << g_CaptureOptions.replaced
                              << "\") is not used: video files are opened with \"" << kCaptureOptions << "\" only.";
    });
  }

  bool CaptureOptionsInForce()
  {
    const char *value = std::getenv(kOptionsVariable);
    return value != nullptr && std::strcmp(value, kCaptureOptions) == 0;
  }

  std::string ErrorText(int error) { return std::error_code(error, std::generic_category()).message(); }

  std::string KindOf(mode_t mode)
  {
    if (S_ISDIR(mode))
      return "a folder";
    if (S_ISFIFO(mode))
      return "a FIFO";
    if (S_ISCHR(mode))
      return "a character device";
    if (S_ISBLK(mode))
      return "a block device";
    if (S_ISSOCK(mode))
      return "a socket";
    return "of another kind";
  }

  /**
   * Why what the descriptor holds is no input; "" with the name FFmpeg is to
   * open it by when it is a regular file.
   */
  std::string InputProblem(int fd, std::string *fdPath)
  {
    struct stat status;
    if (::fstat(fd, &status) != 0)
      return "cannot be examined: " + ErrorText(errno);
    if (!S_ISREG(status.st_mode))
      return "is not a regular file (" + KindOf(status.st_mode) + ")";
    // FFmpeg opens by name only
    const std::string name = vexa::NameOfOpenFile(fd);
    if (name.empty())
      return "is not opened: /proc is missing here, and without it FFmpeg could only open the file by its name "
             "again, which another file may have taken by then";
    *fdPath = name;
    return std::string();
  }

  /** Why `path` is no output; "" with the absolute path to hand FFmpeg when it may be written. */
  std::string OutputProblem(const std::string &path, std::string *target)
  {
    if (path.empty())
      return "names no file";
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0)
    {
      const int error = errno;
      if (error != ENOENT && error != ENOTDIR)
        return "cannot be examined: " + ErrorText(error);
      // A new file (FFmpeg tells when its folder is missing).
      std::error_code failed;
      const std::filesystem::path absolute = std::filesystem::absolute(path, failed);
      if (failed)
        return "cannot be examined: " + failed.message();
      *target = absolute.string();
      return std::string();
    }
    if (S_ISLNK(status.st_mode) && ::stat(path.c_str(), &status) != 0)
      return errno == ENOENT ? "is a link to nothing" : "cannot be examined: " + ErrorText(errno);
    if (!S_ISREG(status.st_mode))
      return "is not a regular file (" + KindOf(status.st_mode) + ")";
    char *resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
      return "cannot be examined: " + ErrorText(errno);
    *target = resolved;
    std::free(resolved);
    return std::string();
  }
}

bool vexa::VideoFileAccess::OpenInput(cv::VideoCapture &capture, const std::string &path, std::string *reason)
{
  TellReplacedOptions();
  if (path.empty())
  {
    *reason = "does not exist";
    return false;
  }
  // Opened once, and what was opened is checked. The open cannot block:
  // O_NONBLOCK lets a FIFO without a writer return at once, O_NOCTTY keeps
  // a terminal from becoming the program's.
  const vexa::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.IsOpen())
  {
    const int error = errno;
    *reason = error == ENOENT || error == ENOTDIR ? "does not exist" : "cannot be opened: " + ErrorText(error);
    return false;
  }
  std::string fdPath;
  *reason = InputProblem(file.Get(), &fdPath);
  if (!reason->empty())
    return false;
  if (!CaptureOptionsInForce())
  {
    *reason = std::string("is not opened: ") + kOptionsVariable +
              " was changed while the program ran, and FFmpeg could then open more than video files";
    return false;
  }
  try
  {
    // The descriptor stays open until FFmpeg holds the file itself.
    if (capture.open(fdPath, cv::CAP_FFMPEG) && capture.isOpened())
      return true;
  }
  catch (const cv::Exception &)
  {
    // as a file FFmpeg cannot read
  }
  *reason = "is not a video container FFmpeg can read here (AVI, MP4/MOV, MKV/WebM, ASF/WMV, FLV, MPEG, Ogg)";
  return false;
}

bool vexa::VideoFileAccess::OpenOutput(cv::VideoWriter &writer,
                                       std::unique_ptr<FileReplacement> &file,
                                       const std::string &path,
                                       int fourcc,
                                       double framesPerSecond,
                                       cv::Size frameSize,
                                       bool color,
                                       std::string *reason)
{
  std::string target;
  *reason = OutputProblem(path, &target);
  if (!reason->empty())
    return false;
  std::unique_ptr<FileReplacement> replacement;
  try
  {
    replacement = std::make_unique<FileReplacement>(target);
  }
  catch (const vexa::Exception &e)
  {
    // "Cannot write "<path>": <why>.": the why follows the name here
    std::string why = e.GetDescription();
    const std::string::size_type after = why.find("\": ");
    why = after == std::string::npos ? why : why.substr(after + 3);
    if (!why.empty() && why.back() == '.')
      why.pop_back();
    *reason = "cannot be written: " + why;
    return false;
  }
  try
  {
    if (writer.open(replacement->WritePath(), cv::CAP_FFMPEG, fourcc, framesPerSecond, frameSize, color) &&
        writer.isOpened())
    {
      file = std::move(replacement);
      return true;
    }
  }
  catch (const cv::Exception &)
  {
    // as a file FFmpeg cannot write
  }
  *reason = "cannot be written as a video with this codec (is its folder there?)";
  return false;
}

const char *vexa::VideoFileAccess::CaptureOptions() { return kCaptureOptions; }
