#ifndef vexaIOUtilNrrdCheck_h
#define vexaIOUtilNrrdCheck_h

// Internal to VexaCore: how IOUtil's loader gets the NRRD file its check
// accepted, so that ITK reads what was checked rather than what a name
// stands for by the time ITK opens it.

#include "vexaFileDescriptor.h"

#include <string>

namespace vexa
{
  /**
   * An NRRD file as IOUtil::CheckNrrdFile opened and accepted it: the file at
   * the path and, for a header that names one, its data file, each opened
   * once without blocking (a FIFO put at either name is refused, never waited
   * on) and checked through its descriptor alone.
   */
  struct CheckedNrrdFile
  {
    FileDescriptor file; ///< the file at the path: the header, and the pixels when they are attached
    FileDescriptor data; ///< the data file that the header names; not open when the pixels are attached
    /**
     * The checked header as a detached header that names the checked pixel
     * data (the data file, or the file itself when they are attached) as
     * `/proc/self/fd/<descriptor>`, with the line skip (past the file's own
     * header when attached) and byte skip that were checked: whatever
     * happens to the file's names or to its header after the check, a reader
     * of this copy reads the header that was checked and the data that was
     * opened.
     */
    std::string header;
    /** The bytes of pixel data that the checked header claims. */
    unsigned long long pixelBytes = 0;
  };

  /**
   * Opens the NRRD file at `path` once and checks it as CheckNrrdFile does
   * (which is this, with the descriptors closed at once). Throws
   * vexa::Exception naming the file and the reason; any thread.
   */
  CheckedNrrdFile OpenCheckedNrrdFile(const std::string &path);
}

#endif
