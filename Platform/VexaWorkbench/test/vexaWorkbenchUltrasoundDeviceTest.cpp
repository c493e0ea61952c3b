// The workbench's --us-device as a user meets it: the program started on a
// device configuration someone handed over. What it cannot use is refused
// before anything opens it, and the box (its text is logged too) says which
// file and why; nothing the configuration names is touched.

#include <vexaTestChildProcess.h>
#include <vexaTestHostileFiles.h>
#include <vexaTestTemporaryFolder.h>
#include <vexaTestVideos.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

using vexa::test::TemporaryFolder;

namespace
{
  std::string Configuration(const std::string &version, const std::string &filePath, const std::string &width)
  {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<ultrasoundDevice fileversion=\"" +
           version +
           "\">\n"
           "  <general deviceType=\"video\" deviceName=\"Bench\" manufacturer=\"Acme\" model=\"L14\"/>\n"
           "  <video deviceIndex=\"0\" filePath=\"" +
           filePath + "\" useGreyscale=\"true\" resolutionWidth=\"" + width +
           "\"/>\n"
           "</ultrasoundDevice>\n";
  }
}

TEST(WorkbenchUltrasoundDevice, TheProgramTellsWhichFileItRefusedAndWhy)
{
  TemporaryFolder folder;
  // This content is the yardstick that the check at the end of each case compares against, so any
  // case that opened and wrote the filesink's target would fail there.
  const std::string kept = "fifteen bytes.\n";
  vexa::test::WriteBytes(folder.File("kept.txt"), kept);
  const std::string fifo = folder.File("fifo.avi");
  // Opening a FIFO for reading blocks until a writer appears, which is why each run below is given
  // a time limit.
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  // An ffconcat list whose only entry is the FIFO, so following the list would open the FIFO
  // indirectly; the expected answer is that the list is not a video container.
  vexa::test::WriteBytes(folder.File("list.avi"), "ffconcat version 1.0\nfile fifo.avi\n");
  const std::string clip = folder.File("clip.avi");
  // The one usable clip, shared by the version, resolution and starting cases.
  vexa::test::WriteNumberedVideo(clip, 5, 64, 48);
  // The pipeline names kept.txt as its filesink location; the expected refusal is that no file of
  // this name exists, so the text is only ever taken as a path.
  const std::string pipeline = "fakesrc num-buffers=0 ! filesink location=" + folder.File("kept.txt") + " name=appsink";
  // This empty folder serves twice: as the --plugins folder and as a video path that is a folder.
  std::filesystem::create_directory(folder.File("plugins"));

  // what the program's standard error holds, "<config>" for the configuration's path
  const std::string box = "The ultrasound device did not start: <config>: ";
  // Shared prefix of the connection refusals; each case appends its path and reason.
  const std::string notConnected = box + "the device could not be connected: the video file \"";
  struct Case
  {
    // Names the case in failure messages.
    const char *what;
    std::string configuration;
    std::string told; // empty: the device starts
  };
  // The starting case uses version "1.0" while the others use "1"; both spellings pass the version
  // check.
  const std::vector<Case> cases = {
    {"a GStreamer pipeline", Configuration("1", pipeline, "640"), notConnected + pipeline + "\" does not exist"},
    {"a FIFO", Configuration("1", fifo, "640"), notConnected + fifo + "\" is not a regular file (a FIFO)"},
    {"a list naming a FIFO", Configuration("1", folder.File("list.avi"), "640"),
     notConnected + folder.File("list.avi") + "\" is not a video container"},
    {"a folder", Configuration("1", folder.File("plugins"), "640"),
     notConnected + folder.File("plugins") + "\" is not a regular file (a folder)"},
    {"a later file version", Configuration("2", clip, "640"),
     "The ultrasound device did not start: <config> has the file version 2. Unknown fileversion. Only fileversion "
     "1.0 is known to the system."},
    {"a resolution of 20000", Configuration("1", clip, "20000"),
     "The ultrasound device did not start: The device configuration file \"<config>\", line 4: the attribute "
     "resolutionWidth of <video> is \"20000\", not a whole number from 10 to 2048"},
    {"the clip", Configuration("1.0", clip, "640"), ""},
  };
  // Every case rewrites the same device.xml, so "<config>" always expands to one path.
  for (const Case &c : cases)
  {
    const std::string configuration = folder.File("device.xml");
    vexa::test::WriteBytes(configuration, c.configuration);
    // a regression that blocks in an open is ended at the time limit
    const vexa::test::ProgramResult run =
      vexa::test::RunProgram(VEXA_WORKBENCH_EXECUTABLE,
                             {"--plugins", folder.File("plugins"), "--us-device", configuration, "--quit-after", "0"},
                             std::chrono::seconds(60));
    // Each run, refused or not, must count as a successful run; a refusal is reported in the text,
    // not by failing.
    ASSERT_TRUE(vexa::test::RanToSuccess(run)) << c.what;
    if (c.told.empty())
    {
      // The starting case must show no refusal and must log the manufacturer and model given in
      // the configuration's <general> element.
      EXPECT_EQ(std::string::npos, run.err.find("did not start")) << run.err;
      EXPECT_NE(std::string::npos, run.err.find("Ultrasound device Acme L14 active")) << run.err;
    }
    else
      EXPECT_NE(std::string::npos, run.err.find(vexa::test::ReplaceAll(c.told, "<config>", configuration)))
        << c.what << "\n"
        << run.err;
    // Checked after every case, including the one that starts the device.
    EXPECT_EQ(kept, vexa::test::ReadFile(folder.File("kept.txt"))) << c.what;
  }
}
