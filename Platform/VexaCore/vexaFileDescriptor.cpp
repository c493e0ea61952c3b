/*
 * Closes an owned descriptor and moves one between owners. Also gives the /proc/self/fd name of an
 * open descriptor, but only when stat through that name reaches the same device and inode as fstat
 * does.
 */
#include "vexaFileDescriptor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vexa
{
  FileDescriptor &FileDescriptor::operator=(FileDescriptor &&other) noexcept
  {
    // Without this check, a self-move would close the descriptor it then keeps.
    if (this != &other)
    {
      Close();
      m_Fd = other.m_Fd;
      other.m_Fd = -1;
    }
    return *this;
  }

  int FileDescriptor::Close() noexcept
  {
    int error = 0;
    if (m_Fd >= 0 && ::close(m_Fd) != 0)
      error = errno;
    // The descriptor is marked closed even when close fails, so it is never closed twice.
    m_Fd = -1;
    return error;
  }

  std::string NameOfOpenFile(int fd)
  {
    std::string name = "/proc/self/fd/" + std::to_string(fd);
    struct stat opened, viaProc;
    if (fd < 0 || ::fstat(fd, &opened) != 0 || ::stat(name.c_str(), &viaProc) != 0 || viaProc.st_dev != opened.st_dev ||
        viaProc.st_ino != opened.st_ino)
      return std::string();
    return name;
  }
}
