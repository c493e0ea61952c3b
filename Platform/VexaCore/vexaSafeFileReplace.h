#ifndef vexaSafeFileReplace_h
#define vexaSafeFileReplace_h

#include "VexaCoreExports.h"

#include <functional>
#include <memory>
#include <string>

namespace vexa
{
  /**
   * Writes a file at `path` so that a failed or interrupted write never leaves
   * a half-written file there and never destroys what was there before.
   *
   * `write` is called once with the name of a new regular file to write to;
   * it writes the whole file there (opening and closing it itself) and throws
   * on failure. A writer that may miss a failed write of its own can read the
   * file back before it returns. Where that file is depends on what `path` is:
   * - nothing, or a regular file: a new private folder (mode 0700) beside it,
   *   in the same folder, made for this write alone and reached through its
   *   descriptor ("/proc/self/fd/<folder>/<name of path>"): the name keeps the
   *   extension (writers that pick the format by it pick the same one), and
   *   no other user can put a link or a FIFO at it, nor swap the folder,
   *   whatever the folder of `path` lets others do. Once `write` returns, the
   *   file is flushed to the disk (fsync), takes the permissions, the owner
   *   where the process may set it, else the group where it may set that, of
   *   the file it replaces and is moved over `path` in one step (renameat
   *   between the folders' descriptors); readers see the old file or the new
   *   one, never a mixture. The private folder goes in every case.
   * - a symbolic link: the file the link points to (after all links in a row)
   *   is written as above; the link stays a link. A link to nothing creates
   *   the file it names.
   * - a device node or FIFO: written to, never replaced (renaming over
   *   /dev/null would turn it into a regular file). It is opened first,
   *   without waiting: a FIFO that no reader has open is refused at once ("no
   *   reader"), before `write` is called. The writer writes in a private
   *   folder of the system's temporary folder ($TMPDIR, else /tmp), whose
   *   file's bytes then go to `path` with every write checked: not every
   *   writer notices a failed write (a compressing one reports success on a
   *   full device).
   * - a folder, a socket, or a regular file the process may not write to:
   *   refused (renaming over a write-protected file would replace it all the
   *   same).
   * Where /proc is not mounted, the write is refused with that reason: the
   * folder is then reachable only by a name others may change.
   *
   * Throws vexa::Exception naming `path` when the file cannot be written; an
   * exception of `write` is passed on unchanged after the private folder is
   * removed. Thread-safe: concurrent writes get distinct private folders.
   * Private folders in use are known to RemovePendingTemporaryFiles(), so a
   * program ended by a signal leaves none behind (see
   * RemoveTemporaryFilesOnTermination()).
   */
  VEXACORE_EXPORT void ReplaceFileSafely(const std::string &path,
                                         const std::function<void(const std::string &)> &write);

  /**
   * Writes a file at `path` together with the files that it refers to by
   * name beside it (a ".nhdr" header and its detached data file), so that a
   * failed or interrupted write leaves every one of them as it was.
   *
   * `write` is called once with a name in a new private folder beside `path`
   * (as ReplaceFileSafely's, reached through its descriptor), with the same
   * file name as `path`; it writes that file there
   * and its companions beside it in the same folder (a writer that names the
   * companions after the file, and refers to them by a relative name, names
   * them right), and throws on failure. Only regular files may be left there.
   * Then each written file is flushed to the disk and moved to its own name
   * in the folder of `path`: the companions first, `path` last, so a reader
   * that finds the new file finds what it refers to. Each move replaces its
   * file in one step as ReplaceFileSafely does, keeping permissions and
   * owner, writing through a link to the file it points to, writing to a
   * device or FIFO rather than replacing it (a FIFO without a reader is
   * refused before anything is moved). A file whose link leads into another
   * folder is copied into a private folder there first. Should a later move
   * fail, the files moved before it get their old contents back, kept under a
   * second name (a hard link, in a private folder of the file's own folder)
   * until the group is in place (a file that was not there before is removed
   * again; a file system without hard links keeps nothing to put back); the
   * private folders are removed in every case.
   *
   * Refuses, before `write` is called, what ReplaceFileSafely refuses for
   * `path`; a companion whose name is a folder or a write-protected file is
   * refused before anything is moved. Throws vexa::Exception naming `path`
   * (and the companion, where it is one) with the reason; an exception of
   * `write` is passed on unchanged after the temporaries are removed.
   * Thread-safe: the groups written at once in one process are moved into
   * place one after the other, so the last leaves a whole group (other
   * processes writing the same group are not kept out). A program ended by
   * a signal leaves no temporary folder behind
   * (RemovePendingTemporaryFiles()); ended between two moves of a group, it
   * leaves the files moved so far.
   */
  VEXACORE_EXPORT void ReplaceFileGroupSafely(const std::string &path,
                                              const std::function<void(const std::string &)> &write);

  /**
   * A file written at `path` over a while (a movie, frame by frame) that
   * replaces what is there only once it is complete: the one-step
   * replacement of ReplaceFileSafely for a writer that is no single call.
   *
   * The constructor refuses what ReplaceFileSafely refuses, and anything at
   * `path` (links followed) that is not a regular file, throwing
   * vexa::Exception naming `path`; else it makes the private folder beside
   * the file. WritePath() is the name to write, in that folder, with the file
   * name (and extension) of `path`. Commit() moves the written file into
   * place as ReplaceFileSafely does and throws, naming `path`, when it
   * cannot; the old file is then as it was. Without Commit() (or after a
   * failed one) the destructor removes the private folder and what it holds,
   * and `path` stays as it was. Not thread-safe itself: one owner. The folder
   * is known to RemovePendingTemporaryFiles() while it exists.
   */
  class VEXACORE_EXPORT FileReplacement
  {
  public:
    explicit FileReplacement(const std::string &path);
    ~FileReplacement();
    FileReplacement(const FileReplacement &) = delete;
    FileReplacement &operator=(const FileReplacement &) = delete;

    const std::string &WritePath() const;
    void Commit();

  private:
    struct Private;
    std::unique_ptr<Private> m_Private;
  };

  /**
   * Deletes the private folders, with what they hold, of the writes now in
   * progress in this process (each through the descriptors it was made with,
   * and only while its name still holds that folder). Async-signal-safe:
   * meant for a handler of a terminating signal. A write that ends in
   * another thread meanwhile waits for it before it closes its folder.
   */
  VEXACORE_EXPORT void RemovePendingTemporaryFiles() noexcept;

  /**
   * Deletes the temporaries of the writes in progress (as
   * RemovePendingTemporaryFiles) and ends the program by `signal` with its
   * default action, as it would have ended without a handler (a shell around
   * it sees the signal). Async-signal-safe; for signals whose default action
   * ends the program. Does not return.
   */
  [[noreturn]] VEXACORE_EXPORT void RemoveTemporaryFilesAndEndBy(int signal) noexcept;

  /**
   * Installs handlers for SIGTERM, SIGINT and SIGHUP that delete the
   * temporaries of writes in progress and then end the program by the same
   * signal, as it would have ended without the handler. A signal that the
   * process ignores (started with nohup, or in the background) stays ignored.
   * Call once at the start of a program's main.
   */
  VEXACORE_EXPORT void RemoveTemporaryFilesOnTermination();
}

#endif
