// Brannow run as a process against a stand-in simulator.

#include "vexaGeneratorProgramTestSupport.h"

#include <vexaIOUtil.h>
#include <vexaImage.h>
#include <vexaImageReadAccessor.h>

#include <cctype>
#include <set>

using namespace vexa::test;

namespace
{
  /** Segmentation labels and absorptions of the voxels below the air of a saved phantom. */
  struct PhantomContent
  {
    // Every distinct value of the fourth component, gathered over all voxels, air included.
    std::set<float> labels;
    // First-component values of only those voxels whose label is exactly 1.0.
    std::set<float> backgroundAbsorptions;
  };

  // Loads the saved volume, checks its 140 by 100 by 180 size and four components per voxel, then
  // scans every voxel once to fill both sets.
  PhantomContent Content(const std::string &path)
  {
    vexa::Image::Pointer image = vexa::IOUtil::LoadImage(path);
    EXPECT_EQ(140u, image->GetDimension(0));
    EXPECT_EQ(100u, image->GetDimension(1));
    EXPECT_EQ(180u, image->GetDimension(2));
    EXPECT_EQ(4u, image->GetPixelType().GetNumberOfComponents());
    vexa::ImageReadAccessor access(image);
    // The components are read as interleaved floats, so voxel v occupies p[4v] to p[4v+3].
    const float *p = static_cast<const float *>(access.GetData());
    PhantomContent c;
    // 140 * 100 * 180 = 2,520,000 voxels, which is 10,080,000 floats in the buffer.
    const std::size_t voxels = 140u * 100u * 180u;
    for (std::size_t v = 0; v < voxels; ++v)
    {
      // Component 3 is the label. For example, voxel 10's label is at p[43] and its absorption is
      // at p[40].
      c.labels.insert(p[4 * v + 3]);
      if (p[4 * v + 3] == 1.0f)
        c.backgroundAbsorptions.insert(p[4 * v]);
    }
    return c;
  }
}

// Runs a full verbose generation with a fixed identifier and checks the single simulator call, its
// logged command and the phantom's labels.
TEST(Brannow, MakesOnePhantomAndRunsTheSimulatorOnceWithTheProbe)
{
  TemporaryFolder tmp;
  const fs::path sim = WriteStandInSimulator(tmp.Path(), 0);
  // The space, "$1" and single quotes must reach the simulator as one unchanged argument, so shell
  // quoting of the command is exercised.
  const std::string probe = (tmp.Path() / "probe $1 'x'.xml").string();
  // The trailing "/" lets the expected paths below be formed by plain concatenation with "input/"
  // and "output/".
  const std::string save = (tmp.Path() / "phantoms").string() + "/";

  ChildProcess brannow(Brannow_EXECUTABLE, {"-s", save, "-m", sim.string(), "-p", probe, "-i", "P7", "-v"}, AsAJob());
  // The bound turns a hang into a failure instead of a blocked test run.
  ASSERT_TRUE(brannow.WaitFor(std::chrono::seconds(300)));
  EXPECT_EQ(0, brannow.ExitCode()) << brannow.Err();

  const std::string input = save + "input/Phantom_P7.nrrd";
  const std::string output = save + "output/Phantom_P7/Fluence_Phantom_P7.nrrd";
  const auto calls = RecordedCalls(sim);
  ASSERT_EQ(1u, calls.size());
  // The calls are recorded as argument vectors, so an exact match also proves that no argument was
  // split or merged by quoting.
  EXPECT_EQ((std::vector<std::string>{"-i", input, "-o", output, "-yo", "0", "-p", probe, "-n", "10000000"}), calls[0]);
  EXPECT_TRUE(fs::exists(output));

  // Rebuilt with the same Quoted helper, so it matches the "Executing:" record character for
  // character.
  const std::string command = Quoted(sim.string()) + " -i " + Quoted(input) + " -o " + Quoted(output) + " -yo " +
                              Quoted("0") + " -p " + Quoted(probe) + " -n " + Quoted("10000000");
  EXPECT_EQ((std::vector<std::string>{"Parsing arguments...", "Parsing arguments...[Done]", "Generating tissue..",
                                      "Generating tissue..[Done]", "Simulating fluence..", "Executing: " + command, "0",
                                      "Simulating fluence..[Done]"}),
            InfoTexts(brannow.Err()));

  const PhantomContent c = Content(input);
  EXPECT_TRUE(c.labels.count(2.0f)) << "vessels (1 to 8 of them) were drawn";
  EXPECT_TRUE(c.labels.count(0.0f)) << "the 12 mm air layer";
}

TEST(Brannow, EmptyVolumeWithoutProbeKeepsTheEmptyArgumentAndReportsAFailedSimulator)
{
  TemporaryFolder tmp;
  const fs::path sim = WriteStandInSimulator(tmp.Path(), 3);
  const fs::path save = tmp.Path() / "phantoms"; // no trailing separator: used as the folder named

  ChildProcess brannow(Brannow_EXECUTABLE, {"-s", save.string(), "-m", sim.string(), "-e"}, AsAJob());
  ASSERT_TRUE(brannow.WaitFor(std::chrono::seconds(300)));
  EXPECT_EQ(1, brannow.ExitCode()) << "the simulator failed (status 3): " << brannow.Err();

  const auto calls = RecordedCalls(sim);
  ASSERT_EQ(1u, calls.size());
  // The ten arguments are -i, input, -o, output, -yo, value, -p, probe, -n and count, so an empty
  // probe keeps its own slot at index 7.
  ASSERT_EQ(10u, calls[0].size());
  EXPECT_EQ("-p", calls[0][6]);
  EXPECT_EQ("", calls[0][7]); // one empty argument, not swallowing -n
  EXPECT_EQ("-n", calls[0][8]);
  EXPECT_EQ("10000000", calls[0][9]);
  const std::string inputPrefix = (save / "input" / "Phantom_").string();
  ASSERT_EQ(0u, calls[0][1].find(inputPrefix)) << calls[0][1];
  // Takes the 8 characters after the prefix as the generated identifier; the next check proves
  // that only ".nrrd" follows them.
  const std::string id = calls[0][1].substr(inputPrefix.size(), 8);
  EXPECT_EQ(inputPrefix + id + ".nrrd", calls[0][1]);
  for (char c : id)
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << id;
  // The output path joins with "/" even though the save path was given without a trailing
  // separator.
  EXPECT_EQ((save / "output").string() + "/Phantom_" + id + "/Fluence_Phantom_" + id + ".nrrd", calls[0][3]);

  // without -v: the parse records, the command line and the simulator's exit status
  const std::vector<std::string> logged = InfoTexts(brannow.Err());
  // Without -v, the tissue and fluence records are absent, leaving exactly four.
  ASSERT_EQ(4u, logged.size()) << brannow.Err();
  EXPECT_EQ("Parsing arguments...", logged[0]);
  EXPECT_EQ("Parsing arguments...[Done]", logged[1]);
  EXPECT_EQ(0u, logged[2].find("Executing: " + Quoted(sim.string()) + " -i ")) << logged[2];
  // The empty probe appears in the logged command as ''.
  EXPECT_NE(std::string::npos, logged[2].find(" -p '' -n '10000000'")) << logged[2];
  EXPECT_EQ("3", logged[3]);

  // no vessels: one uniform background below the air
  const PhantomContent c = Content(calls[0][1]);
  // Only air (0) and background (1) appear, so no vessel label was written.
  EXPECT_EQ((std::set<float>{0.0f, 1.0f}), c.labels);
  EXPECT_EQ(1u, c.backgroundAbsorptions.size());
}

// Three failing argument sets: none, no -s, and an unknown -x. Each must end with 255, which is
// exit(-1) as the shell sees it.
TEST(Brannow, AFailedParseEndsWithMinusOne)
{
  TemporaryFolder tmp;
  const fs::path sim = WriteStandInSimulator(tmp.Path(), 0);
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{}, {"-m", sim.string()}, {"-s", tmp.Path().string(), "-m", sim.string(), "-x"}})
  {
    ChildProcess brannow(Brannow_EXECUTABLE, args, AsAJob());
    ASSERT_TRUE(brannow.WaitFor(TimeGuard));
    EXPECT_EQ(255, brannow.ExitCode()) << brannow.Err();
    EXPECT_NE(std::string::npos, brannow.Err().find("Parsing arguments..."));
  }
  // No simulator call and no input folder prove that a failed parse stops before any work.
  EXPECT_TRUE(RecordedCalls(sim).empty());
  EXPECT_FALSE(fs::exists(tmp.Path() / "input"));
}

TEST(Brannow, ASimulatorThatCannotStartIsRefusedBeforeThePhantomIsMade)
{
  TemporaryFolder tmp;
  const fs::path notExecutable = WriteStandInSimulator(tmp.Path(), 0);
  // Clearing the execute bit makes the existing file fail the executable check.
  fs::permissions(notExecutable, fs::perms::owner_read | fs::perms::owner_write);
  const struct
  {
    std::string simulator;
    std::string firstError;
  } cases[] = {
    {(tmp.Path() / "missing").string(), "The simulator \"" + (tmp.Path() / "missing").string() + "\" does not exist."},
    {notExecutable.string(), "The simulator \"" + notExecutable.string() + "\" is not an executable file."},
    {"vexa-no-such-simulator", "The simulator \"vexa-no-such-simulator\" is not an executable program in PATH ("}};
  // The error must be the first error line, and the save folder must not exist, so the check runs
  // before generation.
  for (const auto &c : cases)
  {
    ChildProcess brannow(Brannow_EXECUTABLE, {"-s", (tmp.Path() / "save").string(), "-m", c.simulator}, AsAJob());
    ASSERT_TRUE(brannow.WaitFor(TimeGuard)) << c.simulator;
    EXPECT_EQ(1, brannow.ExitCode()) << brannow.Err();
    EXPECT_EQ(0u, FirstErrorLine(brannow.Err()).find(c.firstError)) << brannow.Err();
    EXPECT_FALSE(fs::exists(tmp.Path() / "save")) << "a phantom was made for nothing";
  }
  // The peak memory over all children launched so far stays below the guard.
  EXPECT_LT(PeakResidentKiBOfChildren(), MemoryGuardKiB);
}

namespace
{
  class BrannowStopped : public ::testing::TestWithParam<StopCase>
  {
  };
}

TEST_P(BrannowStopped, ItsSimulatorRunEndsWithIt)
{
  // The shared helper runs the program with these arguments and sends the case's signal; "-e"
  // keeps generation short.
  ExpectTheSignalEndsTheRun(
    Brannow_EXECUTABLE,
    [](const std::string &sim, const std::string &save) {
      return std::vector<std::string>{"-s", save, "-m", sim, "-e"};
    },
    GetParam());
}

// Each instance is named after its stop case.
INSTANTIATE_TEST_SUITE_P(Signals,
                         BrannowStopped,
                         ::testing::ValuesIn(StopCases),
                         [](const ::testing::TestParamInfo<StopCase> &info) { return std::string(info.param.name); });
