/*
 * Tests ReplaceFileSafely and ReplaceFileGroupSafely. Each takes a path and a writer callback,
 * calls the writer with a name under "/proc/self/fd/" ending in the path's own file name, and then
 * brings the result to the path. Parametrised tables describe what stands at the path (a regular
 * file, link, device node, FIFO or folder) through a prepare callback, and what must remain
 * afterwards through a check callback; TemporaryFolder gives each run its own folder. Other tests
 * run the write in a child forked by InChild. There they change user, mount namespace or signal
 * handling, let a hook plant files before the child may write, and carry the thrown text back.
 * Where a child sets TMPDIR to a "tmp" subfolder, that folder must end empty.
 */
#include "vexaTestTemporaryFolder.h"

#include <vexaException.h>
#include <vexaSafeFileReplace.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <set>
#include <stdexcept>
#include <sched.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
  namespace fs = std::filesystem;
  using ::testing::HasSubstr;
  using vexa::test::ReadFile;
  using vexa::test::TemporaryFolder;

  void WriteText(const std::string &path, const std::string &text)
  {
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    // Closing before the check means a failure during the final flush throws too, not only one
    // that happened while buffering.
    if (!out)
      throw std::runtime_error("cannot write " + path);
  }

  /** Every name in the folder, links and hidden files included. */
  std::set<std::string> Names(const fs::path &folder)
  {
    // A set, so that comparisons do not depend on the order in which the folder lists its entries.
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
      names.insert(entry.path().filename().string());
    return names;
  }

  // One row of the single-file table. writerFails selects the branch that expects the writer's own
  // exception, writeFails alone selects the branch that expects a vexa::Exception, and neither
  // selects plain success.
  struct ReplaceCase
  {
    const char *name;
    /** Puts something at "out.nrrd" in the folder (and beside it); answers false when it cannot here. */
    std::function<bool(const TemporaryFolder &)> prepare;
    bool writerFails; ///< the test's writer throws after writing half: its exception arrives unchanged
    bool writeFails;  ///< the write fails all the same (a vexa::Exception naming the path)
    /** What the write must have left behind. */
    std::function<void(const TemporaryFolder &)> check;
  };

  bool MakeNode(const TemporaryFolder &f, mode_t type, dev_t device)
  {
    // mknod fails without the privilege to make device nodes, and its false answer turns into a
    // skip of that case.
    return ::mknod(f.File("out.nrrd").c_str(), type | 0666, device) == 0;
  }

  const ReplaceCase Cases[] = {
    {"NothingThere", [](const TemporaryFolder &) { return true; }, false, false,
     [](const TemporaryFolder &f) {
       EXPECT_EQ("new", ReadFile(f.File("out.nrrd")));
       EXPECT_EQ(std::set<std::string>{"out.nrrd"}, Names(f.Path()));
     }},
    {"RegularFileKeepsItsPermissionsAndOwner",
     [](const TemporaryFolder &f) {
       WriteText(f.File("out.nrrd"), "old");
       // Run as root, the file is given to 4321, so the check can see an owner other than the
       // writer's being kept. Otherwise the owner stays the test's own user, which the check then
       // expects.
       if (::geteuid() == 0 && ::chown(f.File("out.nrrd").c_str(), 4321, 4321) != 0)
         return false;
       return ::chmod(f.File("out.nrrd").c_str(), 0640) == 0;
     },
     false, false,
     [](const TemporaryFolder &f) {
       EXPECT_EQ("new", ReadFile(f.File("out.nrrd")));
       // The mask keeps the permission, set-ID and sticky bits, so exactly 0640 must come back.
       EXPECT_EQ(fs::perms(0640), fs::status(f.File("out.nrrd")).permissions() & fs::perms::mask);
       struct stat info;
       ASSERT_EQ(0, ::stat(f.File("out.nrrd").c_str(), &info));
       EXPECT_EQ(::geteuid() == 0 ? 4321u : ::geteuid(), info.st_uid);
       EXPECT_EQ(std::set<std::string>{"out.nrrd"}, Names(f.Path()));
     }},
    {"RegularFileIntactAfterAFailedWrite",
     [](const TemporaryFolder &f) {
       WriteText(f.File("out.nrrd"), "old");
       return true;
     },
     true, true,
     [](const TemporaryFolder &f) {
       // The writer left half a file before throwing, yet the old content and a single name
       // remain.
       EXPECT_EQ("old", ReadFile(f.File("out.nrrd")));
       EXPECT_EQ(std::set<std::string>{"out.nrrd"}, Names(f.Path()));
     }},
    {"LinkToAFileInAnotherFolder",
     [](const TemporaryFolder &f) {
       fs::create_directory(f.Path() / "data");
       WriteText(f.File("data/target.bin"), "old");
       // A relative target, resolved from the link's folder. The check expects the link itself
       // kept, the new content in data/target.bin, and nothing else left in data.
       fs::create_symlink("data/target.bin", f.File("out.nrrd"));
       return true;
     },
     false, false,
     [](const TemporaryFolder &f) {
       EXPECT_EQ(S_IFLNK, vexa::test::FileTypeAt(f.File("out.nrrd")));
       EXPECT_EQ("data/target.bin", fs::read_symlink(f.File("out.nrrd")).string());
       EXPECT_EQ("new", ReadFile(f.File("data/target.bin")));
       EXPECT_EQ(std::set<std::string>{"target.bin"}, Names(f.Path() / "data"));
     }},
    {"LinkIntactAfterAFailedWrite",
     [](const TemporaryFolder &f) {
       WriteText(f.File("target.nrrd"), "old");
       // This time an absolute target, in the same folder.
       fs::create_symlink(f.File("target.nrrd"), f.File("out.nrrd"));
       return true;
     },
     true, true,
     [](const TemporaryFolder &f) {
       EXPECT_EQ(S_IFLNK, vexa::test::FileTypeAt(f.File("out.nrrd")));
       EXPECT_EQ("old", ReadFile(f.File("target.nrrd")));
       EXPECT_EQ((std::set<std::string>{"out.nrrd", "target.nrrd"}), Names(f.Path()));
     }},
    {"ChainOfLinksToNothingCreatesTheLastTarget",
     [](const TemporaryFolder &f) {
       // out.nrrd leads to middle, which leads to end.nrrd, which does not exist. The write must
       // create end.nrrd and keep both links.
       fs::create_symlink("middle", f.File("out.nrrd"));
       fs::create_symlink("end.nrrd", f.File("middle"));
       return true;
     },
     false, false,
     [](const TemporaryFolder &f) {
       EXPECT_EQ(S_IFLNK, vexa::test::FileTypeAt(f.File("out.nrrd")));
       EXPECT_EQ(S_IFLNK, vexa::test::FileTypeAt(f.File("middle")));
       EXPECT_EQ("new", ReadFile(f.File("end.nrrd")));
       EXPECT_EQ((std::set<std::string>{"out.nrrd", "middle", "end.nrrd"}), Names(f.Path()));
     }},
    {"DeviceNodeIsWrittenToNotReplaced",
     [](const TemporaryFolder &f) { return MakeNode(f, S_IFCHR, makedev(1, 3)); }, // like /dev/null
     false, false,
     [](const TemporaryFolder &f) {
       EXPECT_EQ(S_IFCHR, vexa::test::FileTypeAt(f.File("out.nrrd")));
       // Only the node remains: nothing was moved over it and nothing was left beside it.
       EXPECT_EQ(std::set<std::string>{"out.nrrd"}, Names(f.Path()));
     }},
    {"FullDeviceFailsAndStaysADevice",
     [](const TemporaryFolder &f) { return MakeNode(f, S_IFCHR, makedev(1, 7)); }, // like /dev/full
     false, true, // the device is full: a failure the writer itself would not see
     [](const TemporaryFolder &f) {
       EXPECT_EQ(S_IFCHR, vexa::test::FileTypeAt(f.File("out.nrrd")));
       EXPECT_EQ(std::set<std::string>{"out.nrrd"}, Names(f.Path()));
     }},
  };

  // An empty fixture, present only so that TEST_P can take a ReplaceCase parameter.
  class SafeFileReplace : public ::testing::TestWithParam<ReplaceCase>
  {
  };
}

TEST_P(SafeFileReplace, WritesWhatIsThereTheRightWay)
{
  const ReplaceCase &c = GetParam();
  TemporaryFolder folder;
  if (!c.prepare(folder))
    GTEST_SKIP() << "cannot make this kind of file here (device nodes need root)";
  const std::string path = folder.File("out.nrrd");
  std::string written;
  // Records the name the writer is given, for the checks that follow the call.
  const auto write = [&](const std::string &name) {
    written = name;
    if (c.writerFails)
    {
      // Two of the three bytes, so that a half-written file exists when the exception leaves the
      // writer.
      WriteText(name, "ne"); // a half-written file
      throw std::runtime_error("the disk is full");
    }
    WriteText(name, "new");
  };

  if (c.writerFails)
  {
    // The writer's runtime_error must come out unchanged, not turned into a vexa::Exception.
    EXPECT_THROW(vexa::ReplaceFileSafely(path, write), std::runtime_error);
  }
  else if (c.writeFails)
  {
    // Here the failure must arrive as a vexa::Exception naming the path; an exception of any other
    // type escapes and fails the test.
    try
    {
      vexa::ReplaceFileSafely(path, write);
      ADD_FAILURE() << "a failed write reported as success";
    }
    catch (const vexa::Exception &e)
    {
      EXPECT_THAT(e.GetDescription(), HasSubstr("Cannot write \"" + path + "\": "));
    }
  }
  else
  {
    vexa::ReplaceFileSafely(path, write);
  }
  // the writer always gets the path's own name (so its extension) in a folder reached through a descriptor
  EXPECT_EQ("out.nrrd", fs::path(written).filename().string()) << written;
  // rfind from position 0 answers 0 only when the name starts with the prefix, and npos otherwise.
  EXPECT_EQ(0u, written.rfind("/proc/self/fd/", 0)) << written;
  c.check(folder);
}

// Each case's name becomes the test's name, so names must stay unique and made only of letters,
// digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(WhatIsAtThePath,
                         SafeFileReplace,
                         ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<ReplaceCase> &info) {
                           return std::string(info.param.name);
                         });

namespace
{
  // One row of the pair table, written as out.nhdr with its out.raw beside it.
  struct GroupCase
  {
    const char *name;
    /** Puts something at "out.nhdr" and "out.raw" in the folder; answers false when it cannot here. */
    std::function<bool(const TemporaryFolder &)> prepare;
    /** Runs in the writer once both new files are written (throws to fail the write); may be empty. */
    std::function<void(const TemporaryFolder &)> meanwhile;
    /** The text the vexa::Exception holds; empty when the write succeeds or the writer's own exception arrives. */
    const char *error;
    std::function<void(const TemporaryFolder &)> check;
  };

  // Answers true, so it can serve as a prepare callback as it stands.
  bool WriteOldPair(const TemporaryFolder &f)
  {
    WriteText(f.File("out.nhdr"), "old header");
    WriteText(f.File("out.raw"), "old data");
    return true;
  }

  // Both old files, and no other names, must remain.
  void ExpectOldPair(const TemporaryFolder &f)
  {
    EXPECT_EQ("old header", ReadFile(f.File("out.nhdr")));
    EXPECT_EQ("old data", ReadFile(f.File("out.raw")));
    EXPECT_EQ((std::set<std::string>{"out.nhdr", "out.raw"}), Names(f.Path()));
  }

  const GroupCase GroupCases[] = {
    {"NothingThere", [](const TemporaryFolder &) { return true; }, nullptr, "",
     [](const TemporaryFolder &f) {
       EXPECT_EQ("new header", ReadFile(f.File("out.nhdr")));
       EXPECT_EQ("new data", ReadFile(f.File("out.raw")));
       EXPECT_EQ((std::set<std::string>{"out.nhdr", "out.raw"}), Names(f.Path()));
     }},
    {"PairReplacedKeepingPermissions",
     [](const TemporaryFolder &f) {
       WriteOldPair(f);
       return ::chmod(f.File("out.nhdr").c_str(), 0640) == 0 && ::chmod(f.File("out.raw").c_str(), 0600) == 0;
     },
     nullptr, "",
     [](const TemporaryFolder &f) {
       EXPECT_EQ("new header", ReadFile(f.File("out.nhdr")));
       EXPECT_EQ("new data", ReadFile(f.File("out.raw")));
       EXPECT_EQ(fs::perms(0640), fs::status(f.File("out.nhdr")).permissions() & fs::perms::mask);
       EXPECT_EQ(fs::perms(0600), fs::status(f.File("out.raw")).permissions() & fs::perms::mask);
       EXPECT_EQ((std::set<std::string>{"out.nhdr", "out.raw"}), Names(f.Path()));
     }},
    {"PairIntactAfterAFailedWrite", WriteOldPair,
     [](const TemporaryFolder &) { throw std::runtime_error("the disk is full"); }, "", ExpectOldPair},
    {"DataFileIsAFolder",
     [](const TemporaryFolder &f) {
       WriteText(f.File("out.nhdr"), "old header");
       // create_directory answers true when it made the folder. The refusal must leave this folder
       // empty and the old header as it was.
       return fs::create_directory(f.Path() / "out.raw");
     },
     nullptr, "out.raw\"): it is a folder.",
     [](const TemporaryFolder &f) {
       EXPECT_EQ("old header", ReadFile(f.File("out.nhdr")));
       EXPECT_TRUE(fs::is_empty(f.Path() / "out.raw"));
       EXPECT_EQ((std::set<std::string>{"out.nhdr", "out.raw"}), Names(f.Path()));
     }},
    // the header cannot be written once the data file is in place: the data file is put back as it was
    {"OldDataBackWhenTheHeaderCannotBeWritten",
     [](const TemporaryFolder &f) {
       WriteText(f.File("out.raw"), "old data");
       return ::mknod(f.File("out.nhdr").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0; // like /dev/full
     },
     nullptr, "out.nhdr\": No space left on device",
     [](const TemporaryFolder &f) {
       EXPECT_EQ("old data", ReadFile(f.File("out.raw")));
       EXPECT_EQ(S_IFCHR, vexa::test::FileTypeAt(f.File("out.nhdr")));
       EXPECT_EQ((std::set<std::string>{"out.nhdr", "out.raw"}), Names(f.Path()));
     }},
    {"NewDataGoneWhenTheHeaderCannotBeWritten",
     [](const TemporaryFolder &f) { return ::mknod(f.File("out.nhdr").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0; },
     nullptr, "out.nhdr\": No space left on device",
     [](const TemporaryFolder &f) { EXPECT_EQ(std::set<std::string>{"out.nhdr"}, Names(f.Path())); }},
    {"HeaderLinkedIntoAnotherFolder",
     [](const TemporaryFolder &f) {
       fs::create_directory(f.Path() / "data");
       WriteText(f.File("data/target.nhdr"), "old header");
       // Only the header is a link. The check expects the new data file beside the link in the top
       // folder, not beside its target in data.
       fs::create_symlink("data/target.nhdr", f.File("out.nhdr"));
       return true;
     },
     nullptr, "",
     [](const TemporaryFolder &f) {
       EXPECT_EQ(S_IFLNK, vexa::test::FileTypeAt(f.File("out.nhdr")));
       EXPECT_EQ("new header", ReadFile(f.File("data/target.nhdr")));
       EXPECT_EQ("new data", ReadFile(f.File("out.raw")));
       EXPECT_EQ(std::set<std::string>{"target.nhdr"}, Names(f.Path() / "data"));
       EXPECT_EQ((std::set<std::string>{"data", "out.nhdr", "out.raw"}), Names(f.Path()));
     }},
  };

  class SafeFileGroupReplace : public ::testing::TestWithParam<GroupCase>
  {
  };
}

TEST_P(SafeFileGroupReplace, MovesTheGroupIntoPlaceOrLeavesItAsItWas)
{
  const GroupCase &c = GetParam();
  TemporaryFolder folder;
  if (!c.prepare(folder))
    GTEST_SKIP() << "cannot make this kind of file here (device nodes need root)";
  const std::string path = folder.File("out.nhdr");
  std::string written;
  // Writes the data file in the same folder as the header's name and then runs meanwhile. A
  // throwing meanwhile therefore fails the write with both new files already written.
  const auto write = [&](const std::string &name) {
    written = name;
    WriteText(name, "new header");
    WriteText((fs::path(name).parent_path() / "out.raw").string(), "new data");
    if (c.meanwhile)
      c.meanwhile(folder);
  };

  // Three outcomes are allowed. Success is allowed only with an empty error text. A
  // vexa::Exception must name the path and hold the case's text, which must then be non-empty.
  // Otherwise the exception is the writer's own runtime_error. HasSubstr of an empty text always
  // matches, hence the separate non-empty check.
  try
  {
    vexa::ReplaceFileGroupSafely(path, write);
    EXPECT_STREQ("", c.error) << "a failed write reported as success";
  }
  catch (const vexa::Exception &e)
  {
    EXPECT_THAT(e.GetDescription(), HasSubstr("Cannot write \"" + path + "\""));
    EXPECT_THAT(e.GetDescription(), HasSubstr(c.error));
    EXPECT_STRNE("", c.error) << e.GetDescription();
  }
  catch (const std::runtime_error &e)
  {
    EXPECT_STREQ("the disk is full", e.what()); // the writer's own, unchanged
  }
  // the writer writes under the file's own name in a folder reached through a descriptor
  EXPECT_EQ("out.nhdr", fs::path(written).filename().string()) << written;
  EXPECT_EQ(0u, written.rfind("/proc/self/fd/", 0)) << written;
  c.check(folder);
}

INSTANTIATE_TEST_SUITE_P(WhatIsThere,
                         SafeFileGroupReplace,
                         ::testing::ValuesIn(GroupCases),
                         [](const ::testing::TestParamInfo<GroupCase> &info) { return std::string(info.param.name); });

namespace
{
  using Replace = void (*)(const std::string &, const std::function<void(const std::string &)> &);

  // What a child process reports back to the test.
  struct ChildResult
  {
    // Left at −1 when no child ran, which Succeeded does not read as success.
    int status = -1;     ///< as waitpid answers it
    std::string message; ///< the description of what the write threw
    // True only for a normal exit with status 0; a signal or any other exit code counts as
    // failure.
    bool Succeeded() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
  };

  /**
   * Runs `body` in a child process, as `user` with `groups` where a user is
   * given. `beforeStart` runs in the test with the child's process id before
   * the child may go on. A child that waits for ever is ended by SIGALRM, so
   * a write that blocks fails the test instead of hanging it.
   */
  ChildResult InChild(const std::function<void()> &body,
                      const std::function<void(pid_t)> &beforeStart = nullptr,
                      const passwd *user = nullptr,
                      const std::vector<gid_t> &groups = {})
  {
    // start holds the child back until beforeStart has run, and message carries the child's
    // exception text back.
    int start[2], message[2];
    ChildResult result;
    if (::pipe(start) != 0 || ::pipe(message) != 0)
      return result;
    const pid_t child = ::fork();
    if (child == 0)
    {
      ::close(start[1]);
      ::close(message[0]);
      // The child waits for one byte. read answers 0 when the test closes its end without writing,
      // and the child then leaves with code 4.
      char go = 0;
      if (::read(start[0], &go, 1) != 1)
        ::_exit(4);
      ::alarm(30);
      // Supplementary groups first, then the group, then the user: once setuid drops root, neither
      // of the others could still be changed. Exit code 3 marks a failed switch.
      if (user != nullptr && (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(user->pw_gid) != 0 ||
                              ::setuid(user->pw_uid) != 0))
        ::_exit(3);
      // Exit codes: 0 when body returns, 1 when it threw and its text was sent, 2 when sending
      // that text failed.
      std::string text;
      try
      {
        body();
        ::_exit(0);
      }
      catch (const vexa::Exception &e)
      {
        text = e.GetDescription();
      }
      catch (const std::exception &e)
      {
        text = e.what();
      }
      // The text travels through the pipe, since an exit status holds only a small number.
      if (::write(message[1], text.data(), text.size()) < 0)
        ::_exit(2);
      ::_exit(1);
    }
    ::close(start[0]);
    ::close(message[1]);
    // The test's copy of the message write end is already closed here. A process forked in
    // beforeStart therefore does not hold it, and the read below ends at end of file once the
    // child exits.
    if (child > 0)
    {
      if (beforeStart)
        beforeStart(child);
      // If the go byte cannot be sent, the child would wait for ever, so it is killed instead.
      if (::write(start[1], "g", 1) != 1)
        ::kill(child, SIGKILL);
      ::close(start[1]);
      // Reading to end of file before waitpid keeps a child with a long message from blocking on a
      // full pipe.
      char buffer[4096];
      for (ssize_t n; (n = ::read(message[0], buffer, sizeof(buffer))) > 0;)
        result.message.append(buffer, static_cast<std::size_t>(n));
      ::waitpid(child, &result.status, 0);
    }
    else
    {
      ::close(start[1]);
    }
    ::close(message[0]);
    return result;
  }

  /** The writer of a header and its data file beside it, as ITK writes a ".nhdr" pair. */
  void WritePair(const std::string &name)
  {
    WriteText(name, "new header");
    WriteText((fs::path(name).parent_path() / "out.raw").string(), "new data");
  }

  // One row of the FIFO table. replace holds either library function, and group picks the pair
  // writer and the name out.nhdr.
  struct FifoCase
  {
    const char *name;
    Replace replace;
    bool group;
    bool reader; ///< a reader has the FIFO open when the write begins
  };

  const FifoCase FifoCases[] = {
    {"OneFileWithAReader", &vexa::ReplaceFileSafely, false, true},
    {"OneFileWithoutAReader", &vexa::ReplaceFileSafely, false, false},
    {"GroupWithAReader", &vexa::ReplaceFileGroupSafely, true, true},
    {"GroupWithoutAReader", &vexa::ReplaceFileGroupSafely, true, false},
  };

  class SafeFileReplaceFifo : public ::testing::TestWithParam<FifoCase>
  {
  };
}

// written to and left a FIFO when a reader has it; refused at once, with nothing moved, when none has
TEST_P(SafeFileReplaceFifo, WrittenToWithAReaderRefusedAtOnceWithout)
{
  const FifoCase &c = GetParam();
  TemporaryFolder folder;
  // The child's TMPDIR points at this folder, which must end empty.
  fs::create_directory(folder.Path() / "tmp");
  const std::string path = folder.File(c.group ? "out.nhdr" : "out.nrrd");
  ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600));
  // A read-only open with O_NONBLOCK returns at once even when no writer exists, so the test
  // itself can be the FIFO's reader. Without a reader the descriptor stays −1.
  const int reader = c.reader ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
  ASSERT_EQ(c.reader, reader >= 0);

  const ChildResult result = InChild([&] {
    if (reader >= 0)
      ::close(reader); // the test's end is the only reader
    ::setenv("TMPDIR", folder.File("tmp").c_str(), 1);
    c.replace(path, [&](const std::string &name) {
      if (c.group)
        WritePair(name);
      else
        WriteText(name, "through the pipe");
    });
  });
  // A child ended by the SIGALRM that InChild arms shows up here as not exited, meaning a write
  // that blocked on the FIFO.
  ASSERT_TRUE(WIFEXITED(result.status)) << "the write did not end: " << result.status;
  if (c.reader)
  {
    EXPECT_TRUE(result.Succeeded()) << result.message;
    std::string received(64, '\0');
    // Reads whatever the FIFO holds without blocking, at most 64 bytes, which is enough for either
    // text. A failed read counts as nothing received.
    const ssize_t n = ::read(reader, &received[0], received.size());
    ::close(reader);
    received.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    // For a pair, only the header passes through the FIFO.
    EXPECT_EQ(c.group ? "new header" : "through the pipe", received);
  }
  else
  {
    // Exit code 1 means the call threw and its text reached the test.
    EXPECT_EQ(1, WEXITSTATUS(result.status));
    EXPECT_EQ("Cannot write \"" + path + "\": no reader has the FIFO open.", result.message);
  }
  EXPECT_EQ(S_IFIFO, vexa::test::FileTypeAt(path));
  if (c.group && c.reader)
  {
    EXPECT_EQ("new data", ReadFile(folder.File("out.raw")));
  }
  // With a reader, a pair leaves a regular out.raw beside the FIFO; in every other case only the
  // FIFO and tmp remain.
  const std::set<std::string> left = c.group && c.reader ? std::set<std::string>{"out.nhdr", "out.raw", "tmp"}
                                                         : std::set<std::string>{fs::path(path).filename(), "tmp"};
  EXPECT_EQ(left, Names(folder.Path()));
  EXPECT_TRUE(fs::is_empty(folder.Path() / "tmp"));
}

INSTANTIATE_TEST_SUITE_P(ReaderOrNone,
                         SafeFileReplaceFifo,
                         ::testing::ValuesIn(FifoCases),
                         [](const ::testing::TestParamInfo<FifoCase> &info) { return std::string(info.param.name); });

TEST(SafeFileReplaceRefusals, NameThePathAndTouchNothing)
{
  TemporaryFolder folder;
  fs::create_directory(folder.Path() / "a folder.nrrd");
  // Two links naming each other form a loop that no name resolution can end.
  fs::create_symlink("loop-b", folder.File("loop-a"));
  fs::create_symlink("loop-a", folder.File("loop-b"));
  const std::set<std::string> before = Names(folder.Path());
  // A folder in place of the file, a link loop, a missing parent folder and an empty path must
  // each be refused before the writer runs. The vexa::Exception must name the path, or say "no
  // file name" for the empty one.
  for (const std::string &path :
       {folder.File("a folder.nrrd"), folder.File("loop-a"), folder.File("no such folder/out.nrrd"), std::string()})
  {
    bool called = false;
    try
    {
      vexa::ReplaceFileSafely(path, [&](const std::string &) { called = true; });
      ADD_FAILURE() << "accepted " << path;
    }
    catch (const vexa::Exception &e)
    {
      EXPECT_THAT(e.GetDescription(), HasSubstr(path.empty() ? "no file name" : path));
    }
    EXPECT_FALSE(called) << path;
  }
  // Nothing was added, moved or removed.
  EXPECT_EQ(before, Names(folder.Path()));
  EXPECT_TRUE(fs::is_empty(folder.Path() / "a folder.nrrd"));
}

TEST(SafeFileReplaceRefusals, AWriteProtectedFileIsNotReplaced)
{
  // Root ignores permission bits, so 0444 would not stop its write.
  if (::geteuid() == 0)
    GTEST_SKIP() << "root may write to any file: the protection cannot be shown";
  TemporaryFolder folder;
  const std::string path = folder.File("kept.nrrd");
  WriteText(path, "old");
  ASSERT_EQ(0, ::chmod(path.c_str(), 0444));
  EXPECT_THROW(vexa::ReplaceFileSafely(path, [](const std::string &name) { WriteText(name, "new"); }), vexa::Exception);
  EXPECT_EQ("old", ReadFile(path));
  EXPECT_EQ(std::set<std::string>{"kept.nrrd"}, Names(folder.Path()));
}

TEST(SafeFileReplaceConcurrency, ConcurrentGroupWritersLeaveOneWholeGroup)
{
  TemporaryFolder folder;
  const std::string path = folder.File("shared.nhdr");
  std::vector<std::thread> writers;
  // Six threads make twenty pair writes each, all to the same two names.
  for (int t = 0; t < 6; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i)
        vexa::ReplaceFileGroupSafely(path, [&](const std::string &name) {
          WriteText(name, "header of " + std::to_string(t));
          WriteText((fs::path(name).parent_path() / "shared.raw").string(), "data of " + std::to_string(t));
        });
    });
  for (std::thread &w : writers)
    w.join();
  const std::string header = ReadFile(path);
  ASSERT_EQ(0u, header.find("header of ")) << header;
  // substr(10) skips "header of " and keeps the writer's number, so the data file must come from
  // the same writer as the header.
  EXPECT_EQ("data of " + header.substr(10), ReadFile(folder.File("shared.raw"))); // one writer's pair
  EXPECT_EQ((std::set<std::string>{"shared.nhdr", "shared.raw"}), Names(folder.Path()));
}

TEST(SafeFileReplaceConcurrency, ConcurrentWritersLeaveOneCompleteFile)
{
  TemporaryFolder folder;
  const std::string path = folder.File("shared.nrrd");
  std::vector<std::thread> writers;
  for (int t = 0; t < 6; ++t)
    writers.emplace_back([&, t] {
      // Each writer's file has its own letter and its own length, so a file mixing two writers
      // would show two letters. All 4096 or more bytes must equal the first one.
      const std::string content(4096 + t, static_cast<char>('a' + t));
      for (int i = 0; i < 20; ++i)
        vexa::ReplaceFileSafely(path, [&](const std::string &name) { WriteText(name, content); });
    });
  for (std::thread &w : writers)
    w.join();
  const std::string result = ReadFile(path);
  ASSERT_GE(result.size(), 4096u);
  EXPECT_EQ(std::string(result.size(), result[0]), result); // one writer's whole file
  EXPECT_EQ(std::set<std::string>{"shared.nrrd"}, Names(folder.Path()));
}

TEST(SafeFileReplaceTermination, ASignalDuringAWriteRemovesTheTemporaries)
{
  enum Kind
  {
    OneFile,
    Pair,
    ThroughAFifo // staged in the system's temporary folder
  };
  for (const Kind kind : {OneFile, Pair, ThroughAFifo})
  {
    // SCOPED_TRACE prints the kind as its number.
    SCOPED_TRACE(kind);
    const Replace replace = kind == Pair ? &vexa::ReplaceFileGroupSafely : &vexa::ReplaceFileSafely;
    TemporaryFolder folder;
    fs::create_directory(folder.Path() / "tmp");
    const std::string path = folder.File("out.nrrd");
    const std::string ready = folder.File("writing");
    int reader = -1;
    if (kind == ThroughAFifo)
    {
      ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600));
      // The test's descriptor keeps the FIFO open for reading; the test reads it afterwards to see
      // that nothing arrived.
      reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(reader, 0);
    }
    else
    {
      WriteText(path, "old");
    }

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
      ::setenv("TMPDIR", folder.File("tmp").c_str(), 1);
      std::signal(SIGHUP, SIG_IGN); // ignored before: stays ignored
      // The registration runs after SIGHUP is ignored. The raise that follows would end the child
      // if the registration had undone the ignore, and the test would then fail while waiting for
      // the writer to start.
      vexa::RemoveTemporaryFilesOnTermination();
      ::raise(SIGHUP);
      // The writer writes part of its data, marks that it has started, and then waits on signals
      // for ever, so the write can end only through SIGTERM.
      replace(path, [&](const std::string &name) {
        WriteText(name, "half of it");
        if (kind == Pair)
          WriteText(name + ".raw", "and its data");
        // An absolute name in the test's folder, outside the writer's private folder, so the test
        // can see it.
        WriteText(ready, "");
        for (;;)
          ::pause();
      });
      ::_exit(0);
    }
    // Polls every 10 ms for up to 3000 rounds, about 30 seconds, for the marker.
    for (int i = 0; i < 3000 && !fs::exists(ready); ++i)
      ::usleep(10000);
    ASSERT_TRUE(fs::exists(ready)) << "the writer did not start";
    ::kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status; // ended as SIGTERM ends a program
    if (kind == ThroughAFifo)
    {
      char byte = 0;
      // read answers 0 (end of file) when the FIFO is empty and no writer holds it: the dead child
      // left nothing there.
      EXPECT_EQ(0, ::read(reader, &byte, 1)) << "nothing reached the FIFO";
      ::close(reader);
      EXPECT_EQ(S_IFIFO, vexa::test::FileTypeAt(path));
    }
    else
    {
      EXPECT_EQ("old", ReadFile(path));
    }
    // "writing" is the test's marker. No temporary may remain beside the target or in tmp.
    EXPECT_EQ((std::set<std::string>{"out.nrrd", "tmp", "writing"}), Names(folder.Path()));
    EXPECT_TRUE(fs::is_empty(folder.Path() / "tmp"));
  }
}

// a private folder's descriptor number that has come to name another folder (closed, and taken by the next open)
// while the temporaries are removed: nothing of that folder is removed
TEST(SafeFileReplaceTermination, ADescriptorNumberNowNamingAnotherFolderEmptiesNothing)
{
  TemporaryFolder folder;
  fs::create_directory(folder.Path() / "results");
  const std::string precious = folder.File("results/results.nrrd");
  WriteText(precious, "the user's own results");
  const std::string path = folder.File("out.nrrd");
  WriteText(path, "old");
  const ChildResult result = InChild([&] {
    vexa::ReplaceFileSafely(path, [&](const std::string &name) {
      WriteText(name, "half of it");
      const std::string prefix = "/proc/self/fd/";
      if (name.rfind(prefix, 0) != 0)
        throw std::runtime_error("not a descriptor's name: " + name);
      // The writer's name has the form "/proc/self/fd/<n>/out.nrrd"; stoi reads the number and
      // stops at the slash after it.
      const int number = std::stoi(name.substr(prefix.size()));
      const int results = ::open(folder.File("results").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      // dup3 closes descriptor n and makes it a second handle on the results folder, so that
      // number now names another folder.
      if (results < 0 || ::dup3(results, number, O_CLOEXEC) != number)
        throw std::runtime_error("cannot give the number to the other folder");
      ::close(results);
      // The removal runs while the number names the results folder, and the precious file there
      // must survive it.
      vexa::RemovePendingTemporaryFiles();
      throw std::runtime_error("written half");
    });
  });
  // Exit code 1 with the writer's own text: the write failed the way the writer made it fail.
  EXPECT_EQ(1, WEXITSTATUS(result.status)) << result.status;
  EXPECT_EQ("written half", result.message);
  EXPECT_EQ("the user's own results", ReadFile(precious));
  EXPECT_EQ("old", ReadFile(path));
}

// without /proc a private folder could be reached only by its name, which another user may change
TEST(SafeFileReplaceRefusals, WithoutProcNothingIsWritten)
{
  for (const bool group : {false, true})
  {
    SCOPED_TRACE(group ? "a pair" : "one file");
    TemporaryFolder folder;
    const std::string path = folder.File(group ? "out.nhdr" : "out.nrrd");
    WriteText(path, "old");
    // Making / recursively private keeps the tmpfs laid over /proc from propagating out of the
    // child's namespace. Exit code 77 reports that this setup failed and turns into a skip.
    const ChildResult result = InChild([&] {
      // a mount namespace of the child's own, /proc covered there only
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
        ::_exit(77);
      bool called = false;
      const auto write = [&](const std::string &name) {
        called = true;
        WriteText(name, "new");
      };
      if (group)
        vexa::ReplaceFileGroupSafely(path, write);
      else
        vexa::ReplaceFileSafely(path, write);
      // A call that returned without ever calling the writer still fails the child, but with a
      // message the checks below reject.
      if (!called)
        throw std::runtime_error("succeeded without writing");
    });
    if (WIFEXITED(result.status) && WEXITSTATUS(result.status) == 77)
      GTEST_SKIP() << "/proc cannot be covered here (a mount namespace needs CAP_SYS_ADMIN)";
    EXPECT_EQ(1, WEXITSTATUS(result.status)) << result.status << " " << result.message;
    EXPECT_THAT(result.message, HasSubstr("Cannot write \"" + path + "\": /proc is not mounted here"));
    EXPECT_EQ("old", ReadFile(path));
    EXPECT_EQ(std::set<std::string>{fs::path(path).filename()}, Names(folder.Path()));
  }
}

namespace
{
  /** A name a temporary could once be given: "<folder>/.<stem>.partial-<process>-<n><extension>". */
  struct OldName
  {
    const char *folder; ///< in the test's folder
    const char *stem;
    const char *extension;
  };

  struct PlantCase
  {
    const char *name;
    // Every old name is tried with the writing child's process id and with each counter value
    // below OldCounterValues.
    bool group; ///< written with ReplaceFileGroupSafely as "out.nhdr" and "out.raw", else as "out.nrrd"
    /** Puts what is replaced in the folder; answers false when it cannot here. */
    std::function<bool(const TemporaryFolder &)> prepare;
    std::vector<OldName> oldNames;
    bool writeFails; ///< the write fails all the same, after the writer has written
    std::function<void(const TemporaryFolder &)> check;
  };

  // the counter of the old names grew with every write of the process: the tests before this one stay far below
  constexpr int OldCounterValues = 4096;

  void ExpectNewFile(const TemporaryFolder &f, const std::string &name, const std::string &text)
  {
    // The name must now be a regular file holding the text, not a planted link.
    EXPECT_EQ(S_IFREG, vexa::test::FileTypeAt(f.File(name))) << name;
    EXPECT_EQ(text, ReadFile(f.File(name))) << name;
  }

  // Old names sit beside the target with its extension or none, under a pair's ".old" second
  // names, in tmp under a "vexa-" stem for a device whose data is staged outside its folder, and
  // beside a link's target in data.
  const PlantCase PlantCases[] = {
    {"OneFileOverARegularFile",
     false,
     [](const TemporaryFolder &f) {
       WriteText(f.File("out.nrrd"), "old");
       return true;
     },
     {{".", "out.nrrd", ".nrrd"}},
     false,
     [](const TemporaryFolder &f) { ExpectNewFile(f, "out.nrrd", "new"); }},
    {"OneFileThroughADevice",
     false,
     [](const TemporaryFolder &f) { return ::mknod(f.File("out.nrrd").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
     {{"tmp", "vexa-out.nrrd", ".nrrd"}},
     false,
     [](const TemporaryFolder &f) { EXPECT_EQ(S_IFCHR, vexa::test::FileTypeAt(f.File("out.nrrd"))); }},
    {"PairOverAPair",
     true,
     [](const TemporaryFolder &f) { return WriteOldPair(f); },
     {{".", "out.nhdr", ""}, {".", "out.nhdr", ".old"}, {".", "out.raw", ".old"}},
     false,
     [](const TemporaryFolder &f) {
       ExpectNewFile(f, "out.nhdr", "new header");
       ExpectNewFile(f, "out.raw", "new data");
     }},
    // the header cannot be written once the data file is in place: the old data file comes back from its second name
    {"OldDataBackWhenTheHeaderCannotBeWritten",
     true,
     [](const TemporaryFolder &f) {
       WriteText(f.File("out.raw"), "old data");
       return ::mknod(f.File("out.nhdr").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0; // like /dev/full
     },
     {{".", "out.nhdr", ""}, {".", "out.raw", ".old"}},
     true,
     [](const TemporaryFolder &f) { ExpectNewFile(f, "out.raw", "old data"); }},
    {"HeaderLinkedIntoAnotherFolder",
     true,
     [](const TemporaryFolder &f) {
       fs::create_directory(f.Path() / "data");
       WriteText(f.File("data/target.nhdr"), "old header");
       fs::create_symlink("data/target.nhdr", f.File("out.nhdr"));
       return true;
     },
     {{".", "out.nhdr", ""}, {"data", "target.nhdr", ".nhdr"}, {"data", "target.nhdr", ".old"}},
     false,
     [](const TemporaryFolder &f) {
       EXPECT_EQ(S_IFLNK, vexa::test::FileTypeAt(f.File("out.nhdr")));
       ExpectNewFile(f, "data/target.nhdr", "new header");
       ExpectNewFile(f, "out.raw", "new data");
     }},
  };

  class SafeFileReplacePlantedLinks : public ::testing::TestWithParam<PlantCase>
  {
  };
}

// links planted at every name a temporary of the writing process could once get lead nowhere
TEST_P(SafeFileReplacePlantedLinks, CatchNoWrite)
{
  const PlantCase &c = GetParam();
  TemporaryFolder folder;
  fs::create_directory(folder.Path() / "tmp");
  fs::create_directory(folder.Path() / "outside");
  const std::string outside = folder.File("outside/results.nrrd");
  // The explicit length 25 keeps the bytes after the embedded NUL, which a plain C string would
  // cut off, so the check compares raw bytes as well.
  const std::string precious("the user's own results\n\x00\xff", 25);
  vexa::test::WriteBytes(outside, precious);
  if (!c.prepare(folder))
    GTEST_SKIP() << "cannot make this kind of file here (device nodes need root)";
  const std::string path = folder.File(c.group ? "out.nhdr" : "out.nrrd");

  const ChildResult result = InChild(
    [&] {
      ::setenv("TMPDIR", folder.File("tmp").c_str(), 1);
      if (c.group)
        vexa::ReplaceFileGroupSafely(path, WritePair);
      else
        vexa::ReplaceFileSafely(path, [](const std::string &name) { WriteText(name, "new"); });
    },
    [&](pid_t writer) {
      // Runs in the test before the child may write. It places a link to the outside file at each
      // of the 4096 counter values of every old name, built with the child's process id.
      for (const OldName &old : c.oldNames)
        for (int n = 0; n < OldCounterValues; ++n)
        {
          const std::string name = folder.File(old.folder) + "/." + old.stem + ".partial-" + std::to_string(writer) +
                                   "-" + std::to_string(n) + old.extension;
          ASSERT_EQ(0, ::symlink(outside.c_str(), name.c_str())) << name;
        }
    });
  // The write succeeds unless the case expects it to fail, and either way the outside file and its
  // folder must stay as they were.
  EXPECT_EQ(!c.writeFails, result.Succeeded()) << result.status << " " << result.message;
  EXPECT_EQ(precious, ReadFile(outside));
  EXPECT_EQ(std::set<std::string>{"results.nrrd"}, Names(folder.Path() / "outside"));
  c.check(folder);
}

INSTANTIATE_TEST_SUITE_P(OldTemporaryNames,
                         SafeFileReplacePlantedLinks,
                         ::testing::ValuesIn(PlantCases),
                         [](const ::testing::TestParamInfo<PlantCase> &info) { return std::string(info.param.name); });

namespace
{
  // getpwnam answers null when no such user exists, and the tests between users then skip.
  const passwd *Nobody() { return ::getpwnam("nobody"); }

  /** Root may act as any user: the tests between users need it (CI runs as root). */
  bool CanActAsOtherUsers() { return ::geteuid() == 0 && Nobody() != nullptr; }

  // Numeric ids with no entry in the user database; root can still take them with setgid and
  // setuid.
  constexpr uid_t PlanterId = 4242; ///< another unprivileged user, who shares the folder
  constexpr gid_t SharedGroup = 4321;
}

// another user of a folder open to all plants links at the name the writer got, and at what it finds of
// the writer's in the folder, while the writer runs: the file the links lead to stays as it was
TEST(SafeFileReplaceBetweenUsers, AWriterFindingALinkAtItsNameLeavesTheLinkedFileAlone)
{
  if (!CanActAsOtherUsers())
    GTEST_SKIP() << "needs root, to write as \"nobody\" and plant links as a second user";
  const passwd *writerUser = Nobody();
  for (const bool group : {false, true})
  {
    SCOPED_TRACE(group ? "a pair" : "one file");
    TemporaryFolder folder;
    // 0755 lets the writer, running as nobody, pass through the test's folder.
    ASSERT_EQ(0, ::chmod(folder.Path().c_str(), 0755));
    const fs::path shared = folder.Path() / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(0, ::chmod(shared.c_str(), 0777)); // anyone may add, rename and remove names here
    fs::create_directory(folder.Path() / "own");
    const std::string precious = folder.File("own/results.nrrd"); // the writer may write it, the planter not
    WriteText(precious, "the writer's own results");
    ASSERT_EQ(0, ::chown(folder.File("own").c_str(), writerUser->pw_uid, writerUser->pw_gid));
    ASSERT_EQ(0, ::chown(precious.c_str(), writerUser->pw_uid, writerUser->pw_gid));
    ASSERT_EQ(0, ::chmod(precious.c_str(), 0600));
    const std::string path = (shared / (group ? "out.nhdr" : "out.nrrd")).string();

    // names carries the writer's name to the planter, and done tells the writer that the links are
    // in place.
    int names[2], done[2];
    ASSERT_EQ(0, ::pipe(names));
    ASSERT_EQ(0, ::pipe(done));
    pid_t planter = -1;
    const ChildResult result = InChild(
      [&] {
        ::close(names[0]);
        ::close(done[1]);
        // The writer first sends its name and waits for the planter, then writes through whatever
        // now stands at that name.
        const auto write = [&](const std::string &name) {
          const std::string line = name + "\n";
          char planted = 0;
          if (::write(names[1], line.data(), line.size()) < 0 || ::read(done[0], &planted, 1) != 1)
            throw std::runtime_error("the planter is gone");
          if (group)
            WritePair(name);
          else
            WriteText(name, "new");
        };
        if (group)
          vexa::ReplaceFileGroupSafely(path, write);
        else
          vexa::ReplaceFileSafely(path, write);
      },
      [&](pid_t writer) {
        // The planter is forked from the test while it is still root. The test's own process
        // returns at once, and the planter drops to PlanterId.
        planter = ::fork();
        if (planter != 0)
          return;
        ::close(names[1]); // the writer's end: its end of file tells that no name comes
        ::close(done[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(PlanterId) != 0 || ::setuid(PlanterId) != 0)
          ::_exit(3);
        std::string name;
        // Reads one line, stopping at a newline or at end of file.
        for (char ch; ::read(names[0], &ch, 1) == 1 && ch != '\n';)
          name += ch;
        // "/proc/self" is 10 characters long, so "/proc/self/fd/5/out.nrrd" becomes
        // "/proc/<writer>/fd/5/out.nrrd" below; read inside the planter, "self" would name the
        // planter itself.
        const std::string file = fs::path(name).filename().string();
        // the name as the writer's process sees it
        if (name.rfind("/proc/self/", 0) == 0)
          name = "/proc/" + std::to_string(writer) + name.substr(10);
        ::unlink(name.c_str());
        // If the name cannot be replaced by a link, the fallback works on the folders in shared
        // that do not belong to the planter.
        if (::symlink(precious.c_str(), name.c_str()) != 0)
        {
          // each folder of another user here: a link inside it, else moved away and one of the planter's own
          // put in its place, with the link inside
          std::vector<fs::path> folders;
          for (const auto &entry : fs::directory_iterator(shared))
          {
            struct stat info;
            // lstat is used, so a link to a folder is not taken for a folder.
            if (::lstat(entry.path().c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid != PlanterId)
              folders.push_back(entry.path());
          }
          int moved = 0;
          // moved counts renames, so the moved folders get the names moved-0, moved-1 and so on.
          for (const fs::path &other : folders)
            if (::symlink(precious.c_str(), (other / file).c_str()) != 0 &&
                ::rename(other.c_str(), (shared / ("moved-" + std::to_string(moved++))).c_str()) == 0 &&
                ::mkdir(other.c_str(), 0777) == 0)
              ::symlink(precious.c_str(), (other / file).c_str());
        }
        ::_exit(::write(done[1], "p", 1) == 1 ? 0 : 1);
      },
      writerUser, {writerUser->pw_gid});
    ::close(names[0]);
    ::close(names[1]);
    ::close(done[0]);
    ::close(done[1]);
    int planterStatus = 0;
    // planter was set by beforeStart inside InChild, before the writer could write.
    ASSERT_EQ(planter, ::waitpid(planter, &planterStatus, 0));
    EXPECT_TRUE(WIFEXITED(planterStatus) && WEXITSTATUS(planterStatus) == 0) << planterStatus;

    EXPECT_TRUE(result.Succeeded()) << result.status << " " << result.message;
    // The linked file is untouched, and the path holds a regular file with the new text rather
    // than a link.
    EXPECT_EQ("the writer's own results", ReadFile(precious));
    EXPECT_EQ(S_IFREG, vexa::test::FileTypeAt(path));
    EXPECT_EQ(group ? "new header" : "new", ReadFile(path));
    if (group)
    {
      EXPECT_EQ("new data", ReadFile((shared / "out.raw").string()));
    }
  }
}

// a file of a folder shared by a group, replaced by a member who does not own it, stays the group's
TEST(SafeFileReplaceBetweenUsers, AReplacedFileKeepsItsGroup)
{
  if (!CanActAsOtherUsers())
    GTEST_SKIP() << "needs root, to write as \"nobody\" in a group's folder";
  const passwd *member = Nobody();
  for (const bool group : {false, true})
  {
    SCOPED_TRACE(group ? "a pair" : "one file");
    TemporaryFolder folder;
    ASSERT_EQ(0, ::chmod(folder.Path().c_str(), 0755));
    const fs::path shared = folder.Path() / "shared";
    fs::create_directory(shared);
    // The shared folder belongs to root and SharedGroup, and so do its files, with group write, so
    // the member may change them only through the group.
    ASSERT_EQ(0, ::chown(shared.c_str(), 0, SharedGroup));
    ASSERT_EQ(0, ::chmod(shared.c_str(), 0770)); // no set-group-ID bit: new files take the writer's group
    const std::vector<std::string> files =
      group ? std::vector<std::string>{"out.nhdr", "out.raw"} : std::vector<std::string>{"out.nrrd"};
    for (const std::string &file : files)
    {
      const std::string name = (shared / file).string();
      WriteText(name, "old");
      ASSERT_EQ(0, ::chown(name.c_str(), 0, SharedGroup));
      ASSERT_EQ(0, ::chmod(name.c_str(), 0664));
    }
    const std::string path = (shared / files.front()).string();

    // The member runs with its own group first and SharedGroup as a supplementary group.
    const ChildResult result = InChild(
      [&] {
        if (group)
          vexa::ReplaceFileGroupSafely(path, WritePair);
        else
          vexa::ReplaceFileSafely(path, [](const std::string &name) { WriteText(name, "new"); });
      },
      nullptr, member, {member->pw_gid, SharedGroup});
    ASSERT_TRUE(result.Succeeded()) << result.status << " " << result.message;
    for (const std::string &file : files)
    {
      struct stat info;
      ASSERT_EQ(0, ::lstat((shared / file).c_str(), &info)) << file;
      EXPECT_TRUE(S_ISREG(info.st_mode)) << file;
      EXPECT_EQ(member->pw_uid, info.st_uid) << file; // not the member's to give away
      EXPECT_EQ(SharedGroup, info.st_gid) << file;
      // The mode 0664, without type bits, must come back exactly as it was.
      EXPECT_EQ(0664u, info.st_mode & 07777) << file;
    }
    EXPECT_EQ(group ? "new header" : "new", ReadFile(path));
  }
}

// the folder found at the private name is not the writer's (another user's, put there while it was made): the
// write is refused, and that folder is neither emptied nor removed
TEST(SafeFileReplaceBetweenUsers, AnotherUsersFolderAtThePrivateNameIsLeftAlone)
{
  if (!CanActAsOtherUsers())
    GTEST_SKIP() << "needs root, to make folders that belong to \"nobody\"";
  const passwd *other = Nobody();
  for (const bool group : {false, true})
  {
    SCOPED_TRACE(group ? "a pair" : "one file");
    TemporaryFolder folder;
    // 0777 lets the other user create entries here once file system checks are made as that user.
    ASSERT_EQ(0, ::chmod(folder.Path().c_str(), 0777));
    const std::string path = folder.File(group ? "out.nhdr" : "out.nrrd");
    WriteText(path, "old");
    // setfsuid changes only the identity used for file system access; the child stays root in
    // every other respect.
    const ChildResult result = InChild([&] {
      // what the writer makes now belongs to the other user: the folder at the name it made is another's
      ::setfsuid(other->pw_uid);
      // A writer that gets called throws, and its text would then differ from the refusal message
      // expected below.
      const auto write = [](const std::string &) { throw std::runtime_error("the writer was called"); };
      if (group)
        vexa::ReplaceFileGroupSafely(path, write);
      else
        vexa::ReplaceFileSafely(path, write);
    });
    EXPECT_EQ(1, WEXITSTATUS(result.status)) << result.status << " " << result.message;
    EXPECT_EQ("Cannot write \"" + path + "\": its private folder was taken away while it was made.", result.message);
    EXPECT_EQ("old", ReadFile(path));
    std::set<std::string> names = Names(folder.Path());
    // With the path removed from the set, exactly one name must remain: the private folder, named
    // from the target with a leading dot and ".partial-", and still owned by the other user.
    ASSERT_EQ(1u, names.erase(fs::path(path).filename()));
    ASSERT_EQ(1u, names.size());
    const std::string left = *names.begin();
    EXPECT_EQ(0u, left.rfind("." + fs::path(path).filename().string() + ".partial-", 0)) << left;
    struct stat info;
    ASSERT_EQ(0, ::lstat(folder.File(left).c_str(), &info));
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(other->pw_uid, info.st_uid);
  }
}
