#include "vexaSafeFileReplace.h"

#include "vexaException.h"
#include "vexaFileDescriptor.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <mutex>
#include <sched.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vexa
{
  namespace
  {
    // The private folders of writes in progress, readable from a signal
    // handler. A slot is claimed (Filling), the descriptor of the folder that
    // holds the private folder and the private folder's name are copied, and
    // the slot is published (Ready) before the folder is made; the private
    // folder's own descriptor and identity follow once it is open. The
    // handler takes a Ready slot as Removing and hands it back as Ready when
    // done; the owner waits for that before it closes the descriptors, whose
    // numbers the next open may give to another folder. The handler calls
    // nothing but system calls.
    enum SlotState : int
    {
      Free = 0,
      Filling = 1,
      Ready = 2,
      Removing = 3
    };

    struct PendingSlot
    {
      std::atomic<int> state{Free};
      int parent = -1;
      std::atomic<int> folder{-1}; ///< set after `device` and `inode`
      dev_t device = 0;
      ino_t inode = 0;
      char name[NAME_MAX + 1];
    };

    static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

    constexpr int SlotCount = 64;
    PendingSlot g_Pending[SlotCount];

    /** A slot of its own, or -1 when every slot is taken (the write goes on, unknown to a signal handler). */
    int Claim()
    {
      for (int i = 0; i < SlotCount; ++i)
      {
        int expected = Free;
        if (g_Pending[i].state.compare_exchange_strong(expected, Filling))
          return i;
      }
      return -1;
    }

    void Publish(int slot, int parent, const std::string &name)
    {
      if (slot < 0 || name.size() > NAME_MAX)
        return;
      PendingSlot &s = g_Pending[slot];
      s.state.store(Filling);
      s.parent = parent;
      s.folder.store(-1);
      std::memcpy(s.name, name.c_str(), name.size() + 1);
      s.state.store(Ready);
    }

    /**
     * Takes the slot back from the signal handlers into `state`: waits while
     * a handler of another thread removes its folder (a few system calls,
     * and that handler most likely ends the process).
     */
    void TakeBack(int slot, SlotState state)
    {
      if (slot < 0)
        return;
      std::atomic<int> &current = g_Pending[slot].state;
      int expected = current.load();
      for (;;)
      {
        if (expected == Removing)
        {
          ::sched_yield();
          expected = current.load();
        }
        else if (current.compare_exchange_weak(expected, state))
        {
          return;
        }
      }
    }

    std::string Reason(int error) { return std::strerror(error); }

    std::string FolderOf(const std::string &path)
    {
      const std::string::size_type slash = path.find_last_of('/');
      if (slash == std::string::npos)
        return ".";
      return slash == 0 ? "/" : path.substr(0, slash);
    }

    std::string NameOf(const std::string &path)
    {
      const std::string::size_type slash = path.find_last_of('/');
      return slash == std::string::npos ? path : path.substr(slash + 1);
    }

    /**
     * Follows symbolic links from `path` until a name that is not a link.
     * Answers that name; `exists` tells whether something is there, `info`
     * holds what it is.
     */
    std::string FollowLinks(const std::string &path, struct stat &info, bool &exists)
    {
      std::string current = path;
      for (int hops = 0; hops < 40; ++hops)
      {
        if (::lstat(current.c_str(), &info) != 0)
        {
          const int error = errno;
          if (error == ENOENT)
          {
            exists = false;
            return current;
          }
          vexaThrow() << "Cannot write \"" << path << "\": " << Reason(error) << ".";
        }
        if (!S_ISLNK(info.st_mode))
        {
          exists = true;
          return current;
        }
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(current.c_str(), &target[0], target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size())
          vexaThrow() << "Cannot write \"" << path << "\": the link \"" << current << "\" cannot be read.";
        target.resize(static_cast<std::size_t>(length));
        current = (target.empty() || target[0] == '/') ? target : FolderOf(current) + "/" + target;
      }
      vexaThrow() << "Cannot write \"" << path << "\": too many levels of symbolic links.";
    }

    /** Refuses a folder that new files cannot be created in. */
    void CheckFolder(const std::string &path, const std::string &folder)
    {
      struct stat folderInfo;
      if (::stat(folder.c_str(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode))
        vexaThrow() << "Cannot write \"" << path << "\": the folder \"" << folder << "\" does not exist.";
      if (::access(folder.c_str(), W_OK) != 0)
        vexaThrow() << "Cannot write \"" << path << "\": the folder \"" << folder << "\" is not writable.";
    }

    /** The folder, checked and open; from here on it is reached by this descriptor only. */
    FileDescriptor OpenFolder(const std::string &path, const std::string &folder)
    {
      CheckFolder(path, folder);
      FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!fd.IsOpen())
      {
        const int code = errno;
        vexaThrow() << "Cannot write \"" << path << "\": the folder \"" << folder << "\": " << Reason(code) << ".";
      }
      return fd;
    }

    bool SameFile(int a, int b)
    {
      struct stat first, second;
      return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
             first.st_ino == second.st_ino;
    }

    /** Twelve letters no other process can foresee. */
    std::string RandomLetters()
    {
      static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
      unsigned char bytes[12];
      if (::getrandom(bytes, sizeof(bytes), 0) != static_cast<ssize_t>(sizeof(bytes)))
      {
        // no kernel source: still distinct within the process, and the folder is made exclusively all the same
        static std::atomic<unsigned long long> counter{0};
        unsigned long long mixed =
          static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
          (counter++ * 0x9E3779B97F4A7C15ull) ^ static_cast<unsigned long long>(::getpid());
        for (unsigned char &byte : bytes)
        {
          mixed = mixed * 6364136223846793005ull + 1442695040888963407ull;
          byte = static_cast<unsigned char>(mixed >> 56);
        }
      }
      std::string text;
      for (const unsigned char byte : bytes)
        text += letters[byte % 62];
      return text;
    }

    /**
     * Deletes what a private folder holds (its files, and folders left
     * empty). Only system calls (no allocation, no library state): a signal
     * handler calls it.
     */
    void EmptyFolder(int fd) noexcept
    {
      alignas(8) char entries[4096];
      // entries deleted while the folder is read may shift the rest: read again from the start until empty
      for (int pass = 0; pass < 64; ++pass)
      {
        bool removed = false;
        ::lseek(fd, 0, SEEK_SET);
        for (;;)
        {
          const ssize_t n = ::getdents64(fd, entries, sizeof(entries));
          if (n <= 0)
            break;
          for (ssize_t at = 0; at < n;)
          {
            const auto *entry = reinterpret_cast<const struct dirent64 *>(entries + at);
            at += entry->d_reclen;
            const char *name = entry->d_name;
            if (!(name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))))
              removed = ::unlinkat(fd, name, 0) == 0 || ::unlinkat(fd, name, AT_REMOVEDIR) == 0 || removed;
          }
        }
        if (!removed)
          break;
      }
    }

    /**
     * Removes a private folder: emptied through its own descriptor, only
     * while that descriptor is still this folder, then its name in `parent`,
     * only while that name still holds this folder (another user may have
     * moved it away and put something else there). Only system calls: a
     * signal handler calls it.
     */
    void RemovePrivateFolder(int parent, int folder, dev_t device, ino_t inode, const char *name) noexcept
    {
      if (folder >= 0)
      {
        struct stat own;
        if (::fstat(folder, &own) != 0 || own.st_dev != device || own.st_ino != inode)
          return;
        EmptyFolder(folder);
      }
      struct stat at;
      if (::fstatat(parent, name, &at, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(at.st_mode))
        return;
      if (folder >= 0 && (at.st_dev != device || at.st_ino != inode))
        return;
      ::unlinkat(parent, name, AT_REMOVEDIR); // removes only an empty folder
    }

    /**
     * A folder made for one write beside the file it writes (mode 0700, so
     * no other user may put anything in it) and reached through its
     * descriptor alone: a writer gets "/proc/self/fd/<folder>/<name>", which
     * no other user can turn into another folder, a link or a FIFO. Removed
     * with what it holds when it goes.
     */
    class PrivateFolder
    {
    public:
      /** Makes it in the folder open at `parent`; `stem` starts its name. Throws naming `path`. */
      PrivateFolder(const std::string &path, int parent, const std::string &stem)
      {
        m_Parent = ::fcntl(parent, F_DUPFD_CLOEXEC, 0);
        if (m_Parent < 0)
        {
          const int error = errno;
          vexaThrow() << "Cannot write \"" << path << "\": " << Reason(error) << ".";
        }
        std::string shortStem = stem; // a short enough name for any file system, whatever the file's name
        if (shortStem.size() > 96)
          shortStem.resize(96);
        m_Slot = Claim();
        for (int attempt = 0;; ++attempt)
        {
          m_Name = "." + shortStem + ".partial-" + RandomLetters();
          // published before it exists, so a signal never leaves it behind
          Publish(m_Slot, m_Parent, m_Name);
          if (::mkdirat(m_Parent, m_Name.c_str(), 0700) == 0)
            break;
          const int error = errno;
          // the name is another's: a signal must not remove it
          TakeBack(m_Slot, Filling);
          if (error != EEXIST || attempt == 99)
          {
            m_Name.clear();
            Remove();
            vexaThrow() << "Cannot write \"" << path << "\": " << Reason(error) << ".";
          }
        }
        try
        {
          Open(path);
        }
        catch (...)
        {
          Remove();
          throw;
        }
      }
      ~PrivateFolder() { Remove(); }
      PrivateFolder(const PrivateFolder &) = delete;
      PrivateFolder &operator=(const PrivateFolder &) = delete;

      int Fd() const { return m_Fd; }
      int ParentFd() const { return m_Parent; }
      /** The name a writer opens to write `name` in this folder. */
      std::string PathOf(const std::string &name) const { return m_Prefix + name; }

    private:
      void Open(const std::string &path)
      {
        const int fd = ::openat(m_Parent, m_Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat info;
        if (fd < 0 || ::fstat(fd, &info) != 0 || info.st_uid != ::geteuid())
        {
          if (fd >= 0)
            ::close(fd);
          // another's folder, or none: neither it nor what it holds is ours to remove, nor a signal's
          m_Name.clear();
          TakeBack(m_Slot, Filling);
          vexaThrow() << "Cannot write \"" << path << "\": its private folder was taken away while it was made.";
        }
        m_Fd = fd;
        ::fchmod(m_Fd, 0700); // a umask may have taken the owner's own rights
        m_Device = info.st_dev;
        m_Inode = info.st_ino;
        if (m_Slot >= 0)
        {
          g_Pending[m_Slot].device = m_Device;
          g_Pending[m_Slot].inode = m_Inode;
          g_Pending[m_Slot].folder.store(m_Fd);
        }
        const std::string folderName = NameOfOpenFile(m_Fd);
        if (folderName.empty())
          vexaThrow() << "Cannot write \"" << path
                      << "\": /proc is not mounted here, and a file is written only into a private folder reached "
                         "through its descriptor (/proc/self/fd); by its name, another user could change it.";
        m_Prefix = folderName + "/";
      }

      void Remove() noexcept
      {
        if (m_Parent < 0)
          return;
        if (!m_Name.empty())
          RemovePrivateFolder(m_Parent, m_Fd, m_Device, m_Inode, m_Name.c_str());
        TakeBack(m_Slot, Free); // before the descriptors close: a handler may be using them
        m_Slot = -1;
        if (m_Fd >= 0)
          ::close(m_Fd);
        ::close(m_Parent);
        m_Fd = -1;
        m_Parent = -1;
      }

      int m_Parent = -1;
      int m_Fd = -1;
      int m_Slot = -1;
      dev_t m_Device = 0;
      ino_t m_Inode = 0;
      std::string m_Name;
      std::string m_Prefix;
    };

    /** Writes all bytes, however the kernel splits them; false with errno set on failure. */
    bool WriteAll(int fd, const char *data, std::size_t size)
    {
      while (size > 0)
      {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
          continue;
        if (n <= 0)
        {
          if (n == 0)
            errno = EIO;
          return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
      }
      return true;
    }

    /** Copies the open `in` into the open `out`, every write checked; 0, or the errno of the failure. */
    int CopyInto(int in, int out)
    {
      std::vector<char> buffer(1 << 16);
      for (;;)
      {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
          continue;
        if (n < 0)
          return errno;
        if (n == 0)
          return 0;
        if (!WriteAll(out, buffer.data(), static_cast<std::size_t>(n)))
          return errno;
      }
    }

    /** The file the writer left as `name` in the private folder, open to read; throws when it is not a regular file. */
    FileDescriptor OpenWritten(const std::string &error, int folder, const std::string &name)
    {
      FileDescriptor fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (!fd.IsOpen())
      {
        const int code = errno;
        vexaThrow() << error << "the written file is missing (" << Reason(code) << ").";
      }
      struct stat info;
      if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode))
        vexaThrow() << error << "the writer left something that is not a regular file.";
      return fd;
    }

    /**
     * Gives the new file the permissions of the file it replaces, and its
     * owner where the process may set it, else its group where the process
     * may set that (a file of a shared group stays writable by the group).
     */
    void KeepOwnerAndMode(int fd, const struct stat &old)
    {
      if (::fchown(fd, old.st_uid, old.st_gid) != 0 && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0)
      {
        // neither is ours to give away: the new file stays ours, like any file we create
      }
      ::fchmod(fd, old.st_mode & 07777);
    }

    /** Flushes the written file to the disk and gives it what it keeps of the file it replaces. */
    void Finish(const std::string &error, int folder, const std::string &name, const struct stat *old)
    {
      const FileDescriptor fd = OpenWritten(error, folder, name);
      if (::fsync(fd.Get()) != 0)
      {
        const int code = errno;
        vexaThrow() << error << Reason(code) << ".";
      }
      if (old != nullptr)
        KeepOwnerAndMode(fd.Get(), *old);
    }

    /**
     * Opens the device or FIFO `target` to be written to. A FIFO is opened
     * without waiting: one that no reader has open is refused at once, as an
     * open that waited would wait for ever. What is opened must be what was
     * found there.
     */
    FileDescriptor OpenToWriteThrough(const std::string &error, const std::string &target, const struct stat &found)
    {
      if (S_ISSOCK(found.st_mode))
        vexaThrow() << error << "it is a socket.";
      FileDescriptor out(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
      if (!out.IsOpen())
      {
        const int code = errno;
        if (code == ENXIO && S_ISFIFO(found.st_mode))
          vexaThrow() << error << "no reader has the FIFO open.";
        vexaThrow() << error << Reason(code) << ".";
      }
      struct stat opened;
      if (::fstat(out.Get(), &opened) != 0 || opened.st_dev != found.st_dev || opened.st_ino != found.st_ino)
        vexaThrow() << error << "it changed while it was opened.";
      // the writes themselves wait for a slow reader, as writes to a FIFO do
      const int flags = ::fcntl(out.Get(), F_GETFL);
      if (flags < 0 || ::fcntl(out.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
      {
        const int code = errno;
        vexaThrow() << error << Reason(code) << ".";
      }
      return out;
    }

    /** Writes the file `name` of the private folder to `out` (a device, a FIFO or a new file) and closes it, every write checked. */
    void SendTo(const std::string &error, int folder, const std::string &name, FileDescriptor &out)
    {
      const FileDescriptor in = OpenWritten(error, folder, name);
      int failure = CopyInto(in.Get(), out.Get());
      const int closeError = out.Close();
      if (failure == 0)
        failure = closeError;
      if (failure != 0)
        vexaThrow() << error << Reason(failure) << ".";
    }

    /**
     * A device or FIFO is written to, never replaced. The writer writes a
     * regular file in a private folder of the system's temporary folder first
     * (writers do not all notice a failed write: a compressing writer reports
     * success on a full device), whose bytes then go to the target with every
     * write checked.
     */
    void WriteThrough(const std::string &path,
                      const std::string &target,
                      const struct stat &found,
                      const std::function<void(const std::string &)> &write)
    {
      const std::string error = "Cannot write \"" + path + "\": ";
      FileDescriptor out = OpenToWriteThrough(error, target, found);
      const char *temporaries = std::getenv("TMPDIR");
      const FileDescriptor parent = OpenFolder(path, temporaries && *temporaries ? temporaries : "/tmp");
      const std::string name = NameOf(path);
      const PrivateFolder staging(path, parent.Get(), "vexa-" + name);
      write(staging.PathOf(name));
      SendTo(error, staging.Fd(), name, out);
    }

    std::mutex g_GroupMoves;

    /**
     * One file of a group: written in the private folder, then moved to its
     * own name in the folder of the group's main file.
     */
    struct GroupMember
    {
      std::string name;    ///< where it goes: the main file's folder and the written file's name
      std::string written; ///< its name in the private folder the writer wrote in
      std::string target;  ///< `name` after links
      struct stat info;    ///< what stands at `target` now, when `exists`
      bool exists = false;
      bool replaced = true;               ///< a regular file or nothing, replaced by a rename; else written to
      FileDescriptor folder;              ///< the folder of `target`, when `replaced`
      FileDescriptor out;                 ///< the device or FIFO, open, when not `replaced`
      std::unique_ptr<PrivateFolder> own; ///< where `target` is in another folder: a copy is moved from there
      int readyFolder = -1;               ///< the private folder of the file moved onto `target`
      std::string ready;                  ///< that file's name there
      std::string backup; ///< the old file's second name in `readyFolder` until the whole group is in place
      bool moved = false;
    };

    /** "Cannot write "<path>" (at "<member>"): ": the start of an error about one file of a group. */
    std::string GroupError(const std::string &path, const GroupMember &member)
    {
      std::string text = "Cannot write \"" + path + "\"";
      if (member.name != path)
        text += " (at \"" + member.name + "\")";
      return text + ": ";
    }

    /** What the writer left in the private folder: regular files only, the main file last. */
    std::vector<GroupMember> WrittenMembers(const std::string &path, const PrivateFolder &staging)
    {
      std::vector<std::string> names;
      const FileDescriptor fd(::openat(staging.Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!fd.IsOpen())
      {
        const int code = errno;
        vexaThrow() << "Cannot write \"" << path << "\": " << Reason(code) << ".";
      }
      alignas(8) char entries[4096];
      for (;;)
      {
        const ssize_t n = ::getdents64(fd.Get(), entries, sizeof(entries));
        if (n < 0)
        {
          const int code = errno;
          vexaThrow() << "Cannot write \"" << path << "\": " << Reason(code) << ".";
        }
        if (n == 0)
          break;
        for (ssize_t at = 0; at < n;)
        {
          const auto *entry = reinterpret_cast<const struct dirent64 *>(entries + at);
          at += entry->d_reclen;
          const std::string name = entry->d_name;
          if (name != "." && name != "..")
            names.push_back(name);
        }
      }

      const std::string mainName = NameOf(path);
      std::sort(names.begin(), names.end(), [&mainName](const std::string &a, const std::string &b) {
        return (a == mainName) != (b == mainName) ? b == mainName : a < b;
      });
      if (names.empty() || names.back() != mainName)
        vexaThrow() << "Cannot write \"" << path << "\": the written file is missing.";
      std::vector<GroupMember> members(names.size());
      for (std::size_t i = 0; i < names.size(); ++i)
      {
        GroupMember &member = members[i];
        member.name = names[i] == mainName ? path : FolderOf(path) + "/" + names[i];
        member.written = names[i];
        struct stat info;
        if (::fstatat(staging.Fd(), names[i].c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
          vexaThrow() << GroupError(path, member) << "the writer left something that is not a regular file.";
      }
      return members;
    }

    /**
     * Everything that may fail before the first move: refusals, opening a
     * device or FIFO, flushing, and a copy in a private folder of the target's
     * own folder where a link leads out of the folder of the written file (a
     * rename stays within one file system).
     */
    void Prepare(const std::string &path, const PrivateFolder &staging, GroupMember &member)
    {
      const std::string error = GroupError(path, member);
      member.target = FollowLinks(member.name, member.info, member.exists);
      if (member.exists && S_ISDIR(member.info.st_mode))
        vexaThrow() << error << "it is a folder.";
      member.replaced = !member.exists || S_ISREG(member.info.st_mode);
      if (!member.replaced)
      {
        member.out = OpenToWriteThrough(error, member.target, member.info);
        return;
      }
      if (member.exists && ::access(member.target.c_str(), W_OK) != 0)
        vexaThrow() << error << "the file is write-protected.";
      if (NameOf(member.target).empty())
        vexaThrow() << error << "it names no file.";
      member.folder = OpenFolder(path, FolderOf(member.target));
      if (SameFile(member.folder.Get(), staging.ParentFd()))
      {
        member.readyFolder = staging.Fd();
        member.ready = member.written;
      }
      else
      {
        member.own = std::make_unique<PrivateFolder>(path, member.folder.Get(), NameOf(member.target));
        member.readyFolder = member.own->Fd();
        member.ready = NameOf(member.target);
        FileDescriptor out(::openat(member.readyFolder, member.ready.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!out.IsOpen())
        {
          const int code = errno;
          vexaThrow() << error << Reason(code) << ".";
        }
        SendTo(error, staging.Fd(), member.written, out);
      }
      Finish(error, member.readyFolder, member.ready, member.exists ? &member.info : nullptr);
    }

    void Move(const std::string &path, const PrivateFolder &staging, GroupMember &member)
    {
      if (!member.replaced)
      {
        SendTo(GroupError(path, member), staging.Fd(), member.written, member.out);
        member.moved = true;
        return;
      }
      const std::string targetName = NameOf(member.target);
      if (member.exists)
      {
        // a second name keeps the old file should a later move fail, in the
        // private folder (a file system without hard links keeps none)
        std::string backup = targetName + ".old";
        struct stat taken;
        while (::fstatat(member.readyFolder, backup.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0)
          backup += ".old";
        if (::linkat(member.folder.Get(), targetName.c_str(), member.readyFolder, backup.c_str(), 0) == 0)
          member.backup = backup;
      }
      if (::renameat(member.readyFolder, member.ready.c_str(), member.folder.Get(), targetName.c_str()) != 0)
      {
        const int code = errno;
        vexaThrow() << GroupError(path, member) << Reason(code) << ".";
      }
      member.moved = true;
    }

    /** Puts back what the moves before a failure replaced, last move first. */
    void RollBack(std::vector<GroupMember> &members) noexcept
    {
      for (auto it = members.rbegin(); it != members.rend(); ++it)
      {
        if (!it->moved || !it->replaced)
          continue;
        const std::string targetName = NameOf(it->target);
        if (!it->backup.empty())
          ::renameat(it->readyFolder, it->backup.c_str(), it->folder.Get(), targetName.c_str());
        else if (!it->exists)
          ::unlinkat(it->folder.Get(), targetName.c_str(), 0);
      }
    }

    extern "C" void RemoveTemporariesAndEnd(int signal) { RemoveTemporaryFilesAndEndBy(signal); }
  }

  struct FileReplacement::Private
  {
    std::string path;
    std::string target; ///< `path` after links
    struct stat info;   ///< what stands at `target`, when `exists`
    bool exists = false;
    std::unique_ptr<PrivateFolder> folder;
    std::string name; ///< the written file's name in `folder`: the name of `path`
    std::string writePath;
  };

  FileReplacement::FileReplacement(const std::string &path) : m_Private(std::make_unique<Private>())
  {
    Private &d = *m_Private;
    if (path.empty())
      vexaThrow() << "Cannot write a file: no file name given.";
    d.path = path;
    d.target = FollowLinks(path, d.info, d.exists);
    if (d.exists && S_ISDIR(d.info.st_mode))
      vexaThrow() << "Cannot write \"" << path << "\": it is a folder.";
    if (d.exists && !S_ISREG(d.info.st_mode))
      vexaThrow() << "Cannot write \"" << path << "\": it is not a regular file.";
    // the rename would go through a write protection that writing in place respects
    if (d.exists && ::access(d.target.c_str(), W_OK) != 0)
      vexaThrow() << "Cannot write \"" << path << "\": the file is write-protected.";
    d.name = NameOf(path);
    if (d.name.empty() || NameOf(d.target).empty())
      vexaThrow() << "Cannot write \"" << path << "\": it names no file.";
    const FileDescriptor parent = OpenFolder(path, FolderOf(d.target));
    d.folder = std::make_unique<PrivateFolder>(path, parent.Get(), NameOf(d.target));
    d.writePath = d.folder->PathOf(d.name);
  }

  FileReplacement::~FileReplacement() = default;

  const std::string &FileReplacement::WritePath() const { return m_Private->writePath; }

  void FileReplacement::Commit()
  {
    Private &d = *m_Private;
    const std::string error = "Cannot write \"" + d.path + "\": ";
    if (!d.folder)
      vexaThrow() << error << "it was written already.";
    Finish(error, d.folder->Fd(), d.name, d.exists ? &d.info : nullptr);
    if (::renameat(d.folder->Fd(), d.name.c_str(), d.folder->ParentFd(), NameOf(d.target).c_str()) != 0)
    {
      const int code = errno;
      vexaThrow() << error << Reason(code) << ".";
    }
    // the folder's new entry made durable; a folder that cannot be synchronised changes nothing
    ::fsync(d.folder->ParentFd());
    d.folder.reset();
  }

  void ReplaceFileSafely(const std::string &path, const std::function<void(const std::string &)> &write)
  {
    if (path.empty())
      vexaThrow() << "Cannot write a file: no file name given.";

    struct stat info;
    bool exists = false;
    const std::string target = FollowLinks(path, info, exists);
    if (exists && S_ISDIR(info.st_mode))
      vexaThrow() << "Cannot write \"" << path << "\": it is a folder.";
    if (exists && !S_ISREG(info.st_mode))
    {
      WriteThrough(path, target, info, write);
      return;
    }
    FileReplacement replacement(path);
    write(replacement.WritePath());
    replacement.Commit();
  }

  void ReplaceFileGroupSafely(const std::string &path, const std::function<void(const std::string &)> &write)
  {
    if (path.empty())
      vexaThrow() << "Cannot write a file: no file name given.";

    // what ReplaceFileSafely refuses is refused before anything is written
    struct stat info;
    bool exists = false;
    const std::string target = FollowLinks(path, info, exists);
    if (exists && S_ISDIR(info.st_mode))
      vexaThrow() << "Cannot write \"" << path << "\": it is a folder.";
    if (exists && S_ISREG(info.st_mode) && ::access(target.c_str(), W_OK) != 0)
      vexaThrow() << "Cannot write \"" << path << "\": the file is write-protected.";
    if (NameOf(path).empty())
      vexaThrow() << "Cannot write \"" << path << "\": it names no file.";
    const std::string folder = FolderOf(path);
    const FileDescriptor parent = OpenFolder(path, folder);
    if ((!exists || S_ISREG(info.st_mode)) && FolderOf(target) != folder)
      CheckFolder(path, FolderOf(target));

    // a private folder beside the main file: the writer's files keep their
    // names there, so what refers to them by a relative name stays right
    const PrivateFolder staging(path, parent.Get(), NameOf(path));
    write(staging.PathOf(NameOf(path)));
    std::vector<GroupMember> members = WrittenMembers(path, staging);
    {
      // one group at a time is moved in this process: concurrent writes of the same group leave one whole group
      const std::lock_guard<std::mutex> moving(g_GroupMoves);
      try
      {
        for (GroupMember &member : members)
          Prepare(path, staging, member);
        for (GroupMember &member : members)
          Move(path, staging, member);
      }
      catch (...)
      {
        RollBack(members);
        throw;
      }
    }
    for (const GroupMember &member : members)
      if (member.folder.IsOpen())
        ::fsync(member.folder.Get());
  }

  void RemoveTemporaryFilesAndEndBy(int signal) noexcept
  {
    RemovePendingTemporaryFiles();
    struct sigaction defaults;
    std::memset(&defaults, 0, sizeof(defaults));
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    ::sigaction(signal, &defaults, nullptr);
    // blocked in a handler of it (and maybe elsewhere): let it through, so it ends the program now
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    ::_exit(128 + signal); // not reached for a signal whose default action ends the program
  }

  void RemovePendingTemporaryFiles() noexcept
  {
    for (PendingSlot &slot : g_Pending)
    {
      int expected = Ready;
      if (!slot.state.compare_exchange_strong(expected, Removing))
        continue;
      const int folder = slot.folder.load(); // before `device` and `inode`, which it is set after
      RemovePrivateFolder(slot.parent, folder, slot.device, slot.inode, slot.name);
      slot.state.store(Ready);
    }
  }

  void RemoveTemporaryFilesOnTermination()
  {
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
    {
      struct sigaction previous;
      if (::sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN)
        continue;
      struct sigaction handler;
      std::memset(&handler, 0, sizeof(handler));
      handler.sa_handler = &RemoveTemporariesAndEnd;
      sigemptyset(&handler.sa_mask);
      ::sigaction(signal, &handler, nullptr);
    }
  }
}
