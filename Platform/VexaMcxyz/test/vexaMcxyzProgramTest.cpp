// VexaMcxyz run as a process, on volumes written by the test.

#include <itkImage.h>
#include <itkImageFileReader.h>
#include <itkImageFileWriter.h>
#include <itkMetaDataObject.h>
#include <itkNrrdImageIO.h>
#include <itkVectorImage.h>

#include <vexaTestChildProcess.h>
#include <vexaTestHostileFiles.h>
#include <vexaTestTemporaryFolder.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>

namespace
{
  using RunResult = vexa::test::ProgramResult;

  using vexa::test::FirstLine;

  /** The optical properties of a test volume: uniform, or a clear top layer over tissue. */
  struct Medium
  {
    // Coefficients are per cm. A scattering of 1e6 is reported as "1e+06/cm" in
    // HostileNumbersAreRefusedBeforeTheRun, and absorption is handled the same way.
    float absorption = 1.0f;
    float scattering = 30.0f;
    float anisotropy = 0.9f;
    // The number of z slices, counted from z = 0, that get zero absorption, zero scattering and a
    // zero fourth component. Anisotropy stays set in every voxel.
    int clearLayers = 2;
    // Voxel counts along x, y and z. With the default 12 × 16 × 10, the fluence buffer index is x
    // + 12 * (y + 16 * z), which the tests below use.
    int size[3] = {12, 16, 10};
    // One spacing serves all three axes. 0.5 mm is 0.05 cm, the divisor in the tests'
    // beam-position arithmetic, such as 0.25 / 0.05 = 5 voxels.
    double spacingMm = 0.5;
  };

  // Each test gets a fresh TemporaryFolder, so tests can reuse file names such as "in.nrrd"
  // without seeing each other's files.
  class SimulatorProgramTest : public ::testing::Test
  {
  protected:
    /** Runs a program (the simulator unless named); the time limit guards against a run that would not end. */
    static RunResult Run(const std::vector<std::string> &args,
                         std::chrono::seconds timeLimit = std::chrono::seconds(120),
                         const std::string &program = VexaMcxyz_EXECUTABLE)
    {
      // The result carries the exit code, standard output, standard error and whether the time
      // limit ended the run. The tests check all of these.
      return vexa::test::RunProgram(program, args, timeLimit);
    }

    /** A volume of the medium, 4 components per voxel as the generator writes them. */
    std::string WriteVolume(const std::string &name, const Medium &medium = Medium())
    {
      using Image = itk::VectorImage<float, 3>;
      Image::Pointer img = Image::New();
      Image::RegionType region;
      for (int i = 0; i < 3; ++i)
        region.SetSize(i, medium.size[i]);
      img->SetRegions(region);
      // Component order is absorption, scattering, anisotropy, then a fourth value that is 1 in
      // tissue and 0 in the clear layers.
      img->SetNumberOfComponentsPerPixel(4);
      const double spacing[3] = {medium.spacingMm, medium.spacingMm, medium.spacingMm};
      const double origin[3] = {0, 0, 0};
      img->SetSpacing(spacing);
      img->SetOrigin(origin);
      // The buffer must be allocated before SetPixel writes into it.
      img->Allocate();
      for (int z = 0; z < medium.size[2]; ++z)
        for (int y = 0; y < medium.size[1]; ++y)
          for (int x = 0; x < medium.size[0]; ++x)
          {
            itk::VariableLengthVector<float> v(4);
            // With the default clearLayers = 2, slices z = 0 and z = 1 are clear, and tissue
            // starts at z = 2.
            const bool clear = z < medium.clearLayers;
            v[0] = clear ? 0.0f : medium.absorption;
            v[1] = clear ? 0.0f : medium.scattering;
            v[2] = medium.anisotropy;
            v[3] = clear ? 0.0f : 1.0f;
            // Index order is {x, y, z}, which matches the x-fastest buffer layout the tests index
            // by hand.
            Image::IndexType idx = {{x, y, z}};
            img->SetPixel(idx, v);
          }
      // The path lies inside the test's own folder. Callers pass names with spaces so that the
      // program must take each path as one argument.
      const std::string path = m_Folder.File(name);
      itk::ImageFileWriter<Image>::Pointer w = itk::ImageFileWriter<Image>::New();
      w->SetImageIO(itk::NrrdImageIO::New());
      w->SetFileName(path);
      w->SetInput(img);
      // The volume is written compressed, so the program under test has to read compressed NRRD
      // data.
      w->UseCompressionOn();
      w->Update();
      return path;
    }

    std::string WriteProbe(const std::string &name, const std::string &sources)
    {
      const std::string path = m_Folder.File(name);
      // The temporary stream is flushed and closed at the end of this statement, so the file is
      // complete before any run reads it.
      std::ofstream(path) << "<probe>" << sources << "</probe>\n";
      return path;
    }

    // The fluence is read as a single-component float volume.
    itk::Image<float, 3>::Pointer ReadFluence(const std::string &path)
    {
      using Image = itk::Image<float, 3>;
      itk::ImageFileReader<Image>::Pointer r = itk::ImageFileReader<Image>::New();
      r->SetImageIO(itk::NrrdImageIO::New());
      r->SetFileName(path);
      r->Update();
      return r->GetOutput();
    }

    // ExposeMetaData leaves value untouched when the key is absent, so a missing key comes back as
    // an empty string rather than an error.
    static std::string HeaderValue(const itk::Image<float, 3>::Pointer &image, const std::string &key)
    {
      std::string value;
      itk::ExposeMetaData<std::string>(image->GetMetaDataDictionary(), key, value);
      return value;
    }

    vexa::test::TemporaryFolder m_Folder;
  };
}

TEST_F(SimulatorProgramTest, WritesTheFluenceOfTheVolume)
{
  // The space in the name checks that the path reaches the program as one argument.
  const std::string in = WriteVolume("in put.nrrd");
  const std::string out = m_Folder.File("flu ence.nrrd");
  // -yo sets the lateral beam offset, -n the photon count, -seed the random seed and -threads the
  // worker count. All of these are read back from the summary or the header.
  const RunResult r = Run({"-i", in, "-o", out, "-yo", "0.25", "-n", "3000", "-seed", "5", "-threads", "2"});
  ASSERT_EQ(0, r.exitCode) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("3000 photons on 2 threads")) << r.out;
  // The summary line must name the output path.
  EXPECT_NE(std::string::npos, r.out.find(out)) << r.out;

  itk::Image<float, 3>::Pointer f = ReadFluence(out);
  // The fluence keeps the input's 12 × 16 × 10 grid and its 0.5 mm spacing.
  EXPECT_EQ(12u, f->GetLargestPossibleRegion().GetSize()[0]);
  EXPECT_EQ(16u, f->GetLargestPossibleRegion().GetSize()[1]);
  EXPECT_EQ(10u, f->GetLargestPossibleRegion().GetSize()[2]);
  EXPECT_DOUBLE_EQ(0.5, f->GetSpacing()[1]);
  std::string offset, seed;
  EXPECT_TRUE(itk::ExposeMetaData<std::string>(f->GetMetaDataDictionary(), "mcxyz_lateral_offset_cm", offset));
  EXPECT_TRUE(itk::ExposeMetaData<std::string>(f->GetMetaDataDictionary(), "mcxyz_seed", seed));
  // Header values are compared as text, exactly as they were given on the command line.
  EXPECT_EQ("0.25", offset);
  EXPECT_EQ("5", seed);
  // In the clear layer the incoming beam crosses its own column once per packet, 1 / (dx dy) = 400 /cm^2;
  // elsewhere there only light scattered back out of the tissue passes. The beam lies 0.25 cm beside
  // the centre: voxel y = 8 + 0.25 / 0.05 = 13.
  const float *p = f->GetBufferPointer();
  // Voxel x = 6, y = 13, z = 1 is buffer index 6 + 12 * 29 = 354. It lies in the second clear
  // slice, in the beam's column.
  EXPECT_GE(p[6 + 12 * (13 + 16 * 1)], 400.0f);
  // Voxel y = 8 is the centre column, which the offset beam misses, so only back-scattered light
  // reaches it.
  EXPECT_LT(p[6 + 12 * (8 + 16 * 1)], 100.0f);

  // the same seed gives the same fluence on any number of threads, within the rounding of the sums
  for (const char *threads : {"1", "2", "8"})
  {
    // Every iteration overwrites the same file, and each run is compared with the first run's
    // fluence p.
    const std::string again = m_Folder.File("again.nrrd");
    const RunResult a = Run({"-i", in, "-o", again, "-yo", "0.25", "-n", "3000", "-seed", "5", "-threads", threads});
    ASSERT_EQ(0, a.exitCode) << a.err;
    itk::Image<float, 3>::Pointer g = ReadFluence(again);
    // the shares are totals summed in a fixed order: the same to the last digit
    for (const char *key : {"mcxyz_absorbed_fraction", "mcxyz_escaped_fraction"})
      EXPECT_EQ(HeaderValue(f, key), HeaderValue(g, key)) << key << ", " << threads << " threads";
    const float *q = g->GetBufferPointer();
    // The tolerance is relative, 2e-7 of the first run's value, so voxels that were zero must stay
    // exactly zero.
    for (int v = 0; v < 12 * 16 * 10; ++v)
      ASSERT_NEAR(p[v], q[v], 2e-7 * p[v]) << threads << " threads, voxel " << v;
  }
}

TEST_F(SimulatorProgramTest, ProbeFileDefinesTheIlluminationAndAnEmptyPathMeansTheDefault)
{
  const std::string in = WriteVolume("in.nrrd");
  const std::string probe = m_Folder.File("probe file.xml");
  {
    std::ofstream p(probe);
    // The source sits 0.2 cm left of centre and 1 cm above the volume; y = 0 is the centre row.
    p << "<probe><source x=\"-0.2\" y=\"0\" z=\"-1\"/></probe>\n";
  }
  ASSERT_EQ(0, Run({"-i", in, "-o", m_Folder.File("p.nrrd"), "-p", probe, "-n", "500", "-seed", "1"}).exitCode);
  // An empty argument after -p must fall back to the default beam instead of failing to open a
  // file.
  ASSERT_EQ(0, Run({"-i", in, "-o", m_Folder.File("d.nrrd"), "-p", "", "-n", "500", "-seed", "1"}).exitCode);
  itk::Image<float, 3>::Pointer probeImage = ReadFluence(m_Folder.File("p.nrrd"));
  itk::Image<float, 3>::Pointer defaultImage = ReadFluence(m_Folder.File("d.nrrd"));
  const float *withProbe = probeImage->GetBufferPointer();
  const float *byDefault = defaultImage->GetBufferPointer();
  // the incoming beam shows in the clear layer (see above): x = 6 - 0.2 / 0.05 = 2 for the probe
  EXPECT_GE(withProbe[2 + 12 * (8 + 16 * 0)], 400.0f);
  EXPECT_LT(withProbe[6 + 12 * (8 + 16 * 0)], 100.0f);
  // The default beam enters the centre column x = 6, which the probe run leaves dark.
  EXPECT_GE(byDefault[6 + 12 * (8 + 16 * 0)], 400.0f);
  EXPECT_LT(byDefault[2 + 12 * (8 + 16 * 0)], 100.0f);
}

// The cases below show the exit codes: 1 for a wrong command line, printed with the usage text; 2
// for a failure while reading, checking or writing; 0 for -h.
TEST_F(SimulatorProgramTest, FaultsEndWithAReasonAndACode)
{
  const std::string in = WriteVolume("in.nrrd");
  const std::string out = m_Folder.File("out.nrrd");

  // A missing -o fails with code 1, before any file is opened.
  RunResult r = Run({"-i", in});
  EXPECT_EQ(1, r.exitCode);
  EXPECT_NE(std::string::npos, r.err.find("no output file given (-o)")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("Usage: VexaMcxyz")) << r.err;

  // A non-numeric count is refused, and the message quotes the bad text back.
  r = Run({"-i", in, "-o", out, "-n", "lots"});
  EXPECT_EQ(1, r.exitCode);
  EXPECT_NE(std::string::npos, r.err.find("got \"lots\"")) << r.err;

  // A missing input file gives code 2, and the message names the file.
  r = Run({"-i", m_Folder.File("missing.nrrd"), "-o", out});
  EXPECT_EQ(2, r.exitCode);
  EXPECT_NE(std::string::npos, r.err.find("missing.nrrd")) << r.err;

  r = Run({"-i", in, "-o", out, "-p", m_Folder.File("no probe.xml"), "-n", "10"});
  EXPECT_EQ(2, r.exitCode);
  EXPECT_NE(std::string::npos, r.err.find("no probe.xml")) << r.err;

  // The output's folder does not exist, so the write fails after the run.
  r = Run({"-i", in, "-o", m_Folder.File("missing folder/out.nrrd"), "-n", "10"});
  EXPECT_EQ(2, r.exitCode);
  EXPECT_NE(std::string::npos, r.err.find("Cannot write")) << r.err;

  // -h prints its help on standard output, and that help lists -yo.
  r = Run({"-h"});
  EXPECT_EQ(0, r.exitCode);
  EXPECT_NE(std::string::npos, r.out.find("-yo")) << r.out;

  // None of the failed runs above may leave an output file behind.
  std::ifstream never(out);
  EXPECT_FALSE(never.good());
}

TEST_F(SimulatorProgramTest, HostileNumbersAreRefusedBeforeTheRun)
{
  struct Case
  {
    const char *name;
    Medium medium;
    const char *probe; // sources of a probe file; none: the default beam
    const char *firstErrorLine;
  };
  // 3e38 is close to the largest float. The other two media exceed their limits by smaller
  // margins.
  Medium huge;
  huge.scattering = 3e38f;
  Medium million;
  million.scattering = 1e6f;
  Medium absorber;
  absorber.absorption = 1e5f;
  const Case cases[] = {
    {"scattering near the float limit", huge, nullptr,
     "scattering coefficient of 3e+38/cm, above the limit of 1000/cm"},
    {"scattering of a million per cm", million, nullptr,
     "scattering coefficient of 1e+06/cm, above the limit of 1000/cm"},
    {"absorption beyond the limit", absorber, nullptr,
     "absorption coefficient of 100000/cm, above the limit of 10000/cm"},
    {"direction that overflows a float", Medium(), "<source dirX=\"1e400\"/>", "attribute \"dirX\" is not a number"},
    {"zero direction", Medium(), "<source dirX=\"0\" dirY=\"0\" dirZ=\"0\"/>", "no direction (zero vector)"},
    {"tiny zero direction", Medium(), "<source dirX=\"-0\" dirZ=\"0e-400\"/>", "no direction (zero vector)"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    // Each case rewrites "in.nrrd" with its own medium.
    const std::string in = WriteVolume("in.nrrd", c.medium);
    const std::string out = m_Folder.File("out.nrrd");
    std::vector<std::string> args = {"-i", in, "-o", out, "-n", "1000", "-seed", "1"};
    // A null probe means no -p argument, so the run uses the default beam.
    if (c.probe)
    {
      args.push_back("-p");
      args.push_back(WriteProbe("probe.xml", c.probe));
    }
    // The 60 s limit, together with the timedOut check, requires the refusal to come before any
    // photons are traced.
    const RunResult r = Run(args, std::chrono::seconds(60));
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(2, r.exitCode);
    // find returning 0 means standard error begins with the program's prefix.
    EXPECT_EQ(0u, r.err.find("VexaMcxyz: ")) << r.err;
    // The reason must appear on the first line of the error output, not further down.
    EXPECT_NE(std::string::npos, FirstLine(r.err).find(c.firstErrorLine)) << r.err;
    EXPECT_FALSE(std::ifstream(out).good());
  }

  // the limits themselves are tissue, and run
  Medium limits;
  // Values exactly at the limits run, so both limits are inclusive.
  limits.absorption = 1e4f;
  limits.scattering = 1e3f;
  const RunResult r =
    Run({"-i", WriteVolume("limits.nrrd", limits), "-o", m_Folder.File("limits out.nrrd"), "-n", "200"});
  EXPECT_EQ(0, r.exitCode) << r.err;
}

TEST_F(SimulatorProgramTest, AHugeProbeDirectionIsNormalisedNotLost)
{
  const std::string in = WriteVolume("in.nrrd");
  // 1e200 fits in a double, but its square does not. A length taken as the root of summed squares
  // would overflow here, yet the run must trace the same paths as with the unit direction below.
  const std::string huge = WriteProbe("huge.xml", "<source x=\"-0.2\" z=\"-0.1\" dirX=\"1e200\" dirZ=\"1e200\"/>");
  const std::string unit = WriteProbe("unit.xml", "<source x=\"-0.2\" z=\"-0.1\" dirX=\"1\" dirZ=\"1\"/>");
  ASSERT_EQ(0, Run({"-i", in, "-o", m_Folder.File("huge.nrrd"), "-p", huge, "-n", "500", "-seed", "3"}).exitCode);
  ASSERT_EQ(0, Run({"-i", in, "-o", m_Folder.File("unit.nrrd"), "-p", unit, "-n", "500", "-seed", "3"}).exitCode);
  itk::Image<float, 3>::Pointer a = ReadFluence(m_Folder.File("huge.nrrd"));
  itk::Image<float, 3>::Pointer b = ReadFluence(m_Folder.File("unit.nrrd"));
  const float *pa = a->GetBufferPointer();
  const float *pb = b->GetBufferPointer();
  // Same seed, and directions that should normalise to the same unit vector, so the two fluences
  // must agree to float rounding.
  for (int v = 0; v < 12 * 16 * 10; ++v)
    ASSERT_NEAR(pb[v], pa[v], 2e-7 * pb[v]) << v;
  // the 45-degree beam crosses the clear layers: voxel x = 6 - 0.2 / 0.05 + 0.1 / 0.05 = 4 of the top row
  EXPECT_GT(pa[4 + 12 * (8 + 16 * 0)], 100.0f);
}

TEST_F(SimulatorProgramTest, AMediumThatHoldsLightEndsAtTheInteractionCap)
{
  // A clear, strongly scattering 5 cm cube lit from its centre: a packet would need some
  // 10^7 interactions to wander out. The cap ends each after 10^6, and the summary says so.
  Medium trap;
  // With no absorption, a packet can only escape or be ended by the cap, which is why the shares
  // below must sum to one.
  trap.absorption = 0;
  trap.scattering = 1000;
  trap.anisotropy = 0;
  trap.clearLayers = 0;
  // 20 voxels × 2.5 mm gives the 5 cm cube.
  trap.size[0] = trap.size[1] = trap.size[2] = 20;
  trap.spacingMm = 2.5;
  // The source has no x or y, and z = 2.5 cm is half the cube's depth.
  const std::string probe = WriteProbe("centre.xml", "<source z=\"2.5\"/>");
  const std::string out = m_Folder.File("out.nrrd");
  // Only 8 packets are run, because each capped packet costs 10^6 interactions. Two threads
  // exercise the cap on more than one worker.
  const RunResult r =
    Run({"-i", WriteVolume("trap.nrrd", trap), "-o", out, "-p", probe, "-n", "8", "-threads", "2", "-seed", "1"},
        std::chrono::seconds(120));
  EXPECT_FALSE(r.timedOut);
  ASSERT_EQ(0, r.exitCode) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("absorbed 0, ")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("photons reached the cap of 1000000 interactions")) << r.out;
  itk::Image<float, 3>::Pointer f = ReadFluence(out);
  // Header values are text, so they are parsed back into numbers here.
  const double terminated = std::stod(HeaderValue(f, "mcxyz_terminated_fraction"));
  const double escaped = std::stod(HeaderValue(f, "mcxyz_escaped_fraction"));
  // More than half of the 8 packets must have been ended by the cap.
  EXPECT_GT(terminated, 0.5);
  // nothing is absorbed: every packet either left or was ended, and the shares say so exactly
  EXPECT_NEAR(1.0, terminated + escaped, 1e-12);
}

TEST_F(SimulatorProgramTest, MoreThreadsThanTheSystemStartsAreNamed)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The skip has to come before the ulimit shell runs, because sanitizer builds cannot start under
  // that address-space limit.
  GTEST_SKIP() << "the sanitizer's shadow memory does not run under the address-space limit this test sets";
#endif
  // Under a 2 GiB address-space limit 1024 threads of 8 MiB stacks cannot all start.
  const std::string in = WriteVolume("in.nrrd");
  const std::string out = m_Folder.File("out.nrrd");
  // In sh -c, $0 is the executable and "$@" the remaining arguments. exec replaces the shell with
  // the simulator under both limits. ulimit counts in KiB: 8192 KiB is 8 MiB of stack, and 2097152
  // KiB is 2 GiB. So 1024 threads would need 8 GiB.
  const RunResult r = Run({"-c", "ulimit -s 8192 && ulimit -v 2097152 && exec \"$0\" \"$@\"", VexaMcxyz_EXECUTABLE,
                           "-i", in, "-o", out, "-n", "100000", "-threads", "1024"},
                          std::chrono::seconds(120), "/bin/sh");
  // Failing to start its threads ends the run with code 2 and no output file.
  EXPECT_EQ(2, r.exitCode) << r.err;
  EXPECT_EQ(0u, FirstLine(r.err).find("VexaMcxyz: cannot start 1024 worker threads: the system refused thread "))
    << r.err;
  EXPECT_NE(std::string::npos, FirstLine(r.err).find("Run with fewer threads (-threads ")) << r.err;
  EXPECT_FALSE(std::ifstream(out).good());
}

TEST_F(SimulatorProgramTest, AtATerminalTheRunShowsHowFarItIsOnOneLine)
{
  const std::string in = WriteVolume("in.nrrd");
  const std::string out = m_Folder.File("out.nrrd");
  vexa::test::ChildProcess::Options options;
  // The child's standard error goes to a terminal here, the condition this test's name sets for
  // the progress line.
  options.errorOnTerminal = true;
  vexa::test::ChildProcess run(VexaMcxyz_EXECUTABLE, {"-i", in, "-o", out, "-n", "20000", "-threads", "2"}, options);
  ASSERT_TRUE(run.WaitFor(std::chrono::seconds(120)));
  ASSERT_EQ(0, run.ExitCode()) << run.Err();
  const std::string shown = run.Err();
  // states drawn over each other with a carriage return, the share never going back, the last one ended by a newline
  ASSERT_FALSE(shown.empty());
  // Exactly one newline, and it is the final character: every state is redrawn on the same line.
  EXPECT_EQ(shown.size() - 1, shown.find('\n')) << shown;
  // Even the first state starts with a carriage return.
  EXPECT_EQ(0u, shown.find("\rVexaMcxyz: ")) << shown;
  double share = 0;
  std::size_t states = 0;
  // Each carriage return starts one state. The loop parses every state, in order.
  for (std::size_t at = shown.find('\r'); at != std::string::npos; at = shown.find('\r', at + 1), ++states)
  {
    double next = -1;
    // %% matches a literal percent sign. A return of 1 means the share was parsed.
    ASSERT_EQ(1, std::sscanf(shown.c_str() + at, "\rVexaMcxyz: %lf %% of 20000 photons", &next)) << shown;
    // The share may repeat but never decrease.
    EXPECT_GE(next, share) << shown;
    share = next;
  }
  // The final state is the text after the last carriage return.
  const std::string last = shown.substr(shown.rfind('\r') + 1);
  EXPECT_EQ(0u, last.find("VexaMcxyz: 100.0 % of 20000 photons, ")) << last;
  EXPECT_NE(std::string::npos, last.find(" elapsed")) << last;
  // the summary goes to standard output as ever
  EXPECT_EQ(0u, run.Out().find("VexaMcxyz: 20000 photons on 2 threads")) << run.Out();
  // The summary is exactly one line, ended by the only newline.
  EXPECT_EQ(run.Out().size() - 1, run.Out().find('\n')) << run.Out();
}

TEST_F(SimulatorProgramTest, IntoAPipeTheRunWritesOnlyItsSummary)
{
  const std::string in = WriteVolume("in.nrrd");
  const std::string out = m_Folder.File("out.nrrd");
  // both streams into one pipe, as a script collecting the output has them
  const RunResult r =
    Run({"-c", "\"$0\" \"$@\" 2>&1 | cat", VexaMcxyz_EXECUTABLE, "-i", in, "-o", out, "-n", "20000", "-threads", "2"},
        std::chrono::seconds(120), "/bin/sh");
  ASSERT_EQ(0, r.exitCode) << r.err;
  EXPECT_EQ("", r.err);
  EXPECT_EQ(0u, r.out.find("VexaMcxyz: 20000 photons on 2 threads")) << r.out;
  EXPECT_EQ(r.out.size() - 1, r.out.find('\n')) << r.out;
  // No carriage return at all: when standard error is a pipe, no progress states are drawn.
  EXPECT_EQ(std::string::npos, r.out.find('\r')) << r.out;
}
