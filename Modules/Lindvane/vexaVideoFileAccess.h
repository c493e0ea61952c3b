#ifndef vexaVideoFileAccess_h
#define vexaVideoFileAccess_h

#include "LindvaneExports.h"

#include <opencv2/core.hpp>

#include <memory>
#include <string>

namespace cv
{
  class VideoCapture;
  class VideoWriter;
}

namespace vexa
{
  class FileReplacement;

  /**
   * How video files are opened: by OpenCV's FFmpeg backend alone, named
   * explicitly (automatic choice would take a name that is no file as a
   * GStreamer pipeline or a URL), and only a file a user can mean.
   *
   * An input is opened once, by its name (links followed), in a
   * way that cannot block (O_NONBLOCK, O_NOCTTY, close-on-exec), and what
   * was opened must be a regular file (never a FIFO, on which FFmpeg would
   * block, a device or a folder). FFmpeg is handed that very file as
   * /proc/self/fd/N, a name no other file can take in the meantime and no
   * part of which is read as a protocol; the descriptor is closed once the
   * capture holds the file, or has failed to. Where /proc is missing the
   * input is refused with that reason: FFmpeg could only open the name
   * again. FFmpeg itself is held to the containers of video files (AVI,
   * MP4/MOV, MKV/WebM, ASF/WMV, FLV, MPEG program and transport streams,
   * Ogg) in local files, so that a playlist or concatenation list, which is
   * a regular file too, cannot make it open what it names (a FIFO, a URL).
   * That limit lives in the process environment (OPENCV_FFMPEG_CAPTURE_OPTIONS,
   * which OpenCV reads at every open of a capture): it is set when this
   * library is loaded, before the threads of a program that links it, and
   * never again, because setting the environment races with other threads
   * reading it. A value the environment held before is replaced (and named
   * in a warning at the first open), so that it cannot widen what is opened;
   * a value changed while the program runs makes every open fail.
   *
   * An output may be a new file or an existing regular file (a link to one is
   * written through). FFmpeg writes it in a private folder beside the file,
   * under the file's own name (the container follows its extension), reached
   * through the folder's descriptor (vexa::FileReplacement): no other user
   * can put a link or a FIFO where FFmpeg writes, and the old file stays
   * whole until the finished movie replaces it in one step.
   *
   * Thread-safe. A failure is a reason that follows the file's name in a
   * sentence ("does not exist", "is not a regular file (a FIFO)", "is not a
   * video container ...", "is not opened: /proc is missing here ..."), which
   * the caller logs; the replaced environment value is the one thing logged
   * here.
   */
  class LINDVANE_EXPORT VideoFileAccess
  {
  public:
    /** Opens the file into the capture; false with the reason when it is refused or cannot be read. */
    static bool OpenInput(cv::VideoCapture &capture, const std::string &path, std::string *reason);

    /**
     * Opens the writer on the file; false with the reason when it is refused
     * or cannot be written. `file` then holds what the writer writes: its
     * Commit(), after the writer is released, moves the movie into place;
     * dropped without it, nothing of the movie is left.
     */
    static bool OpenOutput(cv::VideoWriter &writer,
                           std::unique_ptr<FileReplacement> &file,
                           const std::string &path,
                           int fourcc,
                           double framesPerSecond,
                           cv::Size frameSize,
                           bool color,
                           std::string *reason);

    /** The FFmpeg options every capture is opened with (OpenCV's "key;value|key;value"). */
    static const char *CaptureOptions();
  };
}

#endif
