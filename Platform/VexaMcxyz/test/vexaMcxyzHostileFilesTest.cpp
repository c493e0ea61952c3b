// VexaMcxyz run as a process on hostile files: a damaged or lying input is
// refused before it is read, an output name that cannot hold NRRD is refused
// before the simulation starts, and an output that is a link, a FIFO or a
// device node stays what it was; an output that is the volume or the probe
// file, however it is spelt, is refused before the run. Every run is guarded
// against a hang and a runaway allocation with far more room than a sound run
// needs.

#include <vexaTestChildProcess.h>
#include <vexaTestHostileFiles.h>
#include <vexaTestTemporaryFolder.h>

#include "vexaMcxyzTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

namespace
{
  namespace fs = std::filesystem;
  using vexa::test::PeakResidentKiBOfChildren;
  using vexa::test::TemporaryFolder;

  // A sound run of these few photons takes well under a second and ~20 MB (a few times that under ASan).
  constexpr std::chrono::seconds TimeGuard(120);
  // 1024 * 1024 KiB is 1 GiB. It is compared with the children's peak resident size after each
  // run, while TimeGuard ends a run after 120 s and marks it timed out.
  constexpr long MemoryGuardKiB = 1024 * 1024;

  /** Runs the simulator (no shell). */
  vexa::test::ProgramResult RunSimulator(const std::vector<std::string> &args)
  {
    // The arguments reach the program as they are, so a name holding a space is passed as one
    // argument. The result gives the exit code, standard output and error, and whether TimeGuard
    // ended the run.
    return vexa::test::RunProgram(VexaMcxyz_EXECUTABLE, args, TimeGuard);
  }

  /** A small sound volume (mu_a, mu_s, g per voxel), gzip-compressed as the file bytes. */
  std::string CompressedVolume(const TemporaryFolder &folder)
  {
    // The file is written, read back as bytes and removed, so the caller gets only the bytes and
    // the folder holds only what each case makes itself.
    const std::string path = folder.File("volume source.nrrd");
    vexa::test::WriteUniformOpticalVolume(path, 6, true);
    const std::string bytes = vexa::test::ReadFile(path);
    fs::remove(path);
    return bytes;
  }

  using vexa::test::OldOutput;
  using vexa::test::OldOutputIntact;
  using HostileCase = vexa::test::HostileFileCase;
  // Cases call Replace(text, from, to) to rewrite a piece of text inside the volume's bytes.
  const auto Replace = &vexa::test::ReplaceAll;

  // the sound input is a compressed volume
  std::string SoundInputAndOldOutput(const TemporaryFolder &f,
                                     const std::string &in,
                                     const std::string &volume,
                                     const std::string &outName)
  {
    // The input is written first, then an old output is put at outName; its returned path becomes
    // the case's output, whose state the case's check inspects after the run.
    vexa::test::WriteBytes(in, volume);
    return vexa::test::OldOutputAt(f, outName);
  }

  // Each case gives its name and a prepare step that writes the input and returns the output path.
  // It also gives the exit code expected, the expected start of the first error line (checked by
  // ExpectFirstErrorLine with both paths) and a check run on the folder and output afterwards.
  const HostileCase HostileCases[] = {
    {"OutputNamedPng",
     [](const TemporaryFolder &f, const std::string &in, const std::string &volume) {
       // A .png name must be refused with exit 2 before anything is written, so the old output
       // keeps its contents.
       return SoundInputAndOldOutput(f, in, volume, "out.png");
     },
     2,
     "VexaMcxyz: Cannot write \"<out>\": the fluence is written as NRRD with its data attached; name the file *.nrrd",
     OldOutputIntact},
    {"OutputNamedNhdr",
     [](const TemporaryFolder &f, const std::string &in, const std::string &volume) {
       vexa::test::WriteBytes(in, volume);
       // No old file is placed at out.nhdr, so the check proves the refusal left nothing at that
       // path.
       return f.File("out.nhdr");
     },
     2, "VexaMcxyz: Cannot write \"<out>\": the fluence is written as NRRD with its data attached",
     [](const TemporaryFolder &, const std::string &out) { EXPECT_FALSE(fs::exists(out)); }},
    {"OutputInCapitals",
     [](const TemporaryFolder &f, const std::string &in, const std::string &volume) {
       vexa::test::WriteBytes(in, volume);
       // The upper-case suffix is accepted: the run succeeds and the file must begin with
       // "NRRD000".
       return f.File("OUT.NRRD");
     },
     0, "",
     [](const TemporaryFolder &, const std::string &out) { EXPECT_EQ(0u, vexa::test::ReadFile(out).find("NRRD000")); }},
    {"InputWithADamagedCrc",
     [](const TemporaryFolder &f, const std::string &in, const std::string &volume) {
       std::string damaged = volume;
       // A gzip trailer ends with a 4-byte CRC-32 and then a 4-byte length, so the byte 7 from the
       // end is the CRC's second byte. Flipping one bit there makes the stored CRC disagree with
       // the data.
       damaged[damaged.size() - 7] ^= 0x04;
       SoundInputAndOldOutput(f, in, damaged, "out.nrrd");
       return f.File("out.nrrd");
     },
     2, "VexaMcxyz: Cannot load \"<in>\": its compressed data is damaged: the CRC does not match.", OldOutputIntact},
    {"InputCutShort",
     [](const TemporaryFolder &f, const std::string &in, const std::string &volume) {
       // Dropping the last 40 bytes removes the 8-byte trailer and more, so the reader must report
       // a cut-short stream rather than a CRC mismatch.
       return SoundInputAndOldOutput(f, in, volume.substr(0, volume.size() - 40), "out.nrrd");
     },
     2, "VexaMcxyz: Cannot load \"<in>\": its compressed data is cut short.", OldOutputIntact},
    {"InputWithANanSpacing",
     [](const TemporaryFolder &f, const std::string &in, const std::string &volume) {
       // The text "(0,0,0.5)" is the third axis's direction, so the NaN lands there and the
       // refusal must name axis 3.
       return SoundInputAndOldOutput(f, in, Replace(volume, "(0,0,0.5)", "(0,0,nan)"), "out.nrrd");
     },
     2, "VexaMcxyz: Cannot load \"<in>\": the space direction of axis 3", OldOutputIntact},
    {"InputIsAFifo", // refused at once: an open that waited for a writer would hold the run for ever
     [](const TemporaryFolder &f, const std::string &in, const std::string &) {
       // If no FIFO can be made, the case throws, so the test errors instead of running on
       // something else.
       if (::mkfifo(in.c_str(), 0600) != 0)
         throw std::runtime_error("cannot make a FIFO");
       return vexa::test::OldOutputAt(f, "out.nrrd");
     },
     2, "VexaMcxyz: Cannot load \"<in>\": it is not a regular file.", OldOutputIntact},
    {"OutputIsALink",
     [](const TemporaryFolder &f, const std::string &in, const std::string &volume) {
       vexa::test::WriteBytes(in, volume);
       // The output is a symbolic link to a file in a results folder that holds the old output;
       // the run must succeed.
       return vexa::test::LinkToKeptFile(f, OldOutput);
     },
     0, "",
     [](const TemporaryFolder &f, const std::string &out) {
       // The link must stay a link and the new fluence must go through it into results/kept.nrrd.
       // The results folder must hold that one entry only, with nothing left beside the target.
       EXPECT_EQ(S_IFLNK, vexa::test::FileTypeAt(out));
       EXPECT_EQ(0u, vexa::test::ReadFile(f.File("results/kept.nrrd")).find("NRRD000"));
       EXPECT_EQ(1, std::distance(fs::directory_iterator(f.File("results")), fs::directory_iterator()));
     }},
    {"OutputIsANullDevice",
     [](const TemporaryFolder &f, const std::string &in, const std::string &volume) {
       vexa::test::WriteBytes(in, volume);
       // CharacterDeviceAt gives an empty path where no device node can be made, which the test
       // body turns into a skip; otherwise the run succeeds and the node stays a character device.
       return vexa::test::CharacterDeviceAt(f, "out.nrrd", 3);
     },
     0, "", [](const TemporaryFolder &, const std::string &out) { EXPECT_EQ(S_IFCHR, vexa::test::FileTypeAt(out)); }},
    {"OutputIsAFullDevice",
     [](const TemporaryFolder &f, const std::string &in, const std::string &volume) {
       vexa::test::WriteBytes(in, volume);
       // Here the write fails: exit 2 is expected, and only the start of the write error is fixed,
       // leaving the system's reason open. The node must still be a character device afterwards.
       return vexa::test::CharacterDeviceAt(f, "out.nrrd", 7);
     },
     2, "VexaMcxyz: Cannot write \"<out>\": ",
     [](const TemporaryFolder &, const std::string &out) { EXPECT_EQ(S_IFCHR, vexa::test::FileTypeAt(out)); }},
  };

  class SimulatorHostileFiles : public ::testing::TestWithParam<HostileCase>
  {
  };
}

TEST_P(SimulatorHostileFiles, AreRefusedClearlyAndLeaveTheOutputAsItWas)
{
  const HostileCase &c = GetParam();
  TemporaryFolder folder;
  const std::string in = folder.File("volume in.nrrd");
  // A fresh compressed volume goes to prepare, which writes the input and returns the output path.
  const std::string out = c.prepare(folder, in, CompressedVolume(folder));
  // An empty output path marks a case that cannot be set up in this environment.
  if (out.empty())
    GTEST_SKIP() << "device nodes can be made only as root";

  // 2000 photons, seed 3 and one thread keep each run small and repeatable.
  const auto r = RunSimulator({"-i", in, "-o", out, "-n", "2000", "-seed", "3", "-threads", "1"});
  EXPECT_FALSE(r.timedOut);
  // A refusal that still allocated a huge buffer would show here, well before a sound run's size.
  EXPECT_LT(PeakResidentKiBOfChildren(), MemoryGuardKiB);
  EXPECT_EQ(c.exitCode, r.exitCode) << r.err;
  vexa::test::ExpectFirstErrorLine(c, r.err, in, out);
  c.check(folder, out);
}

INSTANTIATE_TEST_SUITE_P(Files,
                         SimulatorHostileFiles,
                         ::testing::ValuesIn(HostileCases),
                         vexa::test::HostileFileCaseName);

TEST(SimulatorHostileFifo, AFifoAtTheOutputIsWrittenToAndStaysAFifo)
{
  TemporaryFolder folder;
  const std::string in = folder.File("volume.nrrd"), out = folder.File("fluence.nrrd");
  vexa::test::WriteBytes(in, CompressedVolume(folder));
  ASSERT_EQ(0, ::mkfifo(out.c_str(), 0600));
  std::string received;
  // The reader must start before the run: opening a FIFO for writing blocks until a reader has it
  // open, so the run would otherwise wait until TimeGuard.
  std::thread reader([&] { received = vexa::test::ReadFile(out); });
  const auto r = RunSimulator({"-i", in, "-o", out, "-n", "2000", "-seed", "3", "-threads", "1"});
  // ReadFile returns at end of file once the simulator closes its end, so the join follows the
  // run.
  reader.join();
  EXPECT_EQ(0, r.exitCode) << r.err;
  // The FIFO must not be replaced by a regular file.
  EXPECT_EQ(S_IFIFO, vexa::test::FileTypeAt(out));
  EXPECT_EQ(0u, received.find("NRRD000")) << received.substr(0, 40);
}

namespace
{
  using vexa::test::OutputIsInputCase;
  using vexa::test::OutputIsInputPaths;

  class SimulatorOutputIsVolume : public ::testing::TestWithParam<OutputIsInputCase>
  {
  };

  class SimulatorOutputIsProbe : public ::testing::TestWithParam<OutputIsInputCase>
  {
  };

  /** Runs the simulator on the case and expects it refused with both files as they were. */
  void ExpectRefused(const OutputIsInputPaths &paths, const std::vector<std::string> &args)
  {
    // Both files are read before the run so that the helper can compare them with what is there
    // afterwards.
    const std::string inputBytes = vexa::test::ReadFile(paths.input), keptBytes = vexa::test::ReadFile(paths.kept);
    // An empty kept file would make that comparison prove nothing.
    ASSERT_FALSE(keptBytes.empty());
    const auto r = RunSimulator(args);
    vexa::test::ExpectOutputOverInputRefused(r.exitCode, r.err, paths, inputBytes, keptBytes);
    EXPECT_EQ("", r.out); // no summary: nothing was simulated
  }
}

TEST_P(SimulatorOutputIsVolume, IsRefusedAndTheVolumeKept)
{
  TemporaryFolder folder;
  const std::string volume = folder.File("volume.nrrd");
  vexa::test::WriteBytes(volume, CompressedVolume(folder));
  // The case turns the volume path into the paths it uses: the input, an output spelling, and the
  // file whose bytes must stay.
  const OutputIsInputPaths paths = GetParam().prepare(folder, volume);
  ExpectRefused(paths, {"-i", paths.input, "-o", paths.output, "-n", "2000", "-seed", "3", "-threads", "1"});
}

TEST_P(SimulatorOutputIsProbe, IsRefusedAndTheProbeFileKept)
{
  TemporaryFolder folder;
  const std::string volume = folder.File("volume.nrrd"), probe = folder.File("probe file.xml");
  const std::string volumeBytes = CompressedVolume(folder);
  vexa::test::WriteBytes(volume, volumeBytes);
  // A one-source probe, so the run has a probe file that the output spelling reaches.
  vexa::test::WriteBytes(probe, "<probe><source x=\"-0.2\" y=\"0\" z=\"-1\"/></probe>\n");
  const OutputIsInputPaths paths = GetParam().prepare(folder, probe);
  ExpectRefused(paths,
                {"-i", volume, "-p", paths.input, "-o", paths.output, "-n", "2000", "-seed", "3", "-threads", "1"});
  // The volume is also an input of this run and must stay byte for byte as it was.
  EXPECT_TRUE(volumeBytes == vexa::test::ReadFile(volume));
}

// The volume cases come from OutputIsInputCases and the probe cases from FileSpelledAsOutputCases;
// OutputIsInputCaseName names both.
INSTANTIATE_TEST_SUITE_P(Spellings,
                         SimulatorOutputIsVolume,
                         ::testing::ValuesIn(vexa::test::OutputIsInputCases()),
                         vexa::test::OutputIsInputCaseName);

INSTANTIATE_TEST_SUITE_P(Spellings,
                         SimulatorOutputIsProbe,
                         ::testing::ValuesIn(vexa::test::FileSpelledAsOutputCases()),
                         vexa::test::OutputIsInputCaseName);
