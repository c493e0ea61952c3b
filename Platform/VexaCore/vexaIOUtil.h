#ifndef vexaIOUtil_h
#define vexaIOUtil_h

#include "VexaCoreExports.h"
#include "vexaBaseData.h"
#include "vexaImage.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace itk
{
  class NrrdImageIO;
}

namespace vexa
{
  /**
   * Loading and saving data by file extension. Images are read and written as
   * NRRD (".nrrd" with the pixels attached, ".nhdr" with a detached ".raw"
   * file) with their pixel type, sizes, spacing, origin and direction.
   * Every failure is a vexa::Exception whose text names the file.
   *
   * A file is hostile until checked: before any pixel memory is allocated,
   * CheckNrrdFile reads the header and makes sure the data it claims is
   * really there (and within GetMaximumDataSize()).
   *
   * A name is opened once, and what was opened is what is checked and read:
   * the file (and the data file that a detached header names, found in the
   * folder the header was opened in) is opened without blocking and checked
   * by its descriptor, so a FIFO or device put at a name is refused at once
   * rather than waited on. ITK, which opens files by name only, is handed
   * /proc/self/fd/N of an anonymous copy of the checked header, which names
   * the checked pixel data (the data file, or the file itself when the
   * pixels are attached) as /proc/self/fd/M; where /proc is missing a load
   * is refused with that reason. No name is opened again between the check
   * and the read, so a file swapped at a name meanwhile is not read, no load
   * can block on a FIFO, and a header rewritten meanwhile is not read either
   * (ITK reads a header twice and must find the same claim both times). What
   * can still change is the pixel data of a checked file, by whoever may
   * write that very file: other pixels are read, and data cut short after the
   * check makes ITK's read fail with an error.
   */
  class VEXACORE_EXPORT IOUtil
  {
  public:
    /** The largest pixel data of one file that Load accepts unless set otherwise: 4 GiB. */
    static constexpr std::uint64_t DefaultMaximumDataSize = std::uint64_t(4) << 30;

    /**
     * Sets the largest pixel data, in bytes, that Load accepts from one file
     * (whatever the file really holds, a claim beyond it is refused; the
     * warning record of the refusal names this function, the error's text
     * does not). Thread-safe; affects later loads.
     */
    static void SetMaximumDataSize(std::uint64_t bytes);
    static std::uint64_t GetMaximumDataSize();

    /**
     * Checks an NRRD file (".nrrd", or a ".nhdr" header and its data file)
     * without allocating for its pixels: the header must be readable, name a
     * supported type and encoding, and claim no more than
     * GetMaximumDataSize(); the spacing of every place axis (not of an axis of
     * pixel components) must be finite, not zero and not subnormal, in
     * "spacings" and in "space directions" alike, and its extent (spacing
     * times size) and its ratio to any other place axis's spacing must be
     * finite (however small or large, a spacing passes otherwise); a raw data part must be at least as long as
     * the claim; a gzip part must inflate, checksum and length included, to
     * exactly the claim (decoded through one buffer, never kept). Load runs
     * this first; readers of NRRD files of their own run it too (they then
     * open the name again, which Load does not). A FIFO, device or folder at
     * the name or at the data file's is refused as "not a regular file"
     * without being read or waited on. Thread-safe. Throws vexa::Exception
     * naming the file and the reason.
     */
    static void CheckNrrdFile(const std::string &path);

    /**
     * The data file that the NRRD header at `path` names (a ".nhdr" with its
     * pixels in another file), as CheckNrrdFile and Load find it: relative to
     * the header's folder. Empty when the header names none (the pixels are
     * attached) and when `path` is no NRRD header this reading accepts (not
     * there, not a regular file, no header, more than one data file): Load
     * refuses such a file before it reads any pixels.
     */
    static std::string NrrdDataFile(const std::string &path);

    /**
     * The data in the file (one image for an NRRD file), read from what
     * CheckNrrdFile opened and accepted (see above). Any thread.
     */
    static std::vector<BaseData::Pointer> Load(const std::string &path);

    /** The first datum of the file as T, or null when it is not a T. */
    template <class T>
    static typename T::Pointer LoadFirstAs(const std::string &path)
    {
      const std::vector<BaseData::Pointer> data = Load(path);
      if (data.empty())
        throw std::out_of_range("invalid vector<T> subscript");
      return dynamic_cast<T *>(data.front().GetPointer());
    }

    /** The image in the file; a file whose first datum is not an image is an error. */
    static Image::Pointer LoadImage(const std::string &path);

    /**
     * Writes the datum; the format follows the extension. A ".nrrd" file goes
     * through ReplaceFileSafely, a ".nhdr" header and its ".raw" data file
     * through ReplaceFileGroupSafely (vexaSafeFileReplace.h): the files are
     * written in a private folder beside their final ones, read back (the
     * NRRD writer does not notice every failed write), and moved into place
     * only when whole, the data file before its header; so a failed save
     * never destroys an existing file or pair. A link is written through to
     * its target, a device or FIFO written to, never replaced (a FIFO that
     * no reader has open is refused).
     */
    static void Save(const BaseData *data, const std::string &path);
  };

  /**
   * An NRRD file opened once and checked as IOUtil::CheckNrrdFile checks it,
   * for a reader of NRRD files of its own (Load uses it too): GetImageIO() is
   * an ITK NRRD reader whose image information is read and agrees with the
   * check, and which reads what was checked, never the name again (see
   * IOUtil). Keep this object until the reader has read the pixels: it holds
   * the descriptors that the reader's file names lead to. Throws
   * vexa::Exception naming the file and the reason; any thread, one thread
   * per object.
   */
  class VEXACORE_EXPORT CheckedNrrdReader
  {
  public:
    explicit CheckedNrrdReader(const std::string &path);
    ~CheckedNrrdReader();
    CheckedNrrdReader(const CheckedNrrdReader &) = delete;
    CheckedNrrdReader &operator=(const CheckedNrrdReader &) = delete;

    itk::NrrdImageIO *GetImageIO() const;

  private:
    struct Opened;
    std::unique_ptr<Opened> m_Opened;
  };
}

#endif
