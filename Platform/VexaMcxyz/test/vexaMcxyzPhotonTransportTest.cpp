/*
 * Checks SimulatePhotonTransport on homogeneous volumes against results that hold exactly or
 * follow from transport theory. Homogeneous fills the three per-voxel arrays with one value each.
 * Settings sets only photons, seed and threads, and tests change the returned settings before a
 * run when they need more. The fluence and absorbed arrays are flat, indexed x + nx * (y + ny * z)
 * with x fastest. Besides the physics, the tests fix that a seed gives the same totals on any
 * thread count, that the interaction cap and the progress counter keep the balance, and that bad
 * input throws std::invalid_argument naming the fault.
 */
#include <vexaMcxyzPhotonTransport.h>
#include <vexaMcxyzRandom.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <numeric>
#include <set>
#include <stdexcept>
#include <thread>

using namespace vexa::mcxyz;

namespace
{
  // One voxel size h is used on every axis. Each array gets NumberOfVoxels entries, so 30 x 30 x
  // 30 gives 27000 of each.
  OpticalVolume Homogeneous(std::size_t nx, std::size_t ny, std::size_t nz, double h, float mua, float mus, float g)
  {
    OpticalVolume vol;
    vol.dimensions = {{nx, ny, nz}};
    vol.voxelSizeCm = {{h, h, h}};
    vol.absorption.assign(vol.NumberOfVoxels(), mua);
    vol.scattering.assign(vol.NumberOfVoxels(), mus);
    vol.anisotropy.assign(vol.NumberOfVoxels(), g);
    return vol;
  }

  TransportSettings Settings(std::uint64_t photons, std::uint64_t seed, unsigned int threads)
  {
    TransportSettings s;
    s.photons = photons;
    s.seed = seed;
    s.threads = threads;
    return s;
  }

  /** Fluence summed over each x-y plane, in plane order (depth). */
  std::vector<double> PlaneSums(const OpticalVolume &vol, const std::vector<double> &fluence)
  {
    // Plane z occupies [z * plane, (z + 1) * plane) of the flat array, since x and y vary fastest.
    // In an 80 x 80 x 50 volume a plane is 6400 voxels and plane 12 starts at 76800.
    const std::size_t plane = vol.dimensions[0] * vol.dimensions[1];
    std::vector<double> sums(vol.dimensions[2], 0.0);
    for (std::size_t z = 0; z < vol.dimensions[2]; ++z)
      sums[z] = std::accumulate(fluence.begin() + z * plane, fluence.begin() + (z + 1) * plane, 0.0);
    return sums;
  }
}

TEST(PhotonTransport, EnergyIsConservedAndTheTwoEstimatorsAgree)
{
  // 30 voxels of 0.05 cm make a 1.5 cm cube; run on 4 threads with 20000 photons and seed 7.
  const OpticalVolume vol = Homogeneous(30, 30, 30, 0.05, 1.0f, 50.0f, 0.8f);
  TransportSettings s = Settings(20000, 7, 4);
  s.tallyAbsorbedEnergy = true;
  const TransportResult r = SimulatePhotonTransport(vol, Illumination::Default(), s);

  // Each packet starts with weight 1, so launched equals the photon count as a double.
  EXPECT_EQ(20000.0, r.launched);
  // the bookkeeping closes exactly: every weight is absorbed, escapes or is settled by roulette
  EXPECT_NEAR(r.launched, r.absorbedTotal + r.escaped + r.rouletteLoss - r.rouletteGain, 1e-9 * r.launched);
  // roulette is fair: what it takes and what it gives cancel within Monte-Carlo noise
  EXPECT_NEAR(r.launched, r.absorbedTotal + r.escaped, 0.01 * r.launched);
  // Each path must carry more than a tenth of the weight, so neither side of the balance is
  // trivially zero.
  EXPECT_GT(r.absorbedTotal, 0.1 * r.launched);
  EXPECT_GT(r.escaped, 0.1 * r.launched);

  // the deposit per voxel sums to the absorbed total ...
  const double deposited = std::accumulate(r.absorbed.begin(), r.absorbed.end(), 0.0);
  // The per-voxel deposit is per launched photon, so its sum must equal absorbedTotal divided by
  // launched.
  EXPECT_NEAR(r.absorbedTotal / r.launched, deposited, 1e-9);
  // ... and the track-length fluence predicts the same absorption: sum of mu_a * fluence * voxel volume
  const double voxelVolume = 0.05 * 0.05 * 0.05;
  // Predicted absorption is mu_a times fluence times 1.25e-4 cm^3 (0.05 cubed) summed over voxels,
  // and it must match the deposit within 2 %.
  double predicted = 0;
  for (std::size_t v = 0; v < vol.NumberOfVoxels(); ++v)
    predicted += vol.absorption[v] * r.fluence[v] * voxelVolume;
  EXPECT_NEAR(deposited, predicted, 0.02 * deposited);
}

TEST(PhotonTransport, ExtremeMediaEndExactly)
{
  // nothing absorbs: every packet keeps weight 1 until it leaves the volume
  const TransportResult clear = SimulatePhotonTransport(Homogeneous(10, 10, 10, 0.1, 0.0f, 20.0f, 0.0f),
                                                        Illumination::Default(), Settings(2000, 3, 2));
  // Exact equalities, not tolerances: with mu_a = 0 no weight may be booked as absorbed or gained
  // by roulette.
  EXPECT_EQ(0.0, clear.absorbedTotal);
  EXPECT_EQ(clear.launched, clear.escaped);
  EXPECT_EQ(0.0, clear.rouletteGain);

  // a pure absorber takes everything at the first interaction
  const TransportResult black = SimulatePhotonTransport(Homogeneous(10, 10, 10, 0.1, 1000.0f, 0.0f, 0.0f),
                                                        Illumination::Default(), Settings(2000, 3, 2));
  // The whole launched weight must be booked as absorbed, exactly, and none as escaped.
  EXPECT_EQ(black.launched, black.absorbedTotal);
  EXPECT_EQ(0.0, black.escaped);
}

TEST(PhotonTransport, TrackLengthFluenceInVacuumIsExact)
{
  // a pencil beam through empty, anisotropic voxels: each voxel of its column
  // is crossed once by every packet, so the fluence is 1 / (dx * dy) there and 0 elsewhere
  OpticalVolume vol = Homogeneous(5, 7, 9, 0.1, 0.0f, 0.0f, 0.0f);
  // The beam crosses 0.05 cm of each column voxel of volume 0.001 cm^3 per packet: 0.05 / 0.001 =
  // 50 = 1 / (0.1 * 0.2).
  vol.voxelSizeCm = {{0.1, 0.2, 0.05}};
  Illumination ill = Illumination::Default();
  // Lateral positions are taken from the volume's centre. x spans -0.25..0.25 cm, so x = 0.01
  // falls in voxel floor(0.26 / 0.1) = 2; y spans -0.7..0.7 cm, so y = 0.03 falls in floor(0.73 /
  // 0.2) = 3, the column checked below.
  ill.sources[0].positionCm = {{0.01, 0.03, -1.0}}; // above the volume: enters through the top face
  const TransportResult r = SimulatePhotonTransport(vol, ill, Settings(100, 1, 1));
  // With nothing to absorb or scatter, the whole weight leaves.
  EXPECT_EQ(r.launched, r.escaped);
  for (std::size_t z = 0; z < 9; ++z)
    for (std::size_t y = 0; y < 7; ++y)
      for (std::size_t x = 0; x < 5; ++x)
      {
        // x + 5 * (y + 7 * z) is the flat index of a 5 x 7 x 9 volume.
        const double f = r.fluence[x + 5 * (y + 7 * z)];
        if (x == 2 && y == 3)
          EXPECT_NEAR(1.0 / (0.1 * 0.2), f, 1e-9) << z;
        else
          EXPECT_EQ(0.0, f) << x << " " << y << " " << z;
      }

  // pointing away from the volume: launched, never entered, counted as escaped
  ill.sources[0].direction = {{0, 0, -1}};
  // Facing upward from z = -1, the beam never meets the volume: every packet is launched and
  // escaped, and the fluence stays zero everywhere.
  const TransportResult away = SimulatePhotonTransport(vol, ill, Settings(100, 1, 1));
  EXPECT_EQ(away.launched, away.escaped);
  EXPECT_EQ(0.0, std::accumulate(away.fluence.begin(), away.fluence.end(), 0.0));
}

TEST(PhotonTransport, FluenceDecaysWithDepthAsDiffusionTheoryPredicts)
{
  // Homogeneous medium, mu_a = 0.5/cm, mu_s = 20/cm, g = 0.5: mu_s' = 10/cm, mu_a << mu_s'.
  // Far from the source the laterally integrated fluence of a pencil beam
  // falls as exp(-mu_eff z) with mu_eff = sqrt(3 mu_a (mu_a + mu_s')) = 3.969/cm.
  // Exact transport theory differs from diffusion theory here by about 2 %;
  // we accept 5 %.
  const double mua = 0.5, mus = 20, g = 0.5, h = 0.05;
  // 80 x 80 x 50 voxels of 0.05 cm give a volume 4 cm wide and 2.5 cm deep.
  const OpticalVolume vol = Homogeneous(80, 80, 50, h, mua, mus, g);
  const TransportResult r = SimulatePhotonTransport(vol, Illumination::Default(), Settings(200000, 11, 4));
  // Summing each plane gives the laterally integrated fluence that the theory describes.
  const std::vector<double> planes = PlaneSums(vol, r.fluence);

  // least-squares slope of ln F(z) over 0.6 cm .. 1.6 cm (3 to 6 diffusion lengths from the surface)
  double sz = 0, sl = 0, szz = 0, szl = 0;
  int n = 0;
  // Planes 12 to 31 are 20 planes with centres from 0.625 to 1.575 cm.
  for (std::size_t k = 12; k < 32; ++k)
  {
    const double z = (k + 0.5) * h;
    // An empty plane would make the logarithm minus infinity, so the test stops here instead.
    ASSERT_GT(planes[k], 0.0);
    const double l = std::log(planes[k]);
    sz += z;
    sl += l;
    szz += z * z;
    szl += z * l;
    ++n;
  }
  // Least-squares slope of ln F against z: (n Σzl − Σz Σl) / (n Σz² − (Σz)²).
  const double slope = (n * szl - sz * sl) / (n * szz - sz * sz);
  // mu_eff = sqrt(3 * 0.5 * (0.5 + 20 * 0.5)) = sqrt(15.75) ≈ 3.969/cm, so the fitted slope must
  // be within ±0.198/cm of its negative.
  const double muEff = std::sqrt(3 * mua * (mua + mus * (1 - g)));
  EXPECT_NEAR(muEff, -slope, 0.05 * muEff) << "fitted mu_eff " << -slope;
}

TEST(PhotonTransport, ASeedGivesTheSameResultOnAnyNumberOfThreads)
{
  // a volume the packets spread through, so that the workers' additions meet in many voxels
  const OpticalVolume vol = Homogeneous(64, 64, 16, 0.03, 0.5f, 30.0f, 0.8f);
  // Every run tallies absorbed energy too, so both per-voxel arrays can be compared.
  auto run = [&](std::uint64_t seed, unsigned int threads) {
    TransportSettings s = Settings(20000, seed, threads);
    s.tallyAbsorbedEnergy = true;
    return SimulatePhotonTransport(vol, Illumination::Default(), s);
  };
  // The one-thread run is the reference; the loop runs one thread again to show that a run
  // reproduces itself.
  const TransportResult one = run(42, 1);
  for (unsigned int threads : {1u, 2u, 8u})
  {
    const TransportResult r = run(42, threads);
    // threadsUsed must report the count asked for, 8 included.
    EXPECT_EQ(threads, r.threadsUsed);
    // the totals are summed in chunk order: equal to the bit
    EXPECT_EQ(one.absorbedTotal, r.absorbedTotal) << threads;
    EXPECT_EQ(one.escaped, r.escaped) << threads;
    EXPECT_EQ(one.rouletteGain, r.rouletteGain) << threads;
    EXPECT_EQ(one.rouletteLoss, r.rouletteLoss) << threads;
    EXPECT_EQ(one.interactions, r.interactions) << threads;
    // the voxel sums are added in another order: equal within their rounding, far below a float's
    std::size_t lit = 0;
    for (std::size_t v = 0; v < vol.NumberOfVoxels(); ++v)
    {
      ASSERT_NEAR(one.fluence[v], r.fluence[v], 1e-12 * one.fluence[v]) << threads << " threads, voxel " << v;
      ASSERT_NEAR(one.absorbed[v], r.absorbed[v], 1e-12 * one.absorbed[v]) << threads << " threads, voxel " << v;
      // More than 32768 of the 65536 voxels must receive fluence, so the comparisons cover many
      // voxels where workers' additions meet.
      lit += one.fluence[v] > 0;
    }
    EXPECT_GT(lit, vol.NumberOfVoxels() / 2);
  }
  // A different seed on 8 threads must change the totals and the fluence, so the equalities above
  // do not come from an ignored seed.
  const TransportResult other = run(43, 8);
  EXPECT_NE(one.absorbedTotal, other.absorbedTotal);
  EXPECT_NE(one.fluence, other.fluence);
}

TEST(PhotonTransport, TheInteractionCapEndsPacketsAndTheBalanceStaysExact)
{
  // a medium that scatters and barely absorbs: packets wander long before they leave
  const OpticalVolume vol = Homogeneous(20, 20, 20, 0.1, 0.01f, 200.0f, 0.0f);
  for (unsigned int threads : {1u, 4u})
  {
    TransportSettings s = Settings(2000, 5, threads);
    s.tallyAbsorbedEnergy = true;
    // With at most 50 interactions per packet, the total cannot exceed 2000 * 50 = 100000, as
    // checked below.
    s.maximumInteractions = 50;
    const TransportResult r = SimulatePhotonTransport(vol, Illumination::Default(), s);
    // More than 100 of the 2000 packets, and more than 5 % of the launched weight, must be ended
    // by the cap, so its accounting is exercised.
    EXPECT_GT(r.terminatedPackets, 100u) << threads;
    EXPECT_LE(r.terminatedPackets, 2000u);
    EXPECT_GT(r.terminated, 0.05 * r.launched);
    EXPECT_LE(r.interactions, 2000u * 50u);
    // The balance now includes terminated, the weight still on packets the cap ended, and it must
    // close to 1e-12 relative.
    EXPECT_NEAR(r.launched, r.absorbedTotal + r.escaped + r.terminated + r.rouletteLoss - r.rouletteGain,
                1e-12 * r.launched);
    EXPECT_NEAR(r.absorbedTotal / r.launched, std::accumulate(r.absorbed.begin(), r.absorbed.end(), 0.0), 1e-12);

    // without the cap the same packets end by escaping or by roulette
    s.maximumInteractions = TransportSettings::DefaultMaximumInteractions;
    const TransportResult free = SimulatePhotonTransport(vol, Illumination::Default(), s);
    EXPECT_EQ(0u, free.terminatedPackets);
    EXPECT_EQ(0.0, free.terminated);
    // Without the cap, the same packets must interact more in total.
    EXPECT_GT(free.interactions, r.interactions);
  }
}

TEST(PhotonTransport, StreamsOfOneSeedShareNoNumbers)
{
  // A set keeps distinct values only: 64 streams of 1000 draws give 64000 entries only if no
  // number repeats within or across streams.
  std::set<std::uint64_t> seen;
  for (std::uint64_t stream = 0; stream < 64; ++stream)
  {
    RandomStream rng(42, stream);
    for (int k = 0; k < 1000; ++k)
      seen.insert(rng.Next());
  }
  EXPECT_EQ(64000u, seen.size());
  // Two streams built from the same seed and index must produce the same sequence.
  RandomStream again(42, 7);
  RandomStream same(42, 7);
  for (int k = 0; k < 100; ++k)
    ASSERT_EQ(again.Next(), same.Next());
}

TEST(PhotonTransport, LateralOffsetShiftsTheIllumination)
{
  // 60 voxels of 0.05 cm span 3 cm in y. The term (y + 0.5) * 0.05 − 1.5 measures a voxel centre
  // from the middle, so voxel 0 sits at −1.475 cm.
  const OpticalVolume vol = Homogeneous(20, 60, 20, 0.05, 2.0f, 20.0f, 0.9f);
  auto centroidY = [&](double offset) {
    Illumination ill = Illumination::Default();
    ill.lateralOffsetCm = offset;
    const TransportResult r = SimulatePhotonTransport(vol, ill, Settings(4000, 9, 2));
    double sum = 0, moment = 0;
    for (std::size_t z = 0; z < 20; ++z)
      for (std::size_t y = 0; y < 60; ++y)
        for (std::size_t x = 0; x < 20; ++x)
        {
          const double f = r.fluence[x + 20 * (y + 60 * z)];
          sum += f;
          moment += f * ((y + 0.5) * 0.05 - 1.5);
        }
    // Fluence-weighted mean y over the whole volume.
    return moment / sum;
  };
  EXPECT_NEAR(0.0, centroidY(0.0), 0.03);
  // The centroid must follow the offset, 0.6 cm and −0.9 cm, within 0.03 cm.
  EXPECT_NEAR(0.6, centroidY(0.6), 0.03);
  EXPECT_NEAR(-0.9, centroidY(-0.9), 0.03);
}

TEST(PhotonTransport, HenyeyGreensteinSamplingHasMeanCosineG)
{
  for (double g : {-0.9, 0.0, 0.3, 0.8, 0.95})
  {
    // xi runs over the 200000 midpoints (k + 0.5) / n of [0, 1). The mean is a deterministic
    // midpoint sum and must reach g within 1e-3.
    const int n = 200000;
    double mean = 0;
    for (int k = 0; k < n; ++k)
    {
      const double c = SampleHenyeyGreensteinCosine(g, (k + 0.5) / n);
      // Every sampled cosine must stay within [−1, 1].
      ASSERT_GE(c, -1.0);
      ASSERT_LE(c, 1.0);
      mean += c / n;
    }
    EXPECT_NEAR(g, mean, 1e-3) << g;
  }
  // the limits of g stay finite: straight on and straight back
  for (double xi : {0.3, 0.5, 0.9})
  {
    // g = 1 and g = −1 must give cosines of 1 and −1 for any xi, within 1e-5.
    EXPECT_NEAR(1.0, SampleHenyeyGreensteinCosine(1.0, xi), 1e-5);
    EXPECT_NEAR(-1.0, SampleHenyeyGreensteinCosine(-1.0, xi), 1e-5);
  }
}

TEST(PhotonTransport, InvalidInputIsRefusedWithAClearText)
{
  struct Case
  {
    const char *name;
    std::function<void(OpticalVolume &, Illumination &, TransportSettings &)> spoil;
    const char *text;
  };
  // Each case spoils one value of otherwise valid input and names a fragment the refusal must
  // contain.
  const std::vector<Case> cases = {
    {"zero size", [](OpticalVolume &v, Illumination &, TransportSettings &) { v.dimensions[1] = 0; }, "no voxels"},
    {"voxel size", [](OpticalVolume &v, Illumination &, TransportSettings &) { v.voxelSizeCm[2] = -1; }, "voxel size"},
    {"arrays", [](OpticalVolume &v, Illumination &, TransportSettings &) { v.scattering.pop_back(); }, "do not match"},
    {"negative mu_a", [](OpticalVolume &v, Illumination &, TransportSettings &) { v.absorption[5] = -1; }, "Voxel 5"},
    {"NaN mu_s", [](OpticalVolume &v, Illumination &, TransportSettings &) { v.scattering[2] = std::nanf(""); },
     "Voxel 2"},
    {"g", [](OpticalVolume &v, Illumination &, TransportSettings &) { v.anisotropy[0] = 1.5f; }, "anisotropy"},
    {"huge mu_s", [](OpticalVolume &v, Illumination &, TransportSettings &) { v.scattering[3] = 3e38f; },
     "Voxel 3 has a scattering coefficient of 3e+38/cm, above the limit of 1000/cm"},
    {"mu_s just above the limit",
     [](OpticalVolume &v, Illumination &, TransportSettings &) { v.scattering[1] = 1000.5f; }, "limit of 1000/cm"},
    {"huge mu_a", [](OpticalVolume &v, Illumination &, TransportSettings &) { v.absorption[4] = 1e5f; },
     "Voxel 4 has an absorption coefficient of 100000/cm, above the limit of 10000/cm"},
    {"no sources", [](OpticalVolume &, Illumination &i, TransportSettings &) { i.sources.clear(); }, "no light source"},
    {"zero direction",
     [](OpticalVolume &, Illumination &i, TransportSettings &) {
       i.sources[0].direction = {{0, 0, 0}};
     },
     "no direction"},
    {"negative zero direction",
     [](OpticalVolume &, Illumination &i, TransportSettings &) {
       // Negative zero compares equal to zero, so this direction must be refused too.
       i.sources[0].direction = {{-0.0, 0, 0}};
     },
     "no direction"},
    {"position beyond reach",
     [](OpticalVolume &, Illumination &i, TransportSettings &) {
       // Each value is finite, but together they pass the largest double, about 1.8e308; the
       // refusal must say the source is too far.
       i.sources[0].positionCm[1] = 1.7e308;
       i.lateralOffsetCm = 1.7e308;
     },
     "too far"},
    {"zero weights", [](OpticalVolume &, Illumination &i, TransportSettings &) { i.sources[0].weight = 0; },
     "sum to zero"},
    {"offset", [](OpticalVolume &, Illumination &i, TransportSettings &) { i.lateralOffsetCm = INFINITY; },
     "lateral offset"},
    {"photons", [](OpticalVolume &, Illumination &, TransportSettings &s) { s.photons = 0; }, "photons"},
    {"chance", [](OpticalVolume &, Illumination &, TransportSettings &s) { s.rouletteChance = 0; }, "chance"},
    {"cap", [](OpticalVolume &, Illumination &, TransportSettings &s) { s.maximumInteractions = 0; }, "cap"},
  };
  for (const Case &c : cases)
  {
    // the limits themselves are valid
    OpticalVolume vol = Homogeneous(4, 4, 4, 0.1, 1.0f, 10.0f, 0.5f);
    // Voxel 0 sits exactly at both limits, 10000/cm and 1000/cm by the texts above. They must be
    // accepted, so each refusal comes from the one spoiled value.
    vol.absorption[0] = static_cast<float>(OpticalVolume::MaximumAbsorptionPerCm);
    vol.scattering[0] = static_cast<float>(OpticalVolume::MaximumScatteringPerCm);
    Illumination ill = Illumination::Default();
    TransportSettings s = Settings(10, 1, 1);
    c.spoil(vol, ill, s);
    try
    {
      // Any other exception type escapes the loop and fails the test.
      SimulatePhotonTransport(vol, ill, s);
      ADD_FAILURE() << c.name << ": accepted";
    }
    catch (const std::invalid_argument &e)
    {
      EXPECT_NE(std::string::npos, std::string(e.what()).find(c.text)) << c.name << ": " << e.what();
    }
  }
}

TEST(PhotonTransport, AnyFiniteDirectionIsNormalisedWithoutOverflow)
{
  // r2 and r3 are the components of the unit vectors along (1, 0, 1) and (1, 1, 1).
  const double r2 = 1 / std::sqrt(2.0), r3 = 1 / std::sqrt(3.0);
  struct Case
  {
    std::array<double, 3> direction;
    std::array<double, 3> unit;
  };
  // Squaring 1e200 or 1.7e308 overflows a double, and squaring 1e-200 or 5e-324 (the smallest
  // positive double) gives zero. The exact units are required here even so.
  const Case cases[] = {
    {{{1e200, 0, 1e200}}, {{r2, 0, r2}}},
    {{{1e-200, 0, -1e-200}}, {{r2, 0, -r2}}},
    {{{1.7e308, -1.7e308, 1.7e308}}, {{r3, -r3, r3}}},
    {{{5e-324, 0, 0}}, {{1, 0, 0}}},
    {{{0, 3, 4}}, {{0, 0.6, 0.8}}},
    {{{0, 0, -2}}, {{0, 0, -1}}},
  };
  for (const Case &c : cases)
  {
    const std::array<double, 3> u = UnitDirection(c.direction);
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(c.unit[i], u[i], 1e-15) << c.direction[0] << " " << c.direction[1] << " " << c.direction[2];
  }
  // Zero, infinite or NaN components must throw std::invalid_argument.
  for (const std::array<double, 3> &bad :
       {std::array<double, 3>{{0, 0, 0}}, std::array<double, 3>{{INFINITY, 0, 1}}, std::array<double, 3>{{0, NAN, 1}}})
    EXPECT_THROW(UnitDirection(bad), std::invalid_argument);

  // a source given with a huge direction runs exactly like one given with its unit vector
  const OpticalVolume vol = Homogeneous(10, 10, 10, 0.1, 0.5f, 20.0f, 0.7f);
  Illumination huge = Illumination::Default();
  // The source sits above the volume, aimed 45 degrees between +x and +z.
  huge.sources[0].positionCm = {{-0.3, 0, -0.2}};
  huge.sources[0].direction = {{1e200, 0, 1e200}};
  Illumination unit = huge;
  unit.sources[0].direction = {{r2, 0, r2}};
  const TransportResult a = SimulatePhotonTransport(vol, huge, Settings(500, 3, 1));
  const TransportResult b = SimulatePhotonTransport(vol, unit, Settings(500, 3, 1));
  // The fluence must be equal bit for bit: the huge direction must run exactly as its unit vector
  // does.
  EXPECT_EQ(a.fluence, b.fluence);
  EXPECT_GT(a.absorbedTotal, 0.1 * a.launched);
}

TEST(PhotonTransport, ThePhotonsDoneAreCountedAsTheRunGoesOnAndTheResultStaysTheSame)
{
  const OpticalVolume vol = Homogeneous(16, 16, 8, 0.05, 0.5f, 30.0f, 0.8f);
  const struct
  {
    std::uint64_t photons;
    unsigned int threads;
  } cases[] = {{1, 1}, {4095, 1}, {10001, 3}, {30000, 8}}; // fewer photons than chunks, a remainder per chunk
  for (const auto &c : cases)
  {
    // The same run without a counter gives the reference results.
    const TransportResult uncounted =
      SimulatePhotonTransport(vol, Illumination::Default(), Settings(c.photons, 7, c.threads));
    std::atomic<std::uint64_t> done(0);
    TransportSettings s = Settings(c.photons, 7, c.threads);
    s.photonsDone = &done;
    // read while the workers count, as the progress line does
    std::vector<std::uint64_t> seen;
    std::atomic<bool> running(true);
    // The reader spins until the run ends and records each new value it sees; is_sorted below then
    // shows the count never went back.
    std::thread reader([&] {
      while (running.load())
        if (seen.empty() || done.load() != seen.back())
          seen.push_back(done.load());
    });
    const TransportResult counted = SimulatePhotonTransport(vol, Illumination::Default(), s);
    // Cleared only after the run returns, so the reader watches the counter for the whole run.
    running = false;
    reader.join();
    // The final count must equal the photons asked for, none lost or counted twice.
    EXPECT_EQ(c.photons, done.load()) << c.photons << " photons";
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << c.photons << " photons";
    EXPECT_TRUE(seen.empty() || seen.back() <= c.photons);
    // Counting must not change the results.
    EXPECT_EQ(uncounted.absorbedTotal, counted.absorbedTotal) << c.photons << " photons";
    EXPECT_EQ(uncounted.escaped, counted.escaped) << c.photons << " photons";
    EXPECT_EQ(uncounted.interactions, counted.interactions) << c.photons << " photons";
  }
}
