/*
 * Builds FileIdentity values from stat results: the file a path leads to as a device and inode,
 * and the place a write would land as the folder's device and inode plus the final name, after
 * following symbolic links. FileIdentitySet keeps both kinds in two maps under the caller's name,
 * and Find tries the file first, then the place. CheckOutputIsNoInput uses a set of inputs and
 * their NRRD data files to refuse an output that already exists and matches one of them.
 */
#include "vexaFileIdentity.h"

#include "vexaException.h"
#include "vexaIOUtil.h"

#include <sys/stat.h>
#include <unistd.h>

namespace vexa
{
  namespace
  {
    std::optional<FileIdentity::File> FileAt(const std::string &path)
    {
      struct stat st;
      // stat follows links, so a link and its target give the same tuple, and a failed stat yields
      // no file.
      if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
      return std::make_tuple(st.st_dev, st.st_ino);
    }

    /**
     * The path a write to `path` ends at: links followed one by one, so that a
     * link to nothing gives the name it would create. Empty for a loop or a
     * link that cannot be read.
     */
    std::string FinalPath(std::string path)
    {
      // After 40 links in a row, the path is treated as a loop and the result is empty.
      for (int hops = 0; hops < 40; ++hops)
      {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
          return path;
        // Buffer size rule: lstat's size of a link is the length of its target, and a size of 0
        // falls back to 4095. The extra byte lets a target that fills the buffer be told apart,
        // since readlink cuts it off silently.
        std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4095) + 1);
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        // A length equal to the buffer size means the target may have been cut off, for example if
        // the link changed after lstat.
        if (length < 0 || static_cast<std::size_t>(length) >= target.size())
          return {};
        const std::string next(target.data(), static_cast<std::size_t>(length));
        if (!next.empty() && next.front() == '/')
          path = next;
        else
        {
          const std::size_t slash = path.rfind('/');
          // A relative target is taken from the link's folder, so "d/l" pointing to "x" gives
          // "d/x". A path without a slash just becomes the target.
          path = slash == std::string::npos ? next : path.substr(0, slash + 1) + next;
        }
      }
      return {};
    }

    std::optional<FileIdentity::Place> PlaceOf(const std::string &path)
    {
      const std::string final = FinalPath(path);
      if (final.empty())
        return std::nullopt;
      const std::size_t slash = final.rfind('/');
      // Folder examples: "a" gives ".", "/a" gives "/", and "d/a" gives "d".
      const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : final.substr(0, slash));
      const std::string name = slash == std::string::npos ? final : final.substr(slash + 1);
      const auto folderFile = FileAt(folder);
      // A path ending in '/' leaves an empty name, and such a path has no place.
      if (!folderFile || name.empty())
        return std::nullopt;
      return std::make_tuple(std::get<0>(*folderFile), std::get<1>(*folderFile), name);
    }
  }

  FileIdentity FileIdentity::Of(const std::string &path)
  {
    FileIdentity identity;
    if (path.empty())
      return identity;
    identity.file = FileAt(path);
    identity.place = PlaceOf(path);
    return identity;
  }

  bool FileIdentitySet::Add(const std::string &path, const std::string &name)
  {
    const FileIdentity identity = FileIdentity::Of(path);
    // emplace keeps the first name when an identity is added twice.
    if (identity.file)
      m_Files.emplace(*identity.file, name);
    if (identity.place)
      m_Places.emplace(*identity.place, name);
    return identity.file.has_value();
  }

  const std::string *FileIdentitySet::Find(const std::string &path) const { return Find(FileIdentity::Of(path)); }

  const std::string *FileIdentitySet::Find(const FileIdentity &identity) const
  {
    // an existing file is what it is, under any name; a name stands for what was added under it
    if (identity.file)
    {
      const auto file = m_Files.find(*identity.file);
      if (file != m_Files.end())
        return &file->second;
    }
    if (identity.place)
    {
      const auto place = m_Places.find(*identity.place);
      if (place != m_Places.end())
        return &place->second;
    }
    return nullptr;
  }

  void CheckOutputIsNoInput(const std::string &output, const std::vector<std::string> &inputs)
  {
    const FileIdentity written = FileIdentity::Of(output);
    // When the output file does not exist, nothing is checked, so inputs are never examined.
    if (!written.file)
      return; // a file that is not there yet holds no input
    FileIdentitySet read;
    for (const std::string &input : inputs)
    {
      if (input.empty())
        continue;
      read.Add(input, "the input \"" + input + "\"");
      const std::string data = IOUtil::NrrdDataFile(input);
      // An input's detached data file is added too, so writing over the pixels that a header names
      // is refused as well.
      if (!data.empty())
        read.Add(data, "\"" + data + "\", the data file of the input \"" + input + "\"");
    }
    if (const std::string *input = read.Find(written))
      vexaThrow() << "Cannot write \"" << output << "\": it is the same file as " << *input
                  << "; writing it would destroy the input, so nothing is computed.";
  }
}
