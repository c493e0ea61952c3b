#include "vexaIOUtil.h"

#include "vexaException.h"
#include "vexaIOUtilNrrdCheck.h"
#include "vexaImageReadAccessor.h"
#include "vexaImageWriteAccessor.h"
#include "vexaSafeFileReplace.h"

#include <vexaLog.h>

#include <itkNrrdImageIO.h>
#include <vnl/vnl_det.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexa
{
  namespace
  {
    namespace fs = std::filesystem;

    std::string LowerExtension(const std::string &path)
    {
      std::string ext = fs::path(path).extension().string();
      std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
      return ext;
    }

    bool IsNrrdExtension(const std::string &ext) { return ext == ".nrrd" || ext == ".nhdr"; }

    /** The index-to-world matrix and origin that the file's header describes, checked. */
    void GeometryOf(const itk::ImageIOBase &io, const std::string &path, AffineMatrix3D &matrix, Point3D &origin)
    {
      const unsigned int n = std::min(io.GetNumberOfDimensions(), 3u);
      Vector3D spacing(1.0);
      AffineMatrix3D direction;
      direction.SetIdentity();
      origin.Fill(0.0);
      for (unsigned int i = 0; i < n; ++i)
      {
        // a negative spacing is an axis that runs the other way: its direction turns round
        const double s = io.GetSpacing(i);
        const double sign = s < 0.0 ? -1.0 : 1.0;
        if (std::isfinite(s) && s != 0.0)
          spacing[i] = std::abs(s);
        else
          VEXA_WARN << "\"" << path << "\": spacing " << s << " of axis " << i << " is not usable; using 1.0.";
        const double o = io.GetOrigin(i);
        if (std::isfinite(o))
          origin[i] = o;
        else
          VEXA_WARN << "\"" << path << "\": origin " << o << " of axis " << i << " is not usable; using 0.";
        const std::vector<double> column = io.GetDirection(i);
        for (unsigned int j = 0; j < n && j < column.size(); ++j)
          direction[j][i] = sign * column[j];
      }
      bool usable = true;
      for (unsigned int r = 0; r < 3; ++r)
        for (unsigned int c = 0; c < 3; ++c)
          usable = usable && std::isfinite(direction[r][c]);
      if (!usable || std::abs(vnl_det(direction.GetVnlMatrix())) < eps)
      {
        VEXA_WARN << "\"" << path << "\": the space directions are not usable; using the identity.";
        direction.SetIdentity();
      }
      for (unsigned int r = 0; r < 3; ++r)
        for (unsigned int c = 0; c < 3; ++c)
          matrix[r][c] = direction[r][c] * spacing[c];
    }

    /**
     * The name under which ITK, which opens files by name only, reaches the
     * open file `fd`: /proc/self/fd/N stands for that file whatever its own
     * name stands for by now. Without /proc that name is another path or
     * none, so it must show the same file; otherwise the file is refused.
     */
    std::string NameOfOpened(int fd, const std::string &path)
    {
      std::string name = NameOfOpenFile(fd);
      if (name.empty())
        vexaThrow() << "Cannot load \"" << path
                    << "\": it is not opened: /proc is missing here, and without it ITK could only open the file "
                       "by its name again, which another file may have taken by then.";
      return name;
    }

    /**
     * An anonymous file holding `bytes`, reached by no name in any folder and
     * sealed once written: no one, this process included, can change it.
     */
    FileDescriptor AnonymousFile(const std::string &bytes, const std::string &path)
    {
      FileDescriptor file(::memfd_create("nrrd-header", MFD_CLOEXEC | MFD_ALLOW_SEALING));
      if (file.Get() < 0)
      {
        const int error = errno;
        vexaThrow() << "Cannot load \"" << path << "\": its header cannot be handed to the reader ("
                    << std::strerror(error) << ").";
      }
      std::size_t done = 0;
      while (done < bytes.size())
      {
        const ssize_t n = ::write(file.Get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
          continue;
        if (n <= 0)
        {
          const int error = n < 0 ? errno : EIO; // a write of nothing sets no errno
          vexaThrow() << "Cannot load \"" << path << "\": its header cannot be handed to the reader ("
                      << std::strerror(error) << ").";
        }
        done += static_cast<std::size_t>(n);
      }
      if (::fcntl(file.Get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
      {
        const int error = errno;
        vexaThrow() << "Cannot load \"" << path << "\": its header cannot be handed to the reader ("
                    << std::strerror(error) << ").";
      }
      return file;
    }

    Image::Pointer ReadNrrd(const std::string &path)
    {
      const CheckedNrrdReader opened(path);
      itk::NrrdImageIO *const io = opened.GetImageIO();

      const unsigned int dimension = io->GetNumberOfDimensions();
      if (dimension < 1 || dimension > Image::MaxDimension)
        vexaThrow() << "Cannot load \"" << path << "\": images of " << dimension << " dimensions are not supported.";
      unsigned int dims[Image::MaxDimension] = {1, 1, 1, 1};
      for (unsigned int i = 0; i < dimension; ++i)
      {
        const auto size = io->GetDimensions(i);
        if (size < 1 || size > std::numeric_limits<unsigned int>::max())
          vexaThrow() << "Cannot load \"" << path << "\": axis " << i << " has size " << size << ".";
        dims[i] = static_cast<unsigned int>(size);
      }

      Image::Pointer image = Image::New();
      image->Initialize(PixelTypeOfImageFile(*io, path), dimension, dims, 1);
      if (static_cast<std::size_t>(io->GetImageSizeInBytes()) != image->GetChannelSizeInBytes())
        vexaThrow() << "Cannot load \"" << path << "\": the header describes " << io->GetImageSizeInBytes()
                    << " bytes of pixels, the image would hold " << image->GetChannelSizeInBytes() << ".";

      AffineMatrix3D matrix;
      Point3D origin;
      GeometryOf(*io, path, matrix, origin);
      BaseGeometry::TransformType::Pointer transform = BaseGeometry::TransformType::New();
      transform->SetMatrix(matrix);
      for (unsigned int t = 0; t < image->GetTimeSteps(); ++t)
      {
        BaseGeometry *geometry = image->GetGeometry(t);
        geometry->SetIndexToWorldTransform(transform);
        geometry->SetOrigin(origin);
      }

      itk::ImageIORegion region(dimension);
      for (unsigned int i = 0; i < dimension; ++i)
      {
        region.SetIndex(i, 0);
        region.SetSize(i, dims[i]);
      }
      io->SetIORegion(region);
      ImageWriteAccessor access(image);
      io->Read(access.GetData());
      return image;
    }

    /**
     * Reads back what ITK's writer wrote at `written` (the temporary name of
     * `path`): its NRRD writer reports success when a write of the header or
     * of raw pixels failed (a full disk), and a cut-short file must not
     * replace the user's file. A detached header must refer to its data file
     * by a bare name: the pair is moved into place from a temporary folder,
     * and a header that named the data file by a path would go on naming the
     * temporary one.
     */
    void CheckWritten(const std::string &path, const std::string &written)
    {
      std::ifstream in(written, std::ios::binary);
      std::string line;
      while (std::getline(in, line) && !line.empty())
      {
        static const std::string field = "data file: ";
        if (line.compare(0, field.size(), field) != 0)
          continue;
        const std::string name = line.substr(field.size());
        if (name.empty() || name.find_first_of("/ ") != std::string::npos)
          vexaThrow() << "Cannot save \"" << path << "\": the header refers to its data file as \"" << name
                      << "\", not by a name beside it.";
        if (in.eof())
          vexaThrow() << "Cannot save \"" << path << "\": the header was cut short while it was written.";
      }
      try
      {
        IOUtil::CheckNrrdFile(written);
      }
      catch (const vexa::Exception &e)
      {
        // the reason without the temporary name, which is gone once this fails
        std::string reason = e.GetDescription();
        const std::string prefix = "Cannot load \"" + written + "\": ";
        if (reason.compare(0, prefix.size(), prefix) == 0)
          reason.erase(0, prefix.size());
        vexaThrow() << "Cannot save \"" << path << "\": the write failed, the file read back is incomplete: " << reason;
      }
    }

    /** Writes the pixels at `written`, the temporary name of `path`, and reads the file back. */
    void Write(itk::NrrdImageIO &io,
               const ImageReadAccessor &access,
               const std::string &path,
               const std::string &written)
    {
      io.SetFileName(written);
      try
      {
        io.Write(access.GetData());
      }
      catch (const vexa::Exception &)
      {
        throw;
      }
      catch (const itk::ExceptionObject &e)
      {
        vexaThrow() << "Cannot save \"" << path << "\": the write failed: " << e.GetDescription();
      }
      CheckWritten(path, written);
    }

    void WriteNrrd(const Image &image, const std::string &path, const std::string &ext)
    {
      ImageReadAccessor access(&image);
      if (!access.GetData())
        vexaThrow() << "Cannot save \"" << path << "\": the image holds no pixel data.";
      if (image.GetNumberOfChannels() > 1)
        VEXA_WARN << "Saving \"" << path << "\": only channel 0 of " << image.GetNumberOfChannels()
                  << " channels is written.";

      const PixelType type = image.GetPixelType(0);
      const unsigned int dimension = image.GetDimension();
      const BaseGeometry *geometry = image.GetGeometry(0);
      const Vector3D spacing = geometry->GetSpacing();
      const Point3D origin = geometry->GetOrigin();
      const auto &matrix = geometry->GetIndexToWorldTransform()->GetMatrix();

      itk::NrrdImageIO::Pointer io = itk::NrrdImageIO::New();
      io->SetNumberOfDimensions(dimension);
      itk::ImageIORegion region(dimension);
      for (unsigned int i = 0; i < dimension; ++i)
      {
        io->SetDimensions(i, image.GetDimension(i));
        region.SetIndex(i, 0);
        region.SetSize(i, image.GetDimension(i));
        const bool spatial = i < 3;
        io->SetSpacing(i, spatial ? spacing[i] : 1.0);
        io->SetOrigin(i, spatial ? origin[i] : 0.0);
        std::vector<double> column(dimension, 0.0);
        for (unsigned int j = 0; j < dimension; ++j)
        {
          if (spatial && j < 3)
            column[j] = spacing[i] > 0.0 ? matrix[j][i] / spacing[i] : (i == j ? 1.0 : 0.0);
          else
            column[j] = (i == j) ? 1.0 : 0.0;
        }
        io->SetDirection(i, column);
      }
      io->SetComponentType(static_cast<itk::ImageIOBase::IOComponentType>(type.GetComponentType()));
      io->SetPixelType(type.GetPixelType());
      io->SetNumberOfComponents(static_cast<unsigned int>(type.GetNumberOfComponents()));
      io->SetIORegion(region);
      io->SetUseCompression(false);

      if (ext == ".nhdr")
      {
        // ITK names the data file after the header and the header refers to it
        // by that name alone: written in the group's temporary folder under the
        // header's own name, the pair already refers to the final data file
        ReplaceFileGroupSafely(path, [&](const std::string &writePath) { Write(*io, access, path, writePath); });
        return;
      }
      ReplaceFileSafely(path, [&](const std::string &writePath) { Write(*io, access, path, writePath); });
    }
  }

  struct CheckedNrrdReader::Opened
  {
    CheckedNrrdFile checked;
    FileDescriptor header;
    itk::NrrdImageIO::Pointer io;
  };

  CheckedNrrdReader::CheckedNrrdReader(const std::string &path) : m_Opened(new Opened)
  {
    // ITK reads what was checked, never a name again: an anonymous copy of
    // the checked header, which names the checked pixel data by its
    // descriptor. ITK reads the header twice, and a header rewritten
    // between the two reads would have its NRRD library free the pixel
    // buffer it is given; a sealed copy is not rewritten.
    Opened &o = *m_Opened;
    o.checked = OpenCheckedNrrdFile(path);
    o.header = AnonymousFile(o.checked.header, path);
    // created directly: ITK's choice of a reader goes by the extension, which /proc/self/fd/N has none of
    o.io = itk::NrrdImageIO::New();
    o.io->SetFileName(NameOfOpened(o.header.Get(), path));
    o.io->ReadImageInformation();
    // what ITK makes of the header must be what the check made of it
    if (static_cast<unsigned long long>(o.io->GetImageSizeInBytes()) != o.checked.pixelBytes)
      vexaThrow() << "Cannot load \"" << path << "\": its header describes " << o.io->GetImageSizeInBytes()
                  << " bytes of pixel data to the image reader, " << o.checked.pixelBytes << " to its check.";
  }

  CheckedNrrdReader::~CheckedNrrdReader() = default;

  itk::NrrdImageIO *CheckedNrrdReader::GetImageIO() const { return m_Opened->io.GetPointer(); }

  std::vector<BaseData::Pointer> IOUtil::Load(const std::string &path)
  {
    if (path.empty())
      vexaThrow() << "Cannot load a file: no file name given.";
    std::error_code ec;
    if (!fs::exists(path, ec))
      vexaThrow() << "Cannot load \"" << path << "\": the file does not exist.";
    if (fs::is_directory(path, ec))
      vexaThrow() << "Cannot load \"" << path << "\": it is a folder, not a file.";
    const std::string ext = LowerExtension(path);
    if (!IsNrrdExtension(ext))
      vexaThrow() << "Cannot load \"" << path << "\": there is no reader for files of type \"" << ext << "\".";
    try
    {
      return {ReadNrrd(path).GetPointer()};
    }
    catch (const itk::ExceptionObject &e)
    {
      // vexa::Exception is one too: name the file in every failure, once
      if (dynamic_cast<const vexa::Exception *>(&e) && std::string(e.GetDescription()).find(path) != std::string::npos)
        throw;
      vexaThrow() << "Cannot load \"" << path << "\": " << e.GetDescription();
    }
    catch (const std::bad_alloc &)
    {
      vexaThrow() << "Cannot load \"" << path << "\": not enough memory for its pixels.";
    }
  }

  Image::Pointer IOUtil::LoadImage(const std::string &path)
  {
    Image::Pointer image = LoadFirstAs<Image>(path);
    if (!image)
      vexaThrow() << "\"" << path << "\" does not hold an image.";
    return image;
  }

  void IOUtil::Save(const BaseData *data, const std::string &path)
  {
    if (!data)
      vexaThrow() << "Cannot save \"" << path << "\": no data given.";
    if (path.empty())
      vexaThrow() << "Cannot save: no file name given.";
    const auto *image = dynamic_cast<const Image *>(data);
    if (!image)
      vexaThrow() << "Cannot save \"" << path << "\": only images can be saved, not a " << data->GetNameOfClass()
                  << ".";
    if (!image->IsInitialized())
      vexaThrow() << "Cannot save \"" << path << "\": the image is not initialised.";
    // a folder named as the output is told as such, not as a file type without a writer
    std::error_code ec;
    if (fs::is_directory(path, ec))
      vexaThrow() << "Cannot save \"" << path << "\": a folder of that name exists.";
    if (path.back() == '/')
      vexaThrow() << "Cannot save \"" << path << "\": it names a folder, not a file.";
    const std::string ext = LowerExtension(path);
    if (!IsNrrdExtension(ext))
      vexaThrow() << "Cannot save \"" << path << "\": there is no writer for files of type \"" << ext << "\".";
    const fs::path folder = fs::absolute(fs::path(path)).parent_path();
    if (!fs::is_directory(folder, ec))
      vexaThrow() << "Cannot save \"" << path << "\": the folder " << folder << " does not exist.";
    try
    {
      WriteNrrd(*image, path, ext);
    }
    catch (const itk::ExceptionObject &e)
    {
      if (dynamic_cast<const vexa::Exception *>(&e) && std::string(e.GetDescription()).find(path) != std::string::npos)
        throw;
      vexaThrow() << "Cannot save \"" << path << "\": " << e.GetDescription();
    }
  }
}
