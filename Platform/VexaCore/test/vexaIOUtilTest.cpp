/*
 * Checks vexa::IOUtil's saving and loading of NRRD images, each test working inside its own
 * TemporaryFolder. Round trips compare pixel bytes and geometry for many pixel types, in both the
 * attached (.nrrd) and the detached (.nhdr plus data file) layouts. Table-driven cases write
 * headers byte for byte and expect a refusal whose text names the file, or a clean load.
 * Thread-based cases replace names, headers or folders while loads run and require every load to
 * match what it checked. The remaining tests cover save refusals, the adjustable data-size limit,
 * and saves that fail part way.
 */
#include "vexaTestNrrdFiles.h"
#include "vexaTestTemporaryFolder.h"

#include <vexaException.h>
#include <vexaIOUtil.h>
#include <vexaImageReadAccessor.h>
#include <vexaImageWriteAccessor.h>
#include <vexaPixelTypeTraits.h>
#include <vorlenLogSink.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
  using ::testing::HasSubstr;
  using ::testing::Not;
  using vexa::test::TemporaryFolder;

  // One round-trip case. The name serves as both the test's name and the base of its file names,
  // and the number of entries in dims gives the image's dimension.
  struct RoundTripCase
  {
    const char *name;
    // Called inside the test body, so the PixelType is built only when the case runs.
    std::function<vexa::PixelType()> type;
    std::vector<unsigned int> dims;
  };

  // Builds an image of the given type and size whose raw bytes follow (i * 7 + 3) % 251: byte 0 is
  // 3, byte 1 is 10, byte 36 is 255 % 251 = 4. The fill is by byte, so it serves every pixel type,
  // and comparisons elsewhere use memcmp, so float bit patterns need no meaning.
  vexa::Image::Pointer MakePatternImage(const vexa::PixelType &type, const std::vector<unsigned int> &dims)
  {
    vexa::Image::Pointer image = vexa::Image::New();
    image->Initialize(type, static_cast<unsigned int>(dims.size()), dims.data());
    vexa::ImageWriteAccessor access(image);
    auto *bytes = static_cast<unsigned char *>(access.GetData());
    for (std::size_t i = 0; i < access.GetSize(); ++i)
      bytes[i] = static_cast<unsigned char>((i * 7 + 3) % 251);
    return image;
  }

  // Gives every time step the same geometry. When rotated is set, the first two axes are turned
  // 0.3 radians within the x-y plane. The matrix is set before the spacing and origin.
  void SetGeometry(vexa::Image *image, bool rotated)
  {
    for (unsigned int t = 0; t < image->GetTimeSteps(); ++t)
    {
      vexa::BaseGeometry *g = image->GetGeometry(t);
      if (rotated)
      {
        vexa::AffineMatrix3D m;
        m.SetIdentity();
        const double a = 0.3;
        m[0][0] = std::cos(a);
        m[0][1] = -std::sin(a);
        m[1][0] = std::sin(a);
        m[1][1] = std::cos(a);
        g->GetIndexToWorldTransform()->SetMatrix(m);
      }
      vexa::Vector3D spacing;
      spacing[0] = 0.5;
      spacing[1] = 0.25;
      // Only images of three or more dimensions get a third spacing of 2 and an origin z of 30; 2D
      // images keep 1 and 0.
      spacing[2] = image->GetDimension() > 2 ? 2.0 : 1.0;
      g->SetSpacing(spacing);
      vexa::Point3D origin;
      origin[0] = 10;
      origin[1] = -20;
      origin[2] = image->GetDimension() > 2 ? 30 : 0;
      g->SetOrigin(origin);
    }
  }

  // The ASSERTs on type and dimension return from this void helper at once, so the byte comparison
  // never runs on images of different shape. Geometry is compared to 1e-9 and pixels bit for bit.
  void ExpectSameImage(const vexa::Image &expected, const vexa::Image &actual)
  {
    ASSERT_EQ(expected.GetPixelType(), actual.GetPixelType());
    ASSERT_EQ(expected.GetDimension(), actual.GetDimension());
    for (unsigned int i = 0; i < expected.GetDimension(); ++i)
      EXPECT_EQ(expected.GetDimension(i), actual.GetDimension(i));
    EXPECT_TRUE(vexa::Equal(*expected.GetGeometry(), *actual.GetGeometry(), 1e-9, true));
    vexa::ImageReadAccessor a(&expected), b(&actual);
    ASSERT_EQ(a.GetSize(), b.GetSize());
    EXPECT_EQ(0, std::memcmp(a.GetData(), b.GetData(), a.GetSize()));
  }
}

class IOUtilRoundTrip : public ::testing::TestWithParam<RoundTripCase>
{
};

// Each case is saved and reloaded four times: unrotated and rotated, each as .nrrd and as .nhdr.
TEST_P(IOUtilRoundTrip, KeepsPixelsAndGeometry)
{
  const RoundTripCase &c = GetParam();
  TemporaryFolder folder;
  for (const bool rotated : {false, true})
  {
    vexa::Image::Pointer image = MakePatternImage(c.type(), c.dims);
    SetGeometry(image, rotated);
    for (const char *ext : {".nrrd", ".nhdr"})
    {
      // For example, "float3d-rotated.nhdr". The names differ across the loops, so no save
      // overwrites another.
      const std::string path = folder.File(std::string(c.name) + (rotated ? "-rotated" : "") + ext);
      vexa::IOUtil::Save(image, path);
      vexa::Image::Pointer loaded = vexa::IOUtil::LoadFirstAs<vexa::Image>(path);
      ASSERT_TRUE(loaded) << path;
      // Set only after the null check, whose failure message already names the path.
      SCOPED_TRACE(path);
      ExpectSameImage(*image, *loaded);
    }
  }
}

// Fourteen cases covering the scalar types, two RGB types, and 3D and 4D shapes; two larger sizes
// (640 x 480, 64 x 32 x 16) go beyond the small 7 x 5 default. The name generator turns each
// case's name into its test name, so the names must be unique.
INSTANTIATE_TEST_SUITE_P(
  Types,
  IOUtilRoundTrip,
  ::testing::Values(
    RoundTripCase{"uchar2d", [] { return vexa::CreateScalarPixelType<unsigned char>(); }, {7, 5}},
    RoundTripCase{"char2d", [] { return vexa::CreateScalarPixelType<char>(); }, {7, 5}},
    RoundTripCase{"short2d", [] { return vexa::CreateScalarPixelType<short>(); }, {7, 5}},
    RoundTripCase{"ushort2d", [] { return vexa::CreateScalarPixelType<unsigned short>(); }, {640, 480}},
    RoundTripCase{"int2d", [] { return vexa::CreateScalarPixelType<int>(); }, {7, 5}},
    RoundTripCase{"uint2d", [] { return vexa::CreateScalarPixelType<unsigned int>(); }, {7, 5}},
    RoundTripCase{"float2d", [] { return vexa::CreateScalarPixelType<float>(); }, {7, 5}},
    RoundTripCase{"double2d", [] { return vexa::CreateScalarPixelType<double>(); }, {7, 5}},
    RoundTripCase{
      "rgb2d", [] { return vexa::CreatePixelType<unsigned char, itk::RGBPixel<unsigned char>>(3); }, {7, 5}},
    RoundTripCase{"rgbfloat2d", [] { return vexa::CreatePixelType<float, itk::RGBPixel<float>>(3); }, {7, 5}},
    RoundTripCase{"ushort3d", [] { return vexa::CreateScalarPixelType<unsigned short>(); }, {9, 7, 5}},
    RoundTripCase{"float3d", [] { return vexa::CreateScalarPixelType<float>(); }, {64, 32, 16}},
    RoundTripCase{"double3d", [] { return vexa::CreateScalarPixelType<double>(); }, {9, 7, 5}},
    RoundTripCase{"float4d", [] { return vexa::CreateScalarPixelType<float>(); }, {6, 5, 4, 3}}),
  [](const ::testing::TestParamInfo<RoundTripCase> &info) { return std::string(info.param.name); });

// Five loads must each throw a vexa::Exception whose text contains the path: a missing file, a
// text file, an unknown extension, a truncated NRRD, and the folder itself.
TEST(IOUtil, LoadNamesTheFileInEveryFailure)
{
  TemporaryFolder folder;
  const std::string missing = folder.File("missing.nrrd");
  const std::string notAnImage = folder.File("text.nrrd");
  std::ofstream(notAnImage) << "this is not an image\n";
  const std::string unknownType = folder.File("image.xyz");
  std::ofstream(unknownType) << "x";
  const std::string truncated = folder.File("truncated.nrrd");
  // The header claims 100 * 100 floats, 40000 bytes, yet only the four bytes "abcd" follow the
  // blank line.
  std::ofstream(truncated) << "NRRD0004\ntype: float\ndimension: 2\nsizes: 100 100\nencoding: raw\nendian: "
                              "little\n\nabcd";

  for (const std::string &path : {missing, notAnImage, unknownType, truncated, folder.Path().string()})
  {
    try
    {
      vexa::IOUtil::Load(path);
      ADD_FAILURE() << "no exception for " << path;
    }
    catch (const vexa::Exception &e)
    {
      EXPECT_THAT(e.GetDescription(), HasSubstr(path));
    }
  }
}

// Save must throw for a null image, an image never initialised, an image described as having no
// pixels, and a float image given a .png name. A missing target folder must be named in the error.
TEST(IOUtil, SaveRefusesWhatItCannotWriteAndLeavesNoPartialFiles)
{
  TemporaryFolder folder;
  vexa::Image::Pointer uninitialised = vexa::Image::New();
  vexa::Image::Pointer noPixels = vexa::Image::New();
  const unsigned int dims[] = {3, 3};
  noPixels->Initialize(vexa::CreateScalarPixelType<float>(), 2, dims);
  const std::string path = folder.File("out.nrrd");
  EXPECT_THROW(vexa::IOUtil::Save(nullptr, path), vexa::Exception);
  EXPECT_THROW(vexa::IOUtil::Save(uninitialised, path), vexa::Exception);
  EXPECT_THROW(vexa::IOUtil::Save(noPixels, path), vexa::Exception);
  vexa::Image::Pointer image = MakePatternImage(vexa::CreateScalarPixelType<float>(), {3, 3});
  EXPECT_THROW(vexa::IOUtil::Save(image, folder.File("out.png")), vexa::Exception);
  try
  {
    vexa::IOUtil::Save(image, folder.File("no/such/folder/out.nrrd"));
    ADD_FAILURE() << "saved into a folder that does not exist";
  }
  catch (const vexa::Exception &e)
  {
    EXPECT_THAT(e.GetDescription(), HasSubstr("no/such/folder/out.nrrd"));
  }
  // a folder given as the output is told as a folder, whatever its name looks like
  std::filesystem::create_directory(folder.File("results"));
  std::filesystem::create_directory(folder.File("results.nrrd"));
  // Two existing folders, one of them named like an NRRD file, plus a trailing-slash name that
  // exists and one that does not. Each must be refused as a folder, and not by the extension-based
  // writer lookup.
  for (const char *name : {"results", "results.nrrd", "results/", "new/"})
  {
    try
    {
      vexa::IOUtil::Save(image, folder.File(name));
      ADD_FAILURE() << "saved to the folder " << name;
    }
    catch (const vexa::Exception &e)
    {
      EXPECT_THAT(e.GetDescription(), HasSubstr("folder")) << name;
      EXPECT_THAT(e.GetDescription(), Not(HasSubstr("no writer"))) << name;
    }
  }
  // Removed so that the listing below sees only out.nrrd.
  std::filesystem::remove(folder.File("results"));
  std::filesystem::remove(folder.File("results.nrrd"));

  // overwriting replaces the file; nothing else stays in the folder
  vexa::IOUtil::Save(image, path);
  vexa::Image::Pointer other = MakePatternImage(vexa::CreateScalarPixelType<float>(), {5, 2});
  vexa::IOUtil::Save(other, path);
  // A first dimension of 5 belongs to the second image (the first had 3), so the load shows the
  // overwrite took effect.
  EXPECT_EQ(5u, vexa::IOUtil::LoadImage(path)->GetDimension(0));
  // Every directory entry is counted, so a temporary file left behind by either Save shows up as
  // an extra name.
  unsigned int files = 0;
  for (const auto &entry : std::filesystem::directory_iterator(folder.Path()))
  {
    ++files;
    EXPECT_EQ("out.nrrd", entry.path().filename().string());
  }
  EXPECT_EQ(1u, files);
}

namespace
{
  // Replaces the first occurrence of from. If it is absent, a non-fatal failure is recorded and
  // the text comes back unchanged.
  std::string Replaced(std::string text, const std::string &from, const std::string &to)
  {
    const auto at = text.find(from);
    EXPECT_NE(std::string::npos, at) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  }

  /** A 7 x 5 float image written by ITK's own writer with gzip-compressed pixels. */
  std::string CompressedNrrd(const TemporaryFolder &folder)
  {
    // Writes the ITK-compressed file into the same folder as the case file, under a different
    // name, and returns its bytes.
    const std::string path = folder.File("compressed-source.nrrd");
    vexa::test::WriteCompressedNrrdWithItk(MakePatternImage(vexa::CreateScalarPixelType<float>(), {7, 5}), path);
    return vexa::test::ReadFile(path);
  }

  // A 2 x 2 little-endian float header with neither an encoding line nor the closing blank line,
  // so each case adds its own fields and the blank line. RawData's 16 bytes are exactly 2 * 2 * 4.
  const std::string RawHeader = "NRRD0004\ntype: float\ndimension: 2\nsizes: 2 2\nendian: little\n";
  const std::string RawData = std::string(16, '\x01');

  // The bytes function always receives the compressed file, even when a case ignores it. The error
  // text is matched as a substring after "Cannot load "<path>": ".
  struct HostileFileCase
  {
    const char *name;
    /** The file's bytes, given a gzip-compressed NRRD file to start from. */
    std::function<std::string(const std::string &compressed)> bytes;
    /** What the error says after the file's name; empty: the file loads. */
    const char *error;
  };

  // Worked numbers: 1e308 * 2 exceeds the double maximum near 1.8e308; 1e300 / 1e-10 = 1e310 (the
  // sign is dropped in the message); 1e150 / 1e-160 = 1e310; 1e-320 lies below the smallest normal
  // double; 1024 * 1024 * 768 * 4 = 3221225472; 100000 * 100000 * 8 = 80000000000, more than the
  // default of 2^32 = 4294967296; (2^32)^3 * 8 = 2^99.
  const HostileFileCase HostileFiles[] = {
    {"NanSpacing", [](const std::string &) { return RawHeader + "spacings: nan 0.5\nencoding: raw\n\n" + RawData; },
     "the spacing of axis 0 is nan"},
    {"InfiniteSpacing",
     [](const std::string &) { return RawHeader + "spacings: 0.5 1e400\nencoding: raw\n\n" + RawData; },
     "the spacing of axis 1 is inf"},
    {"ZeroSpacing", [](const std::string &) { return RawHeader + "spacings: 0 0.5\nencoding: raw\n\n" + RawData; },
     "the spacing of axis 0 is 0"},
    // finite spacings whose arithmetic is not: the image would open and draw nothing
    {"HugeAndSubnormalSpacings",
     [](const std::string &) { return RawHeader + "spacings: 1e308 1e-320\nencoding: raw\n\n" + RawData; },
     "the spacing of axis 1 is 1e-320, too close to zero to compute with"},
    {"ExtentBeyondTheLargestNumber",
     [](const std::string &) { return RawHeader + "spacings: 1e308 0.5\nencoding: raw\n\n" + RawData; },
     "the spacing of axis 0 is 1e+308: times the axis's size, 2, the extent is beyond the largest number"},
    {"RatioBeyondTheLargestNumber",
     [](const std::string &) { return RawHeader + "spacings: 1e-10 -1e300\nencoding: raw\n\n" + RawData; },
     "the spacing of axis 1 is 1e+300 and the spacing of axis 0 is 1e-10: their ratio is beyond the largest number"},
    {"RatioOfSpaceDirectionsBeyondTheLargestNumber",
     [](const std::string &) {
       // A 2 x 2 uchar image needs four pixel bytes, hence the four 'x' characters here and in the
       // other uchar cases.
       return "NRRD0004\ntype: uchar\ndimension: 2\nsizes: 2 2\nspace dimension: 2\n"
              "space directions: (1e150,0) (0,1e-160)\nencoding: raw\n\n" +
              std::string(4, 'x');
     },
     "the spacing of axis 0 (the length of its space direction \"(1e150,0)\") is 1e+150 and the spacing of axis 1 "
     "(the length of its space direction \"(0,1e-160)\") is "},
    {"SpaceDirectionWhoseLengthIsBeyondTheLargestNumber",
     [](const std::string &) {
       return "NRRD0004\ntype: uchar\ndimension: 2\nsizes: 2 2\nspace dimension: 2\n"
              "space directions: (1e200,0) (0,1)\nencoding: raw\n\n" +
              std::string(4, 'x');
     },
     "the space direction of axis 0 is \"(1e200,0)\"; its length, the spacing, must be a finite number"},
    {"ZeroSpaceDirection",
     [](const std::string &) {
       // Sizes 2 2 1 still come to four uchar bytes; the zero vector on axis 1 is the only defect.
       return "NRRD0004\ntype: uchar\ndimension: 3\nsizes: 2 2 1\nspace: left-posterior-superior\n"
              "space directions: (0.5,0,0) (0,0,0) (0,0,1)\nencoding: raw\n\n" +
              std::string(4, 'x');
     },
     "the space direction of axis 1 is \"(0,0,0)\";"},
    {"NanSpaceDirection",
     [](const std::string &) {
       return "NRRD0004\ntype: uchar\ndimension: 2\nsizes: 2 2\nspace dimension: 2\n"
              "space directions: (0.5,0) (nan,0)\nencoding: raw\n\n" +
              std::string(4, 'x');
     },
     "the space direction of axis 1 is \"(nan,0)\";"},
    {"InfiniteSpaceDirectionAsWritten",
     [](const std::string &) {
       // The spacing inside the direction must be quoted exactly as written. 1e400 cannot be held
       // as a double.
       return "NRRD0004\ntype: uchar\ndimension: 3\nsizes: 2 2 1\nspace: left-posterior-superior\n"
              "space directions: (1e400, 0,0)   (0,1,0) (0,0,1)\nencoding: raw\n\n" +
              std::string(4, 'x');
     },
     "the space direction of axis 0 is \"(1e400, 0,0)\";"},
    {"RawPartShorterThanTheClaim",
     [](const std::string &) {
       // 3221225472 bytes are claimed, but only the 16 bytes of RawData follow.
       return "NRRD0004\ntype: float\ndimension: 3\nsizes: 1024 1024 768\nencoding: raw\n\n" + RawData;
     },
     "its header claims 3221225472 bytes of pixel data, the file holds 16 bytes"},
    {"DetachedDataMissing", [](const std::string &) { return RawHeader + "encoding: raw\ndata file: nowhere.raw\n"; },
     "nowhere.raw\" does not exist"},
    {"NoDataAtAll", [](const std::string &) { return RawHeader + "encoding: raw\n"; }, "the pixel data is missing"},
    {"ClaimBeyondTheMaximum",
     [](const std::string &) {
       return "NRRD0004\ntype: double\ndimension: 2\nsizes: 100000 100000\nencoding: raw\n\n";
     },
     "claims 80000000000 bytes of pixel data, more than the largest allowed, 4294967296 bytes."},
    {"ClaimBeyond64Bits",
     [](const std::string &) {
       return "NRRD0004\ntype: double\ndimension: 3\nsizes: 4294967296 4294967296 4294967296\nencoding: raw\n\n";
     },
     "more than 2^64 bytes"},
    {"NegativeSize",
     [](const std::string &) { return "NRRD0004\ntype: float\ndimension: 2\nsizes: 2 -2\nencoding: raw\n\n"; },
     "its size \"-2\" is not a count"},
    {"Bzip2", [](const std::string &) { return RawHeader + "encoding: bzip2\n\n" + RawData; },
     "bzip2-compressed pixel data is not supported"},
    {"GzipCrcDamaged",
     [](std::string z) {
       // In a gzip file the last eight bytes hold the CRC-32 and then the uncompressed length.
       // This flips bits in the CRC's first byte.
       z[z.size() - 8] ^= 0x55;
       return z;
     },
     "its compressed data is damaged: the CRC does not match"},
    {"GzipLengthDamaged",
     [](std::string z) {
       // The last byte is the top byte of the stored length, so flipping its low bit changes the
       // length by 2^24.
       z[z.size() - 1] ^= 0x01;
       return z;
     },
     "its compressed data is damaged: the length does not match"},
    {"GzipCutShort", [](const std::string &z) { return z.substr(0, z.size() - 20); },
     "its compressed data is cut short"},
    {"GzipHoldsLessThanTheClaim", [](const std::string &z) { return Replaced(z, "sizes: 7 5", "sizes: 7 50"); },
     "its compressed data holds 140 bytes, its header claims 1400 bytes"},
    {"GzipHoldsMoreThanTheClaim", [](const std::string &z) { return Replaced(z, "sizes: 7 5", "sizes: 7 2"); },
     "its compressed data holds more than the 56 bytes"},
    {"GzipFollowedByGarbage", [](const std::string &z) { return z + "garbage"; },
     "followed by bytes that are not compressed data"},
    // what must still load
    {"GzipIntact", [](const std::string &z) { return z; }, ""},
    {"NanSpacingOfAComponentAxis",
     [](const std::string &) {
       // The first axis is of kind vector, a component axis, so its nan spacing is allowed. Sizes
       // 2 2 1 of float still come to RawData's 16 bytes.
       return "NRRD0004\ntype: float\ndimension: 3\nsizes: 2 2 1\nendian: little\nspacings: nan 0.5 0.25\n"
              "kinds: vector domain domain\n"
              "encoding: raw\n\n" +
              RawData;
     },
     ""},
    {"NegativeSpacing",
     [](const std::string &) { return RawHeader + "spacings: -0.3 0.5\nencoding: raw\n\n" + RawData; }, ""},
    // nanometres are small, not broken, and so is a micrometre beside a kilometre
    {"NanometreSpacings",
     [](const std::string &) { return RawHeader + "spacings: 1e-9 1e-9\nencoding: raw\n\n" + RawData; }, ""},
    {"NanometreSpaceDirections",
     [](const std::string &) {
       return "NRRD0004\ntype: uchar\ndimension: 2\nsizes: 2 2\nspace dimension: 2\n"
              "space directions: (1e-9,0) (0,1e-9)\nencoding: raw\n\n" +
              std::string(4, 'x');
     },
     ""},
    {"MicrometreBesideKilometre",
     [](const std::string &) { return RawHeader + "spacings: 1e-3 1e6\nencoding: raw\n\n" + RawData; }, ""},
  };

  // An empty fixture, needed only so TEST_P can take HostileFileCase parameters.
  class IOUtilHostileFile : public ::testing::TestWithParam<HostileFileCase>
  {
  };
}

// A case with an empty error must load through LoadImage without throwing. Every other case must
// throw from Load with the common prefix and the case's text. The gzip mutations rely on the
// compressed file's size: 7 * 5 * 4 = 140 bytes, against 7 * 50 * 4 = 1400 and 7 * 2 * 4 = 56
// claimed.
TEST_P(IOUtilHostileFile, IsRefusedBeforeItsPixelsAreReadOrLoadsWhenSound)
{
  const HostileFileCase &c = GetParam();
  TemporaryFolder folder;
  const std::string path = folder.File(std::string(c.name) + ".nrrd");
  // CompressedNrrd runs for every case, even those that ignore its bytes.
  vexa::test::WriteBytes(path, c.bytes(CompressedNrrd(folder)));
  if (std::string(c.error).empty())
  {
    EXPECT_NO_THROW(vexa::IOUtil::LoadImage(path));
    return;
  }
  try
  {
    vexa::IOUtil::Load(path);
    ADD_FAILURE() << "loaded " << path;
  }
  catch (const vexa::Exception &e)
  {
    // The prefix, with the quoted full path, is shared by every refusal.
    EXPECT_THAT(e.GetDescription(), HasSubstr("Cannot load \"" + path + "\": "));
    EXPECT_THAT(e.GetDescription(), HasSubstr(c.error));
  }
}

INSTANTIATE_TEST_SUITE_P(Files,
                         IOUtilHostileFile,
                         ::testing::ValuesIn(HostileFiles),
                         [](const ::testing::TestParamInfo<HostileFileCase> &info) {
                           return std::string(info.param.name);
                         });

namespace
{
  /** A header as other writers spell it, whose pixels are the bytes 1 2 3 4 after `prefix`. */
  struct HeaderSpellingCase
  {
    const char *name;
    const char *dataFile; ///< where the data file is, in the test's folder; "": the pixels follow the header
    const char *prefix;   ///< bytes before the pixels
    /** The header, given the test's folder. */
    std::function<std::string(const std::string &folder)> header;
  };

  // A 2 x 2 uchar raw header: four pixel bytes, with neither a data file line nor the closing
  // blank line.
  const std::string UcharHeader = "NRRD0004\ntype: uchar\ndimension: 2\nsizes: 2 2\nencoding: raw\n";

  // Worked skips: "line skip: 2" passes "a line\n" and "another\n"; "line skip: 3" passes lines
  // ended by \r\n, \r and \n; "byte skip: 3" passes "abc"; under the NRRD format, "byte skip: -1"
  // takes the pixels as the file's last bytes, whatever precedes them.
  const HeaderSpellingCase HeaderSpellings[] = {
    {"Spaced", "pixels.raw", "", [](const std::string &) { return UcharHeader + "data file: pixels.raw\n"; }},
    {"OneWord", "pixels.raw", "", [](const std::string &) { return UcharHeader + "datafile: pixels.raw\n"; }},
    {"Capitals", "pixels.raw", "", [](const std::string &) { return UcharHeader + "Data File: pixels.raw\n"; }},
    {"CrLf", "pixels.raw", "",
     [](const std::string &) {
       // Each line ends in \r\n, including the data file line, whose value must not keep the
       // carriage return.
       return "NRRD0004\r\ntype: uchar\r\ndimension: 2\r\nsizes: 2 2\r\nencoding: raw\r\ndata file: pixels.raw\r\n";
     }},
    {"Subfolder", "sub/pixels.raw", "",
     [](const std::string &) { return UcharHeader + "data file: sub/pixels.raw\n"; }},
    {"Absolute", "elsewhere/pixels.raw", "",
     [](const std::string &folder) { return UcharHeader + "data file: " + folder + "/elsewhere/pixels.raw\n"; }},
    {"LineSkip", "pixels.raw", "a line\nanother\n",
     [](const std::string &) { return UcharHeader + "line skip: 2\ndata file: pixels.raw\n"; }},
    {"ByteSkipFromTheEnd", "pixels.raw", "whatever precedes",
     [](const std::string &) { return UcharHeader + "byte skip: -1\ndata file: pixels.raw\n"; }},
    // the pixels attached
    {"AttachedLineSkip", "", "a line\r\nanother\rthird\n",
     [](const std::string &) { return UcharHeader + "line skip: 3\n\n"; }},
    {"AttachedByteSkip", "", "abc", [](const std::string &) { return UcharHeader + "byteskip: 3\n\n"; }},
    {"AttachedByteSkipFromTheEnd", "", "whatever precedes",
     [](const std::string &) { return UcharHeader + "byte skip: -1\n\n"; }},
    {"AttachedCrLf", "", "skipped\r\n",
     [](const std::string &) {
       // Both the skipped line and the blank line ending the header end in \r\n.
       return "NRRD0004\r\ntype: uchar\r\ndimension: 2\r\nsizes: 2 2\r\nencoding: raw\r\nline skip: 1\r\n\r\n";
     }},
    // a lone carriage return ends a line, as old Mac writers end them
    {"AttachedLoneCarriageReturns", "", "",
     [](const std::string &) { return "NRRD0004\rtype: uchar\rdimension: 2\rsizes: 2 2\rencoding: raw\r\r"; }},
    {"AttachedFieldAfterACarriageReturn", "", "",
     [](const std::string &) {
       // The comment line ends with a lone \r, so "encoding: raw" must be read as a field of its
       // own.
       return "NRRD0004\ntype: uchar\ndimension: 2\nsizes: 2 2\n# a comment\rencoding: raw\n\n";
     }},
    {"AttachedOldVersion", "", "",
     [](const std::string &) { return "NRRD0001\ntype: uchar\ndimension: 2\nsizes: 2 2\nencoding: raw\n\n"; }},
  };

  class IOUtilHeaderSpelling : public ::testing::TestWithParam<HeaderSpellingCase>
  {
  };
}

// the reader is handed a copy of the checked header that names the opened
// pixel data: the header's own spelling must still mean what it meant
TEST_P(IOUtilHeaderSpelling, LoadsThePixelsItsHeaderPlaces)
{
  // Both subfolders are created for every case, so any data file path resolves. An attached case
  // gets a .nrrd with the pixels appended; a detached one gets a .nhdr plus a separate data file.
  const HeaderSpellingCase &c = GetParam();
  TemporaryFolder folder;
  std::filesystem::create_directory(folder.File("sub"));
  std::filesystem::create_directory(folder.File("elsewhere"));
  // The prefix comes first, so the load only passes if the skip rules land exactly on the final
  // four bytes.
  const std::string pixels = std::string(c.prefix) + "\x01\x02\x03\x04";
  const bool attached = std::string(c.dataFile).empty();
  const std::string path = folder.File(attached ? "image.nrrd" : "image.nhdr");
  vexa::test::WriteBytes(path, c.header(folder.Path().string()) + (attached ? pixels : ""));
  if (!attached)
    vexa::test::WriteBytes(folder.File(c.dataFile), pixels);
  vexa::Image::Pointer image = vexa::IOUtil::LoadImage(path);
  const vexa::ImageReadAccessor read(image);
  ASSERT_EQ(4u, read.GetSize());
  // Exactly the four bytes 1 2 3 4 must come back; any skipped prefix byte would show here.
  EXPECT_EQ(std::string("\x01\x02\x03\x04"), std::string(static_cast<const char *>(read.GetData()), 4));
}

INSTANTIATE_TEST_SUITE_P(Headers,
                         IOUtilHeaderSpelling,
                         ::testing::ValuesIn(HeaderSpellings),
                         [](const ::testing::TestParamInfo<HeaderSpellingCase> &info) {
                           return std::string(info.param.name);
                         });

// Neither name is a regular file: the FIFO has no writer, and the link to /dev/zero reaches a
// device. Both are checked when loaded directly and when named as a detached header's data file.
TEST(IOUtil, AFifoOrDeviceIsRefusedWithoutBeingRead)
{
  TemporaryFolder folder;
  const std::string fifo = folder.File("pipe.nrrd");
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600)); // nobody writes: reading it would block for ever
  const std::string device = folder.File("zeros.nrrd");
  std::filesystem::create_symlink("/dev/zero", device); // reading it would never end
  // the same as a detached header's data file
  const std::string pipeHeader = folder.File("pipe.nhdr");
  vexa::test::WriteBytes(pipeHeader, RawHeader + "encoding: raw\ndata file: pipe.nrrd\n");
  const std::string zerosHeader = folder.File("zeros.nhdr");
  vexa::test::WriteBytes(zerosHeader, RawHeader + "encoding: raw\ndata file: zeros.nrrd\n");
  // The detached cases quote the data file's full path, which equals the FIFO or link path because
  // "data file" is resolved in the header's own folder.
  const std::pair<std::string, std::string> cases[] = {
    {fifo, "it is not a regular file."},
    {device, "it is not a regular file."},
    {pipeHeader, "its data file \"" + fifo + "\" is not a regular file."},
    {zerosHeader, "its data file \"" + device + "\" is not a regular file."},
  };
  for (const auto &[path, why] : cases)
  {
    try
    {
      vexa::IOUtil::Load(path);
      ADD_FAILURE() << "loaded " << path;
    }
    catch (const vexa::Exception &e)
    {
      EXPECT_THAT(e.GetDescription(), HasSubstr("Cannot load \"" + path + "\": " + why));
    }
  }
}

namespace
{
  /** A name at which a FIFO and a valid file take turns while an NRRD file is loaded. */
  struct SwapCase
  {
    const char *name;
    const char *loaded;  ///< the file given to Load
    const char *swapped; ///< the name that is now the FIFO, now the file that was saved there
  };

  // The third case swaps image.raw, the data file Save writes beside image.nhdr.
  const SwapCase Swaps[] = {
    {"AttachedFile", "image.nrrd", "image.nrrd"},
    {"DetachedHeader", "image.nhdr", "image.nhdr"},
    {"DetachedDataFile", "image.nhdr", "image.raw"},
  };

  class IOUtilSwappedForAFifo : public ::testing::TestWithParam<SwapCase>
  {
  };
}

// Whatever stands at a name when it is checked, ITK must read that and not
// open the name again: a FIFO that took the file's place meanwhile would
// block the loading thread (often the GUI's) for ever in open().
TEST_P(IOUtilSwappedForAFifo, EveryLoadReadsTheRightPixelsOrRefusesAndNoneBlocks)
{
  using Clock = std::chrono::steady_clock;
  // Saves a 32 x 16 ushort image (1024 bytes). Three threads then run: a swapper alternating the
  // name between the FIFO and the saved file, a watchdog that frees stalled loads, and this thread
  // loading for two seconds.
  const SwapCase &c = GetParam();
  TemporaryFolder folder;
  vexa::Image::Pointer image = MakePatternImage(vexa::CreateScalarPixelType<unsigned short>(), {32, 16});
  const std::string path = folder.File(c.loaded);
  vexa::IOUtil::Save(image, path);
  const std::string swapped = folder.File(c.swapped);
  const std::string valid = folder.File("valid");
  const std::string fifo = folder.File("fifo");
  const std::string next = folder.File("next");
  // The hard link "valid" keeps the saved file's contents reachable after its name has been
  // replaced by the FIFO.
  ASSERT_EQ(0, ::link(swapped.c_str(), valid.c_str()));
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));

  std::atomic<bool> done{false};
  // each turn puts a link to the FIFO or to the valid file in place in one step
  std::thread swapper([&] {
    // link fails while "next" still exists, and that turn then does nothing. rename moves "next"
    // over the swapped name in one step and frees "next" for the following turn.
    for (bool toFifo = true; !done; toFifo = !toFifo)
      if (::link((toFifo ? fifo : valid).c_str(), next.c_str()) == 0)
        ::rename(next.c_str(), swapped.c_str());
  });
  // a load that makes no progress for this long is blocked on the FIFO: it
  // is let go (a reader waiting in open() for a writer is released by one)
  // and the test fails, rather than hanging
  std::atomic<std::uint64_t> loads{0};
  std::atomic<bool> blocked{false};
  std::thread watchdog([&] {
    // seen and since track the last change of the loads counter; only a stall of more than ten
    // seconds counts as blocked.
    std::uint64_t seen = loads;
    Clock::time_point since = Clock::now();
    while (!done)
    {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (loads != seen)
      {
        seen = loads;
        since = Clock::now();
      }
      else if (Clock::now() - since > std::chrono::seconds(10))
      {
        blocked = true;
        // Under POSIX, opening a FIFO for writing with O_NONBLOCK succeeds only while a reader has
        // it open, and it releases a reader waiting in open(). It is retried every 50 ms for as
        // long as the stall lasts.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
          ::close(writer);
      }
    }
  });

  const vexa::ImageReadAccessor expected(image);
  std::uint64_t loaded = 0, refused = 0;
  std::string wrong;
  // Stops at two seconds or at the first wrong result, whichever comes first.
  for (const Clock::time_point end = Clock::now() + std::chrono::seconds(2); Clock::now() < end && wrong.empty();)
  {
    try
    {
      vexa::Image::Pointer result = vexa::IOUtil::LoadImage(path);
      const vexa::ImageReadAccessor pixels(result);
      if (pixels.GetSize() != expected.GetSize() ||
          std::memcmp(pixels.GetData(), expected.GetData(), expected.GetSize()) != 0)
        wrong = "a load read other pixels than those saved";
      else
        ++loaded;
    }
    catch (const vexa::Exception &e)
    {
      // Only "is not a regular file." counts as a proper refusal of the FIFO; any other error text
      // is recorded as wrong.
      if (std::string(e.GetDescription()).find("is not a regular file.") != std::string::npos)
        ++refused;
      else
        wrong = e.GetDescription();
    }
    ++loads;
  }
  // Both helper threads poll done, and they are joined before the checks, so neither outlives the
  // locals it captured.
  done = true;
  swapper.join();
  watchdog.join();

  EXPECT_FALSE(blocked) << "a load blocked on the FIFO";
  EXPECT_EQ("", wrong);
  // both took their turns under the name while loads ran
  EXPECT_GT(loaded, 0u);
  // At least one load and one refusal show that both the file and the FIFO held the name during
  // the loop.
  EXPECT_GT(refused, 0u);
}

INSTANTIATE_TEST_SUITE_P(Names,
                         IOUtilSwappedForAFifo,
                         ::testing::ValuesIn(Swaps),
                         [](const ::testing::TestParamInfo<SwapCase> &info) { return std::string(info.param.name); });

// Whoever may write the file itself can rewrite its header at any moment:
// each load reads one header, the one it checked, however often the header
// is read (ITK reads it twice, and its NRRD library frees the buffer it is
// given when the second reading claims another size).
TEST(IOUtil, AHeaderRewrittenWhileTheFileIsLoadedIsReadAsChecked)
{
  TemporaryFolder folder;
  const std::string path = folder.File("image.nrrd");
  const std::string header = "NRRD0004\ntype: uchar\ndimension: 2\nsizes: 2 2\nencoding: raw\n\n";
  // Bytes 1 to 81: enough for a 9 x 9 claim, and a 2 x 2 claim reads only the first four.
  std::string data(81, '\0');
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>(i + 1);
  vexa::test::WriteBytes(path, header + data); // as long as either header claims
  const int writer = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  // The first "2 2" in the header is the sizes value, since the dimension line has none.
  const off_t sizes = static_cast<off_t>(header.find("2 2"));

  std::atomic<bool> done{false};
  std::thread rewriter([&] {
    // "9 9" and "2 2" have the same length, so the header's size and the pixel offset never
    // change.
    for (bool large = true; !done; large = !large)
      if (::pwrite(writer, large ? "9 9" : "2 2", 3, sizes) != 3)
        break;
  });
  std::uint64_t small = 0, large = 0, torn = 0;
  std::string wrong;
  using Clock = std::chrono::steady_clock;
  for (const Clock::time_point end = Clock::now() + std::chrono::seconds(2); Clock::now() < end && wrong.empty();)
  {
    try
    {
      vexa::Image::Pointer image = vexa::IOUtil::LoadImage(path);
      const vexa::ImageReadAccessor pixels(image);
      // a reading may catch the rewrite half done ("9 2"): any of the four is a header
      const std::size_t expected = std::size_t(image->GetDimension(0)) * image->GetDimension(1);
      if (pixels.GetSize() != expected || std::memcmp(pixels.GetData(), data.data(), expected) != 0)
        wrong = "a load read other pixels than those its header claims";
      else
        ++(expected == 4 ? small : expected == 81 ? large : torn);
    }
    catch (const vexa::Exception &e)
    {
      wrong = e.GetDescription();
    }
  }
  done = true;
  rewriter.join();
  ::close(writer);
  // The writer descriptor is closed only after the rewriter has been joined, as that thread writes
  // through it.
  EXPECT_EQ("", wrong);
  EXPECT_GT(small, 0u);
  EXPECT_GT(large, 0u);
}

// A detached header's data file is found in the folder the header was read
// from: a folder swapped meanwhile pairs neither folder's header with the
// other's data file.
TEST(IOUtil, AHeaderAndItsDataFileComeFromOneFolderWhileTheFolderIsSwapped)
{
  // The two pairs differ in both size and pixels: a 4 x 4 pattern image and an 8 x 8 image of
  // 0x5a. Any header paired with the other folder's data file then fails on size or content.
  TemporaryFolder folder;
  // the two pairs differ in size and pixels, so that any mix of them shows
  vexa::Image::Pointer small = MakePatternImage(vexa::CreateScalarPixelType<unsigned char>(), {4, 4});
  vexa::Image::Pointer large = MakePatternImage(vexa::CreateScalarPixelType<unsigned char>(), {8, 8});
  {
    vexa::ImageWriteAccessor access(large);
    std::memset(access.GetData(), 0x5a, access.GetSize());
  }
  std::filesystem::create_directory(folder.File("a"));
  std::filesystem::create_directory(folder.File("b"));
  vexa::IOUtil::Save(small, folder.File("a/image.nhdr"));
  vexa::IOUtil::Save(large, folder.File("b/image.nhdr"));
  const std::string link = folder.File("image");
  const std::string next = folder.File("next");
  // The relative target "a" resolves against the link's own folder. The swapper replaces the link
  // with one step of symlink then rename.
  std::filesystem::create_directory_symlink("a", link);

  std::atomic<bool> done{false};
  std::thread swapper([&] {
    for (bool toB = true; !done; toB = !toB)
      if (::symlink(toB ? "b" : "a", next.c_str()) == 0)
        ::rename(next.c_str(), link.c_str());
  });
  std::uint64_t fromA = 0, fromB = 0;
  std::string wrong;
  using Clock = std::chrono::steady_clock;
  for (const Clock::time_point end = Clock::now() + std::chrono::seconds(2); Clock::now() < end && wrong.empty();)
  {
    try
    {
      vexa::Image::Pointer result = vexa::IOUtil::LoadImage(folder.File("image/image.nhdr"));
      const vexa::ImageReadAccessor pixels(result);
      // The pair is identified by its first dimension, 4 for folder a and 8 for folder b.
      const bool isSmall = result->GetDimension(0) == 4;
      const vexa::ImageReadAccessor expected(isSmall ? small : large);
      if (pixels.GetSize() != expected.GetSize() ||
          std::memcmp(pixels.GetData(), expected.GetData(), expected.GetSize()) != 0)
        wrong = "a header was read with another folder's data file";
      else
        ++(isSmall ? fromA : fromB);
    }
    catch (const vexa::Exception &e)
    {
      wrong = e.GetDescription();
    }
  }
  done = true;
  swapper.join();
  EXPECT_EQ("", wrong);
  EXPECT_GT(fromA, 0u);
  EXPECT_GT(fromB, 0u);
}

// A spacing of -0.3 keeps its sign in the index-to-world matrix but is reported as 0.3 by
// GetSpacing.
TEST(IOUtil, ANegativeSpacingTurnsTheAxisRound)
{
  TemporaryFolder folder;
  const std::string path = folder.File("negative.nrrd");
  vexa::test::WriteBytes(path, RawHeader + "spacings: -0.3 0.5\nencoding: raw\n\n" + RawData);
  vexa::Image::Pointer image = vexa::IOUtil::LoadImage(path);
  const auto &matrix = image->GetGeometry(0)->GetIndexToWorldTransform()->GetMatrix();
  EXPECT_NEAR(-0.3, matrix[0][0], 1e-12);
  EXPECT_NEAR(0.5, matrix[1][1], 1e-12);
  EXPECT_NEAR(0.3, image->GetGeometry(0)->GetSpacing()[0], 1e-12);
}

// EXPECT_DOUBLE_EQ allows a few units in the last place, so the tiny spacings must arrive
// essentially unchanged.
TEST(IOUtil, NanometreSpacingsLoadAsWritten)
{
  TemporaryFolder folder;
  const std::string path = folder.File("nanometres.nrrd");
  vexa::test::WriteBytes(path, RawHeader + "spacings: 1e-9 2.5e-9\nencoding: raw\n\n" + RawData);
  const vexa::Vector3D spacing = vexa::IOUtil::LoadImage(path)->GetGeometry(0)->GetSpacing();
  EXPECT_DOUBLE_EQ(1e-9, spacing[0]);
  EXPECT_DOUBLE_EQ(2.5e-9, spacing[1]);
}

// A 7 x 5 float image needs 140 bytes. A limit of 139 refuses it and 140 lets it load, so the
// limit is inclusive.
TEST(IOUtil, TheMaximumDataSizeIsSetThroughTheInterface)
{
  TemporaryFolder folder;
  const std::string path = folder.File("image.nrrd");
  vexa::IOUtil::Save(MakePatternImage(vexa::CreateScalarPixelType<float>(), {7, 5}), path); // 140 bytes
  // Starts from the default, so the limit this test sets is the only change in play.
  ASSERT_EQ(vexa::IOUtil::DefaultMaximumDataSize, vexa::IOUtil::GetMaximumDataSize());
  vexa::IOUtil::SetMaximumDataSize(139);
  {
    // The text a user is shown names no function; the log tells a developer which one sets the limit.
    vorlen::CapturingSink log;
    try
    {
      vexa::IOUtil::Load(path);
      ADD_FAILURE() << "loaded beyond the maximum";
    }
    catch (const vexa::Exception &e)
    {
      EXPECT_EQ("Cannot load \"" + path +
                  "\": its header claims 140 bytes of pixel data, more than the largest "
                  "allowed, 139 bytes.",
                e.GetDescription());
    }
    // The log line repeats the user text and names the setter. The exception text leaves the
    // setter out.
    EXPECT_EQ(std::vector<std::string>{"Cannot load \"" + path +
                                       "\": its header claims 140 bytes of pixel data, more than the largest allowed, "
                                       "139 bytes. The largest allowed is set by vexa::IOUtil::SetMaximumDataSize."},
              log.Texts(1));
  }
  vexa::IOUtil::SetMaximumDataSize(140);
  EXPECT_NO_THROW(vexa::IOUtil::Load(path));
  // The limit persists beyond this test, so it is put back to the default.
  vexa::IOUtil::SetMaximumDataSize(vexa::IOUtil::DefaultMaximumDataSize);
}

namespace
{
  /** Every name in the folder, hidden ones included. */
  std::set<std::string> Names(const std::filesystem::path &folder)
  {
    // directory_iterator does not report "." or "..".
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
      names.insert(entry.path().filename().string());
    return names;
  }

  // One failed save: a float image of the given dims, saved while a per-file size limit is in
  // force.
  struct FailedSaveCase
  {
    const char *name;
    const char *extension;
    std::vector<unsigned int> dims; ///< of the new float image
    // Bytes per file: 100 cuts into either header; 1000 leaves a header whole but cuts the 64 * 64
    // * 4 = 16384 pixel bytes, which sit in the .nrrd itself or in the separate data file of an
    // .nhdr.
    rlim_t limit;                   ///< bytes per file the "disk" takes
  };

  // the header of either kind is some 280 bytes; 16384 bytes of pixels
  const FailedSaveCase FailedSaves[] = {
    {"NrrdHeaderCut", ".nrrd", {2, 2}, 100},
    {"NrrdPixelsCut", ".nrrd", {64, 64}, 1000},
    {"NhdrHeaderCut", ".nhdr", {2, 2}, 100},
    {"NhdrDataCut", ".nhdr", {64, 64}, 1000},
  };

  // An empty fixture, needed only so TEST_P can take FailedSaveCase parameters.
  class IOUtilFailedSave : public ::testing::TestWithParam<FailedSaveCase>
  {
  };
}

// A good save comes first, and its names and contents are recorded. The new save runs under the
// size limit and must fail with "the write failed" while leaving the same names and bytes.
TEST_P(IOUtilFailedSave, LeavesTheOldFilesAsTheyWereAndNoTemporaries)
{
  const FailedSaveCase &c = GetParam();
  TemporaryFolder folder;
  const std::string path = folder.File(std::string("image") + c.extension);
  vexa::IOUtil::Save(MakePatternImage(vexa::CreateScalarPixelType<float>(), {7, 5}), path);
  const std::set<std::string> names = Names(folder.Path());
  std::map<std::string, std::string> before;
  for (const std::string &name : names)
    before[name] = vexa::test::ReadFile(folder.File(name));

  vexa::Image::Pointer image = MakePatternImage(vexa::CreateScalarPixelType<float>(), c.dims);
  std::string error;
  {
    // The limit is lifted when this block ends, before the old files are read back.
    vexa::test::FileSizeLimit limit(c.limit);
    if (!limit.IsSet())
      error = "no limit";
    else
      try
      {
        vexa::IOUtil::Save(image, path);
      }
      catch (const vexa::Exception &e)
      {
        error = e.GetDescription();
      }
  }
  // A platform that cannot set the limit fails here rather than silently passing.
  ASSERT_NE("no limit", error) << "the file-size limit cannot be set here";
  // ITK's writer notices a failed write of many pixels, not of a few or of the header: the file is read back
  EXPECT_THAT(error, HasSubstr("Cannot save \"" + path + "\": the write failed"));
  EXPECT_EQ(names, Names(folder.Path()));
  for (const auto &file : before)
    EXPECT_EQ(file.second, vexa::test::ReadFile(folder.File(file.first))) << file.first;
}

INSTANTIATE_TEST_SUITE_P(Files,
                         IOUtilFailedSave,
                         ::testing::ValuesIn(FailedSaves),
                         [](const ::testing::TestParamInfo<FailedSaveCase> &info) {
                           return std::string(info.param.name);
                         });

TEST(IOUtil, ANhdrSavedOverAPairReplacesBothAndNamesItsOwnDataFile)
{
  TemporaryFolder folder;
  const std::string path = folder.File("pair.nhdr");
  // The first save leaves a float pair. The second writes a rotated 9 x 4 x 3 double image over
  // it.
  vexa::IOUtil::Save(MakePatternImage(vexa::CreateScalarPixelType<float>(), {7, 5}), path);
  vexa::Image::Pointer image = MakePatternImage(vexa::CreateScalarPixelType<double>(), {9, 4, 3});
  SetGeometry(image, true);
  vexa::IOUtil::Save(image, path);

  ExpectSameImage(*image, *vexa::IOUtil::LoadImage(path));
  // Only the two names remain, so no temporaries or leftover data files survive the overwrite.
  EXPECT_EQ((std::set<std::string>{"pair.nhdr", "pair.raw"}), Names(folder.Path()));
  const std::string header = vexa::test::ReadFile(path);
  // The header's final line names its own data file, pair.raw.
  EXPECT_THAT(header, ::testing::EndsWith("\ndata file: pair.raw\n"));
  // 9 * 4 * 3 * 8 = 864 bytes: the old 140-byte float data has been replaced completely.
  EXPECT_EQ(9u * 4 * 3 * sizeof(double), vexa::test::ReadFile(folder.File("pair.raw")).size());
}
