/*
 * Reads a regular file's bytes under a size bound: the name is opened once without blocking, the
 * descriptor's type is checked, then bytes are read into a buffer sized from the claimed size plus
 * one and doubled while the file keeps filling it, never past maximum + 1.
 */
#include "vexaRegularFile.h"

#include "vexaFileDescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vexa
{
  RegularFileRead ReadRegularFile(const std::string &path, std::size_t maximum, std::string &bytes, int *error)
  {
    bytes.clear();
    if (error)
      *error = 0;
    const auto fail = [error](RegularFileRead outcome, int number) {
      if (error)
        *error = number;
      return outcome;
    };
    if (path.empty())
      return fail(RegularFileRead::Missing, ENOENT);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
    {
      const int number = errno;
      return fail(number == ENOENT || number == ENOTDIR ? RegularFileRead::Missing : RegularFileRead::CannotBeRead,
                  number);
    }
    // Closes the descriptor on every return below.
    const FileDescriptor closer(fd);

    struct stat status;
    if (::fstat(fd, &status) != 0)
      return fail(RegularFileRead::CannotBeRead, errno);
    // No error number is set here: `error` stays 0.
    if (!S_ISREG(status.st_mode))
      return RegularFileRead::NotRegular;

    // sized by the claim, grown while the file does, never past the bound + 1
    bytes.resize(std::min<std::size_t>(std::size_t(std::max<off_t>(status.st_size, 0)), maximum) + 1);
    std::size_t filled = 0;
    // The extra byte past the claim shows growth: a file of exactly the claimed size leaves it
    // unfilled and the next read returns 0.
    while (filled < bytes.size())
    {
      const ssize_t n = ::read(fd, &bytes[filled], bytes.size() - filled);
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0)
      {
        const int number = errno;
        bytes.clear();
        return fail(RegularFileRead::CannotBeRead, number);
      }
      if (n == 0)
        break;
      filled += std::size_t(n);
      // Example: claim 10, maximum 100: sizes 11, 22, 44, 88, 101; filling the 101st byte ends the
      // loop, and 101 > 100 answers TooLarge.
      if (filled == bytes.size() && bytes.size() <= maximum)
        bytes.resize(std::min(maximum + 1, bytes.size() * 2));
    }
    // Trims the buffer to the bytes actually read.
    bytes.resize(filled);
    return filled > maximum ? RegularFileRead::TooLarge : RegularFileRead::Read;
  }
}
