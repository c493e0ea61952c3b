#ifndef vexaFileDescriptor_h
#define vexaFileDescriptor_h

#include "VexaCoreExports.h"

#include <string>

namespace vexa
{
  /**
   * A file descriptor with one owner, closed when it goes. Not thread-safe:
   * one owner at a time (it moves, it does not copy).
   */
  class VEXACORE_EXPORT FileDescriptor
  {
  public:
    explicit FileDescriptor(int fd = -1) noexcept : m_Fd(fd) {}
    FileDescriptor(FileDescriptor &&other) noexcept : m_Fd(other.m_Fd) { other.m_Fd = -1; }
    FileDescriptor &operator=(FileDescriptor &&other) noexcept;
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    ~FileDescriptor() { Close(); }

    int Get() const { return m_Fd; }
    bool IsOpen() const { return m_Fd >= 0; }
    /** Closes it; 0, or the errno of a failed close (a write that failed late). */
    int Close() noexcept;

  private:
    int m_Fd;
  };

  /**
   * "/proc/self/fd/N": the name by which a library that opens files by name
   * only opens the very file the descriptor `fd` holds, whatever its own
   * name stands for by now. Empty when /proc does not show that file there
   * (no /proc mounted, or another thing mounted in its place): the caller
   * then refuses, since opening the file's own name again could open
   * another file. Thread-safe; throws nothing but std::bad_alloc.
   */
  VEXACORE_EXPORT std::string NameOfOpenFile(int fd);
}

#endif
