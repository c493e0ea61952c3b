/*
 * Films a renderer's window into a video file through OpenCV. InitGenerator sizes the frames from
 * the window, picks a codec and opens the writer on a replacement file. AddFrame turns each
 * bottom-up frame into m_currentFrame and writes it. CloseWriter then either commits the
 * replacement over the named file or drops it. AddFrame returns false until InitGenerator has
 * succeeded, and InitGenerator first closes and commits any writer still open.
 */
#include "vexaMovieGeneratorOpenCV.h"
#include "vexaVideoFileAccess.h"

#include <vexaException.h>
#include <vexaLog.h>
#include <vexaSafeFileReplace.h>

#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iostream>

vexa::MovieGeneratorOpenCV::MovieGeneratorOpenCV() = default;

vexa::MovieGeneratorOpenCV::~MovieGeneratorOpenCV() { this->TerminateGenerator(); }

void vexa::MovieGeneratorOpenCV::SetFileName(const char *fileName) { m_sFile = fileName != nullptr ? fileName : ""; }

void vexa::MovieGeneratorOpenCV::SetFrameRate(unsigned int rate) { m_dwRate = rate; }

void vexa::MovieGeneratorOpenCV::SetFourCCCodec(const char *codec)
{
  // A non-null codec must hold at least four characters, of which exactly four are copied; null
  // clears the choice, so FourCCCode falls back to the extension.
  m_HasFourCCCodec = codec != nullptr;
  if (codec != nullptr)
    std::copy(codec, codec + 4, m_FourCCCodec.begin());
}

int vexa::MovieGeneratorOpenCV::FourCCCode() const
{
  if (m_HasFourCCCodec)
    return cv::VideoWriter::fourcc(m_FourCCCodec[0], m_FourCCCodec[1], m_FourCCCodec[2], m_FourCCCodec[3]);

  // OpenCV's "let the library choose" (-1) fails on this platform; pick a
  // codec that the file's container takes.
  std::string extension;
  const std::string::size_type dot = m_sFile.find_last_of('.');
  const std::string::size_type slash = m_sFile.find_last_of("/\\");
  // A dot counts only after the last separator: "dir.v/clip" has no extension and gets MJPG, while
  // "a/Clip.MKV" is lowered to "mkv" and gets FFV1.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
    extension = m_sFile.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == "mkv")
    return cv::VideoWriter::fourcc('F', 'F', 'V', '1');
  if (extension == "mp4" || extension == "m4v" || extension == "mov")
    return cv::VideoWriter::fourcc('m', 'p', '4', 'v');
  if (extension == "wmv")
    return cv::VideoWriter::fourcc('W', 'M', 'V', '2');
  return cv::VideoWriter::fourcc('M', 'J', 'P', 'G');
}

bool vexa::MovieGeneratorOpenCV::InitGenerator()
{
  this->TerminateGenerator();
  if (m_Renderer == nullptr)
  {
    VEXA_ERROR << "Cannot open a movie without a renderer to film.";
    return false;
  }
  int size[2] = {0, 0};
  m_Renderer->GetRenderWindowSize(size);
  m_width = size[0];
  m_height = size[1];
  // For example, a window of 807 x 605 loses the border to 797 x 595, and rounding down then gives
  // 796 x 592.
  if (m_RemoveColouredFrame)
  {
    m_width -= 10;
    m_height -= 10;
  }
  // Whole groups of 4 pixels: a row is then 3 x width bytes without padding
  // in every image layout.
  m_width -= m_width % 4;
  m_height -= m_height % 4;
  if (m_width < 4 || m_height < 4)
  {
    VEXA_ERROR << "Movie frames of " << m_width << " x " << m_height
               << " pixels are too small: at least 4 x 4 pixels are needed.";
    return false;
  }

  auto writer = std::make_unique<cv::VideoWriter>();
  std::unique_ptr<FileReplacement> file;
  std::string reason;
  // The writer and file stay local until the open succeeds, so a failed open leaves the members
  // empty, as TerminateGenerator left them.
  if (!VideoFileAccess::OpenOutput(*writer, file, m_sFile, this->FourCCCode(), static_cast<double>(m_dwRate),
                                   cv::Size(m_width, m_height), true, &reason))
  {
    VEXA_ERROR << "The movie file \"" << m_sFile << "\" " << reason << ".";
    std::cout << "errors initializing video writer...correct video file path? on linux: ffmpeg must be included in "
                 "OpenCV.";
    return false;
  }
  m_aviWriter = std::move(writer);
  m_File = std::move(file);
  // Allocated once per movie; each AddFrame overwrites every row.
  m_currentFrame.create(m_height, m_width, CV_8UC3);
  this->SetFrameSize(m_width, m_height);
  return true;
}

bool vexa::MovieGeneratorOpenCV::AddFrame(unsigned char *data)
{
  if (!m_aviWriter || data == nullptr)
    return false;
  // The frame arrives bottom row first; OpenCV writes the top row first.
  const size_t rowBytes = static_cast<size_t>(m_width) * 3;
  for (int row = 0; row < m_height; ++row)
    std::memcpy(m_currentFrame.ptr(m_height - 1 - row), data + row * rowBytes, rowBytes);
  m_aviWriter->write(m_currentFrame);
  return true;
}

void vexa::MovieGeneratorOpenCV::AbandonGenerator() { this->CloseWriter(false); }

bool vexa::MovieGeneratorOpenCV::TerminateGenerator() { return this->CloseWriter(true); }

bool vexa::MovieGeneratorOpenCV::CloseWriter(bool keep)
{
  // Stays true when nothing was open, so a second close also succeeds.
  bool moved = true;
  try
  {
    if (m_aviWriter)
    {
      // The writer is released before Commit, so the file is finished when it is moved into place.
      m_aviWriter->release();
      m_aviWriter.reset();
    }
    if (keep && m_File)
      m_File->Commit();
  }
  catch (const vexa::Exception &e) // called from the destructor too: nothing may leave
  {
    VEXA_ERROR << e.GetDescription();
    moved = false;
  }
  catch (const std::exception &e)
  {
    VEXA_ERROR << "The movie file \"" << m_sFile << "\" cannot be finished: " << e.what();
    moved = false;
  }
  m_File.reset(); // what was not moved into place goes, with its private folder
  m_currentFrame.release();
  return moved;
}
