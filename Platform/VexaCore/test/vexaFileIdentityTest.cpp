#include "vexaTestTemporaryFolder.h"

#include <vexaException.h>
#include <vexaFileIdentity.h>
#include <vexaIOUtil.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace
{
  namespace fs = std::filesystem;
  using ::testing::HasSubstr;
  using vexa::test::TemporaryFolder;
  using vexa::test::WriteBytes;

  const std::string Header = "NRRD0004\ntype: uchar\ndimension: 1\nsizes: 4\nencoding: raw\n";
}

// What the programs' own tests cannot show: the outputs that are no input
// pass, and a crafted input neither hangs the check nor takes it elsewhere.
TEST(CheckOutputIsNoInput, PassesWhatIsNoInputAndNeverWaitsOnAnInput)
{
  TemporaryFolder f;
  WriteBytes(f.File("in.nrrd"), Header + "\nabcd");
  WriteBytes(f.File("copy.nrrd"), Header + "\nabcd");
  ::mkfifo(f.File("fifo.nrrd").c_str(), 0600); // nobody writes to it: a read would wait for ever
  fs::create_symlink("missing.nrrd", f.File("dangling.nrrd"));
  const struct
  {
    const char *output;
    std::vector<std::string> inputs;
  } cases[] = {
    {"copy.nrrd", {"in.nrrd"}},           // the same bytes in another file
    {"missing.nrrd", {"missing.nrrd"}},   // neither exists: nothing to lose
    {"dangling.nrrd", {"missing.nrrd"}},  // a link to nothing is not there yet either
    {"in.nrrd", {"fifo.nrrd", "", "no"}}, // a FIFO, an option left out, a name of nothing
  };
  for (const auto &c : cases)
  {
    std::vector<std::string> inputs;
    for (const std::string &in : c.inputs)
      inputs.push_back(in.empty() ? in : f.File(in));
    EXPECT_NO_THROW(vexa::CheckOutputIsNoInput(f.File(c.output), inputs)) << c.output;
  }
  EXPECT_THROW(vexa::CheckOutputIsNoInput(f.File("in.nrrd"), {f.File("fifo.nrrd"), f.File("in.nrrd")}),
               vexa::Exception);
}

// The data file is found as the loader finds it: beside the header whatever
// the working folder, by the field's either spelling, an absolute name as it is.
TEST(IOUtilNrrdDataFile, IsTheFileTheLoaderReads)
{
  TemporaryFolder f;
  fs::create_directory(f.File("sub"));
  WriteBytes(f.File("sub/data.raw"), "abcd");
  const struct
  {
    const char *file;
    std::string bytes;
    std::string dataFile; // empty: none
  } cases[] = {
    {"sub/a.nhdr", Header + "data file: data.raw\n", f.File("sub/data.raw")},
    {"sub/b.nhdr", Header + "datafile: data.raw\n", f.File("sub/data.raw")},
    {"c.nhdr", Header + "data file: " + f.File("sub/data.raw") + "\n", f.File("sub/data.raw")},
    {"d.nrrd", Header + "\nabcd", ""},
    {"e.nhdr", Header + "data file: LIST\ndata.raw\n", ""}, // refused by the loader
    {"notes.txt", "data file: data.raw\n", ""},
  };
  for (const auto &c : cases)
  {
    WriteBytes(f.File(c.file), c.bytes);
    EXPECT_EQ(c.dataFile, vexa::IOUtil::NrrdDataFile(f.File(c.file))) << c.file;
    if (!c.dataFile.empty())
    {
      EXPECT_NO_THROW(vexa::IOUtil::CheckNrrdFile(f.File(c.file))) << c.file;
    }
  }
}

TEST(CheckOutputIsNoInput, NamesBothFiles)
{
  TemporaryFolder f;
  WriteBytes(f.File("a.nhdr"), Header + "data file: a-data.nrrd\n");
  WriteBytes(f.File("a-data.nrrd"), "abcd");
  try
  {
    vexa::CheckOutputIsNoInput(f.File("./a-data.nrrd"), {f.File("a.nhdr")});
    ADD_FAILURE() << "not refused";
  }
  catch (const vexa::Exception &e)
  {
    EXPECT_THAT(e.GetDescription(),
                HasSubstr("Cannot write \"" + f.File("./a-data.nrrd") + "\": it is the same file as \"" +
                          f.File("a-data.nrrd") + "\", the data file of the input \"" + f.File("a.nhdr") + "\""));
  }
}
