#ifndef vexaRegularFile_h
#define vexaRegularFile_h

#include "VexaCoreExports.h"

#include <cstddef>
#include <string>

namespace vexa
{
  /** How ReadRegularFile went. */
  enum class RegularFileRead
  {
    Read,        ///< the bytes are all there
    Missing,     ///< nothing at the name (or a folder on the way is missing)
    NotRegular,  ///< a folder, FIFO, device or socket is at the name
    TooLarge,    ///< more than the bound: the bytes hold the first bound + 1
    CannotBeRead ///< the open or a read failed for another reason (the error number says which)
  };

  /**
   * The bytes of the regular file at `path`, for files a user was given
   * (configurations, probe files, settings): the name is opened once, without
   * blocking and without making a terminal the program's, and what was opened
   * is checked by its descriptor, so a FIFO or device put at the name is
   * refused at once rather than waited on, and nothing can swap the file
   * between the check and the read. At most `maximum` + 1 bytes are read,
   * whatever size the file claimed when opened (it may grow meanwhile).
   *
   * Thread-safe; throws nothing but std::bad_alloc. `error` (if given)
   * receives errno for CannotBeRead and Missing, 0 otherwise.
   */
  VEXACORE_EXPORT RegularFileRead ReadRegularFile(const std::string &path,
                                                  std::size_t maximum,
                                                  std::string &bytes,
                                                  int *error = nullptr);
}

#endif
