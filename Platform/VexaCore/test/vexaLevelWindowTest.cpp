/*
 * Checks how LevelWindow keeps its window inside its range, and how SetAuto derives window and
 * range from image data. MakeImage copies a flat vector byte for byte into a new image, and Ramp
 * supplies evenly spaced values. Each test runs a table of cases, each on a freshly constructed
 * LevelWindow, so no case sees another's state. The expected bounds are worked out by hand, mostly
 * as the 2nd and 98th percentile at the nearest rank of n sorted values: position p·(n−1),
 * rounded. The speckle check computes that same position in code.
 */
#include <vexaImage.h>
#include <vexaImageWriteAccessor.h>
#include <vexaLevelWindow.h>
#include <vexaPixelTypeTraits.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <limits>
#include <vector>

namespace
{
  // The vector must hold x·y·z·Components values, with the components interleaved per pixel as the
  // RGB case lays them out. The copy takes exactly values.size()·sizeof(T) bytes.
  template <typename T, std::size_t Components = 1>
  vexa::Image::Pointer MakeImage(const std::vector<T> &values, unsigned int x, unsigned int y, unsigned int z = 1)
  {
    auto image = vexa::Image::New();
    const unsigned int dims[3] = {x, y, z};
    // A z above 1 makes a 3-D image, otherwise a 2-D one; only the volume case passes z = 3.
    image->Initialize(vexa::CreatePixelType<T, T, Components>(), z > 1 ? 3 : 2, dims);
    vexa::ImageWriteAccessor access(image);
    std::memcpy(access.GetData(), values.data(), values.size() * sizeof(T));
    return image;
  }

  std::vector<float> Ramp(std::size_t n) // 0, 1, ..., n-1
  {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i)
      v[i] = static_cast<float>(i);
    return v;
  }
}

TEST(LevelWindow, SettersKeepTheWindowInsideTheRange)
{
  struct Case
  {
    const char *what;
    std::function<void(vexa::LevelWindow &)> change;
    double lower, upper, rangeMin, rangeMax;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Worked cases. Level 300 with width 100 gives 250..350, which lies past the default range
  // 0..255, so the range maximum grows to 350 while its minimum stays 0. A zero width or equal
  // bounds are widened to 1 around the centre, so level 10 gives 9.5..10.5. NaN or infinite input
  // leaves the default as it was. A range narrower than the window cuts the window to it, while a
  // moved range shifts a window that fits by its whole width (0..10 becomes 50..60).
  const std::vector<Case> cases = {
    {"default", [](vexa::LevelWindow &) {}, 0, 255, 0, 255},
    {"window inside", [](vexa::LevelWindow &l) { l.SetLevelWindow(100, 50); }, 75, 125, 0, 255},
    {"window beyond widens the range", [](vexa::LevelWindow &l) { l.SetLevelWindow(300, 100); }, 250, 350, 0, 350},
    {"bounds swapped", [](vexa::LevelWindow &l) { l.SetWindowBounds(20, 10); }, 10, 20, 0, 255},
    {"zero window becomes 1", [](vexa::LevelWindow &l) { l.SetLevelWindow(10, 0); }, 9.5, 10.5, 0, 255},
    {"equal bounds become 1 apart", [](vexa::LevelWindow &l) { l.SetWindowBounds(4, 4); }, 3.5, 4.5, 0, 255},
    {"NaN ignored", [nan](vexa::LevelWindow &l) { l.SetLevelWindow(nan, 10); }, 0, 255, 0, 255},
    {"infinity ignored", [inf](vexa::LevelWindow &l) { l.SetWindowBounds(0, inf); }, 0, 255, 0, 255},
    {"narrow range shrinks the window", [](vexa::LevelWindow &l) { l.SetRangeMinMax(10, 20); }, 10, 20, 10, 20},
    {"range moves, window shifted in whole",
     [](vexa::LevelWindow &l) {
       l.SetWindowBounds(0, 10);
       l.SetRangeMinMax(50, 500);
     },
     50, 60, 50, 500},
    {"range swapped", [](vexa::LevelWindow &l) { l.SetRangeMinMax(300, -100); }, 0, 255, -100, 300},
  };
  for (const Case &c : cases)
  {
    vexa::LevelWindow lw;
    c.change(lw);
    EXPECT_DOUBLE_EQ(c.lower, lw.GetLowerWindowBound()) << c.what;
    EXPECT_DOUBLE_EQ(c.upper, lw.GetUpperWindowBound()) << c.what;
    EXPECT_DOUBLE_EQ(c.rangeMin, lw.GetRangeMin()) << c.what;
    EXPECT_DOUBLE_EQ(c.rangeMax, lw.GetRangeMax()) << c.what;
    // In every case the level must be the midpoint of the two bounds.
    EXPECT_DOUBLE_EQ((c.lower + c.upper) / 2, lw.GetLevel()) << c.what;
  }
}

TEST(LevelWindow, AutoSpreadsADenseBulkBetweenThe2ndAnd98thPercentile)
{
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The non-finite values appended after 0..100 must be dropped before ranking, so both the
  // percentiles and the range stay those of the ramp.
  std::vector<float> withNonFinite = Ramp(101); // 0..100: percentiles 2 and 98
  withNonFinite.insert(withNonFinite.end(), {nan, inf, -inf, nan});
  withNonFinite.resize(105);

  std::vector<float> outliers(100, 5.0f); // a constant image with two outliers: 2nd == 98th percentile
  // With 100 values, the positions 0.02·99 = 1.98 and 0.98·99 = 97.02 round to indices 2 and 97.
  // Both hold 5, so the fallback to min..max gives −1000..1000.
  outliers[0] = -1000;
  outliers[99] = 1000;

  // speckle: the magnitude of smoothed noise, as an ultrasound frame's; its
  // bright end is part of the bulk and is drawn white
  std::mt19937 random(7);
  std::normal_distribution<float> gauss(0.0f, 40.0f);
  std::vector<unsigned char> speckle(256 * 192);
  // Each value is the magnitude of a Gaussian draw, capped at 170 and then truncated into 0..170.
  for (unsigned char &v : speckle)
    v = static_cast<unsigned char>(std::min(170.0f, std::fabs(gauss(random))));

  struct Case
  {
    const char *what;
    vexa::Image::Pointer image;
    double lower, upper, rangeMin, rangeMax;
  };
  // For the 8-bit ramp of 11 values, 0.02·10 = 0.2 rounds to index 0 and 0.98·10 = 9.8 rounds to
  // index 10, giving 0..100 rather than 2..98. The constant 16-bit image of 4000 gets the 1-wide
  // window 3999.5..4000.5, with its range widened to match. For the four shorts, 0.06 rounds to
  // index 0 and 2.94 to index 3.
  const std::vector<Case> cases = {
    {"ramp 0..100", MakeImage(Ramp(101), 101, 1), 2, 98, 0, 100},
    {"NaN and infinities ignored", MakeImage(withNonFinite, 105, 1), 2, 98, 0, 100},
    {"8-bit ramp", MakeImage<unsigned char>({0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, 11, 1), 0, 100, 0, 100},
    {"16-bit", MakeImage<unsigned short>(std::vector<unsigned short>(50, 4000), 50, 1), 3999.5, 4000.5, 3999.5, 4000.5},
    {"flat percentiles fall back to min..max", MakeImage(outliers, 10, 10), -1000, 1000, -1000, 1000},
    {"negative values", MakeImage<short>({-300, -200, -100, 0}, 4, 1), -300, 0, -300, 0},
    {"64-bit integers", MakeImage<long long>({-300, -200, -100, 0}, 4, 1), -300, 0, -300, 0},
  };
  for (const Case &c : cases)
  {
    vexa::LevelWindow lw(127.5, 255);
    // An ASSERT ends the whole test at the first case whose SetAuto reports no result, since the
    // bounds read after it would mean nothing.
    ASSERT_TRUE(lw.SetAuto(c.image, true, true)) << c.what;
    EXPECT_DOUBLE_EQ(c.lower, lw.GetLowerWindowBound()) << c.what;
    EXPECT_DOUBLE_EQ(c.upper, lw.GetUpperWindowBound()) << c.what;
    EXPECT_DOUBLE_EQ(c.rangeMin, lw.GetRangeMin()) << c.what;
    EXPECT_DOUBLE_EQ(c.rangeMax, lw.GetRangeMax()) << c.what;
  }

  vexa::LevelWindow lw;
  // Default arguments here, unlike the table above.
  ASSERT_TRUE(lw.SetAuto(MakeImage(speckle, 256, 192)));
  std::vector<unsigned char> sorted = speckle;
  std::sort(sorted.begin(), sorted.end());
  // The index is 0.98·(256·192 − 1) + 0.5 truncated, which is the 98th percentile's position
  // rounded to the nearest rank.
  EXPECT_DOUBLE_EQ(sorted[static_cast<std::size_t>(0.98 * (sorted.size() - 1) + 0.5)], lw.GetUpperWindowBound());
  // The speckle values reach the cap of 170, so an upper bound below 100 shows that the window's
  // top is not the capped maximum.
  EXPECT_LT(lw.GetUpperWindowBound(), 100) << "the speckle is spread over the whole grey scale, not drawn at 0..170";
}

TEST(LevelWindow, AutoWidensTowardsTheLongTailOfASparseImage)
{
  // 99 values 0..98 and one value x: percentiles 2 and 97 (a bulk width of
  // 95), so a tail of t widths puts x at 97 + 95 t
  const auto tail = [](double t) {
    std::vector<float> values = Ramp(99);
    values.push_back(static_cast<float>(97 + 95 * t));
    return MakeImage(values, 100, 1);
  };
  struct Case
  {
    const char *what;
    vexa::Image::Pointer image;
    double upper;
  };
  // Tails of up to 3 widths keep the percentile 97, and tails of 6 widths or more reach the
  // maximum. At 4.5 widths the maximum is 97 + 95·4.5 = 524.5, and the bound must land half way
  // between 97 and it, at 310.75.
  const std::vector<Case> cases = {
    {"speckle-like tail of 2 widths: the percentile", tail(2), 97},
    {"3 widths: still the percentile", tail(3), 97},
    {"4.5 widths: half way", tail(4.5), 97 + 0.5 * 95 * 4.5},
    {"6 widths: the maximum", tail(6), 97 + 95 * 6},
    {"50 widths: the maximum", tail(50), 97 + 95 * 50},
  };
  for (const Case &c : cases)
  {
    vexa::LevelWindow lw;
    ASSERT_TRUE(lw.SetAuto(c.image)) << c.what;
    // The tail lies on the upper side only, so the lower bound stays the 2nd percentile, 2, in
    // every case.
    EXPECT_DOUBLE_EQ(2, lw.GetLowerWindowBound()) << c.what;
    EXPECT_NEAR(c.upper, lw.GetUpperWindowBound(), 1e-3) << c.what;
  }

  // a beamformed signal: a dark, noisy background and a few absorbers far above it, both signs
  std::mt19937 random(11);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  std::vector<float> signal(128 * 512);
  for (float &v : signal)
    v = noise(random);
  for (int i = 0; i < 5; ++i)
  {
    // For i = 0 this is row 60, column 20; for i = 4 it is row 420, column 100. Each trough is the
    // pixel one row below (+128), so all ten values stay inside the 512 rows.
    const std::size_t at = (60 + 90 * i) * 128 + 20 + 20 * i;
    // The peaks run 1.0, 0.9, … 0.6, and the troughs −0.8 down to −0.4.
    signal[at] = 1.0f - 0.1f * i;
    signal[at + 128] = -(0.8f - 0.1f * i);
  }
  vexa::LevelWindow beamformed;
  ASSERT_TRUE(beamformed.SetAuto(MakeImage(signal, 128, 512)));
  // The comparison uses the float values the image stores; −0.8f as a double is not the same
  // number as −0.8.
  EXPECT_DOUBLE_EQ(1.0f, beamformed.GetUpperWindowBound()) << "the brightest absorber is not clipped";
  EXPECT_DOUBLE_EQ(-0.8f, beamformed.GetLowerWindowBound()) << "nor the deepest trough";
}

TEST(LevelWindow, AutoOnLargeImagesIsSampledButKeepsTheirExtremes)
{
  // 1024 x 1024: the percentiles from a sample, the same each time and close to the exact ones
  std::vector<float> ramp(1024 * 1024);
  for (std::size_t i = 0; i < ramp.size(); ++i)
    ramp[i] = static_cast<float>((i * 7919) % ramp.size()) / ramp.size(); // 0..1, shuffled
  const auto rampImage = MakeImage(ramp, 1024, 1024);
  vexa::LevelWindow once, again;
  ASSERT_TRUE(once.SetAuto(rampImage));
  ASSERT_TRUE(again.SetAuto(rampImage));
  // Two runs on one image must give equal windows, so the sample does not change between calls.
  EXPECT_EQ(once, again);
  // The 0.002 tolerance admits the error of estimating percentiles from a sample.
  EXPECT_NEAR(0.02, once.GetLowerWindowBound(), 0.002);
  EXPECT_NEAR(0.98, once.GetUpperWindowBound(), 0.002);

  // a dark image with one bright spot of 5 x 5 pixels, which a sample of one
  // pixel in sixteen would mostly miss: the window reaches its exact value
  std::vector<float> spot(1024 * 1024, 0.0f);
  for (std::size_t i = 0; i < spot.size(); ++i)
    spot[i] = static_cast<float>(i % 17) * 0.001f;
  for (int y = 500; y < 505; ++y)
    for (int x = 300; x < 305; ++x)
      spot[y * 1024 + x] = 100.0f;
  vexa::LevelWindow bright;
  ASSERT_TRUE(bright.SetAuto(MakeImage(spot, 1024, 1024)));
  EXPECT_DOUBLE_EQ(100, bright.GetUpperWindowBound());
  EXPECT_DOUBLE_EQ(100, bright.GetRangeMax());

  // stray pixels (0.001 % of the image, here 10) do not set the window; the range still holds them
  std::vector<float> stray = std::vector<float>(spot.size(), 0.0f);
  for (std::size_t i = 0; i < stray.size(); ++i)
    stray[i] = static_cast<float>(i % 17) * 0.001f;
  // i·99991 reaches at most 899919, which is inside the image.
  for (int i = 0; i < 10; ++i)
    stray[i * 99991] = 1e6f;
  vexa::LevelWindow strayWindow;
  ASSERT_TRUE(strayWindow.SetAuto(MakeImage(stray, 1024, 1024)));
  // 0.016 is the background's largest value, 16·0.001, so the ten bright pixels take no part in
  // the window.
  EXPECT_NEAR(0.016, strayWindow.GetUpperWindowBound(), 1e-6);
  EXPECT_DOUBLE_EQ(1e6, strayWindow.GetRangeMax());
}

TEST(LevelWindow, AutoReadsComponentZeroAndTheCentralSlice)
{
  // RGB: component 0 runs 0..100, the others are far outside
  std::vector<unsigned char> rgb;
  // Three bytes per pixel with component 0 first; the 255s in the other components would drag the
  // window to 255 if they were read.
  for (int i = 0; i <= 100; ++i)
    rgb.insert(rgb.end(), {static_cast<unsigned char>(i), 255, 255});
  vexa::LevelWindow colour;
  ASSERT_TRUE(colour.SetAuto(MakeImage<unsigned char, 3>(rgb, 101, 1)));
  EXPECT_DOUBLE_EQ(2, colour.GetLowerWindowBound());
  EXPECT_DOUBLE_EQ(98, colour.GetUpperWindowBound());

  // three slices 0, 1000, 5000: the central slice alone or all of them
  std::vector<float> volume(300, 0.0f);
  // Each slice of the 10×10×3 volume holds 100 consecutive values.
  std::fill(volume.begin() + 100, volume.begin() + 200, 1000.0f);
  std::fill(volume.begin() + 200, volume.end(), 5000.0f);
  const auto image = MakeImage(volume, 10, 10, 3);
  vexa::LevelWindow central;
  // With the third argument true only the middle slice counts. It is all 1000, which gives the
  // 1-wide window 999.5..1000.5 around level 1000.
  ASSERT_TRUE(central.SetAuto(image, true, true));
  EXPECT_DOUBLE_EQ(1000, central.GetLevel());
  vexa::LevelWindow whole;
  // All 300 values count: 0.02·299 = 5.98 rounds to index 6 (value 0), and 0.98·299 = 293.02
  // rounds to index 293 (value 5000).
  ASSERT_TRUE(whole.SetAuto(image, true, false));
  EXPECT_DOUBLE_EQ(0, whole.GetLowerWindowBound());
  EXPECT_DOUBLE_EQ(5000, whole.GetUpperWindowBound());
}

TEST(LevelWindow, AutoWithoutFiniteValuesLeavesItUnchanged)
{
  const float nan = std::numeric_limits<float>::quiet_NaN();
  vexa::LevelWindow lw(50, 20);
  const vexa::LevelWindow before = lw;
  EXPECT_FALSE(lw.SetAuto(MakeImage<float>({nan, nan, nan, nan}, 2, 2)));
  EXPECT_FALSE(lw.SetAuto(nullptr));
  EXPECT_FALSE(lw.SetAuto(vexa::Image::New())); // not initialised
  // The comparison covers the whole state, so no failed call may have changed any part of it.
  EXPECT_EQ(before, lw);
}

// Bounds and ranges up to the largest doubles: every number stays finite, the
// window is never empty, and its width is exact (wider than a double reaches).
TEST(LevelWindow, WindowsOfTheLargestDoublesOverflowNothing)
{
  const double max = std::numeric_limits<double>::max();
  std::vector<double> ramp(256); // -DBL_MAX to DBL_MAX
  for (std::size_t i = 0; i < ramp.size(); ++i)
    ramp[i] = max * (static_cast<double>(i) / 127.5 - 1);
  const vexa::Image::Pointer image = MakeImage(ramp, 256, 1);
  struct Case
  {
    const char *what;
    std::function<void(vexa::LevelWindow &)> change;
    double lower, upper, rangeMin, rangeMax;
  };
  // The ramp has 256 values, so 0.02·255 = 5.1 rounds to index 5 and 0.98·255 = 249.9 to index
  // 250. Level max with width max would span max/2..1.5·max, so the upper bound is cut to max.
  // Adding 0.5 to max or to 1e300 changes nothing, so the neighbouring doubles take its place. A
  // width of 1 is below the gap between doubles near max/2, so the upper bound becomes the next
  // double above it.
  const std::vector<Case> cases = {
    {"the automatic window of a ramp over all doubles: its 2nd to 98th percentile",
     [&](vexa::LevelWindow &l) { ASSERT_TRUE(l.SetAuto(image)); }, ramp[5], ramp[250], -max, max},
    {"the whole of the doubles, range first",
     [&](vexa::LevelWindow &l) {
       l.SetRangeMinMax(-max, max);
       l.SetWindowBounds(-max, max);
     },
     -max, max, -max, max},
    {"the whole of the doubles, window first",
     [&](vexa::LevelWindow &l) {
       l.SetWindowBounds(-max, max);
       l.SetRangeMinMax(-max, max);
     },
     -max, max, -max, max},
    {"level and window reaching past the largest double: cut to it",
     [&](vexa::LevelWindow &l) { l.SetLevelWindow(max, max); }, max / 2, max, 0, max},
    {"equal bounds at the largest double: its neighbour below",
     [&](vexa::LevelWindow &l) { l.SetWindowBounds(max, max); }, std::nextafter(max, 0), max, 0, max},
    {"equal bounds where 0.5 moves nothing: their neighbours",
     [&](vexa::LevelWindow &l) { l.SetWindowBounds(1e300, 1e300); }, std::nextafter(1e300, 0),
     std::nextafter(1e300, max), 0, std::nextafter(1e300, max)},
    {"a narrow window moved where doubles lie far apart: not empty",
     [&](vexa::LevelWindow &l) {
       l.SetWindowBounds(0, 1);
       l.SetRangeMinMax(max / 2, max);
     },
     max / 2, std::nextafter(max / 2, max), max / 2, max},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    vexa::LevelWindow lw;
    c.change(lw);
    EXPECT_EQ(c.lower, lw.GetLowerWindowBound());
    EXPECT_EQ(c.upper, lw.GetUpperWindowBound());
    EXPECT_EQ(c.rangeMin, lw.GetRangeMin());
    EXPECT_EQ(c.rangeMax, lw.GetRangeMax());
    // From −max to max the width is 2·max, beyond any double. The expected width is therefore
    // computed in long double, and so is the midpoint, before it is narrowed to double.
    const long double window = static_cast<long double>(c.upper) - c.lower;
    EXPECT_EQ(window, lw.GetWindow());
    EXPECT_EQ(static_cast<long double>(c.rangeMax) - c.rangeMin, lw.GetRange());
    EXPECT_GT(lw.GetWindow(), 0);
    EXPECT_EQ(static_cast<double>((static_cast<long double>(c.lower) + c.upper) / 2), lw.GetLevel());
  }
}
