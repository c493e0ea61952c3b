#ifndef vexaFileIdentity_h
#define vexaFileIdentity_h

#include "VexaCoreExports.h"

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace vexa
{
  /**
   * What a path is as a file, not how it is spelt, taken once (Of) and kept.
   *
   * A path that exists is the file it leads to: its device and inode, links
   * followed, so a link to a file, a hard link and any spelling ("./", "..")
   * are that file. Every path also has a place: the device and inode of the
   * folder a write to it lands in and the name it lands under there (a link
   * to nothing followed to the name it names), which is what a path that
   * does not exist yet is. A path that cannot be examined (a loop of links, a
   * folder that is not there) has neither. Nothing here throws.
   */
  struct VEXACORE_EXPORT FileIdentity
  {
    using File = std::tuple<dev_t, ino_t>;
    using Place = std::tuple<dev_t, ino_t, std::string>;

    /** The identity of `path` now (a relative path from the working folder). */
    static FileIdentity Of(const std::string &path);

    /** The file the path leads to; none when nothing is there. */
    std::optional<File> file;
    /** Where a write to the path lands; none when that cannot be told. */
    std::optional<Place> place;
  };

  /**
   * Files known by identity, each under a name of the caller's (what Find
   * answers): a path is in the set when the file it leads to now is a file
   * that was added, or when its place is the place of one that was added (so
   * a name not yet taken, or whose file was replaced since, still stands for
   * what was added under it). The identities are taken when a path is added.
   * Not thread-safe: one thread owns a set.
   */
  class VEXACORE_EXPORT FileIdentitySet
  {
  public:
    /** Adds the file at `path` as it is now under `name`; answers whether the path leads to a file. */
    bool Add(const std::string &path, const std::string &name);

    /** The name under which the file that `path` is was added; null when it is none of them. */
    const std::string *Find(const std::string &path) const;
    const std::string *Find(const FileIdentity &identity) const;

  private:
    std::map<FileIdentity::File, std::string> m_Files;
    std::map<FileIdentity::Place, std::string> m_Places;
  };

  /**
   * Refuses an output that is one of a program's inputs, for a program to
   * call before it computes anything: throws vexa::Exception naming the
   * output and the input when `output` leads to the same file as an input or
   * as the data file that an input's detached NRRD header names (read as
   * IOUtil reads it: IOUtil::NrrdDataFile). An output that does not exist yet
   * is no input; an empty input (an option left out) is skipped. Compared by
   * identity (FileIdentity), so a link, a hard link or another spelling of an
   * input is refused too. Reads no more of an input than its header.
   */
  VEXACORE_EXPORT void CheckOutputIsNoInput(const std::string &output, const std::vector<std::string> &inputs);
}

#endif
