// The time the reader takes to refuse a device configuration of nearly the
// largest size it reads (16 MiB), crowded with attributes on one element,
// in each spelling of the reader's tests: the read of the file and the parse
// up to the refusal.

#include <vexaUSDeviceReaderXML.h>

#include "vexaUSCrowdedConfigurations.h"

#include <vexaTestTemporaryFolder.h>
#include <vorlenLogSink.h>

#include <benchmark/benchmark.h>

#include <fstream>

namespace
{
  constexpr std::size_t kLargest = std::size_t(16) << 20;

  /** A crowded configuration of the spelling, as many attributes as fit into 16 MiB. */
  std::string CrowdedFile(std::size_t spelling)
  {
    const std::size_t base = vexa::test::CrowdedConfiguration(spelling, 3).size();
    const std::size_t perThousand = vexa::test::CrowdedConfiguration(spelling, 1003).size() - base;
    int attributes = int((kLargest - base) / perThousand * 1000);
    std::string bytes = vexa::test::CrowdedConfiguration(spelling, attributes);
    while (bytes.size() > kLargest) // longer names than the thousand's
    {
      attributes = int(double(attributes) * double(kLargest - base) / double(bytes.size() - base) * 0.999);
      bytes = vexa::test::CrowdedConfiguration(spelling, attributes);
    }
    return bytes;
  }

  void BM_RefuseCrowdedConfiguration(benchmark::State &state)
  {
    const std::size_t spelling = std::size_t(state.range(0));
    const vexa::test::TemporaryFolder folder;
    const std::string path = folder.File("crowded.xml");
    const std::string bytes = CrowdedFile(spelling);
    std::ofstream(path, std::ios::binary) << bytes;
    state.SetLabel(vexa::test::ConfigurationSpellings()[spelling].what);
    vexa::USDeviceReaderXML reader;
    reader.SetFilename(path);
    for (auto _ : state)
    {
      vorlen::CapturingSink sink; // the refusal's record, kept out of the output
      if (reader.ReadUltrasoundDeviceConfiguration())
      {
        state.SkipWithError("a crowded configuration was read");
        break;
      }
    }
    state.counters["MiB"] = double(bytes.size()) / (1 << 20);
  }
}

BENCHMARK(BM_RefuseCrowdedConfiguration)
  ->DenseRange(0, int(vexa::test::ConfigurationSpellings().size()) - 1)
  ->Unit(benchmark::kMillisecond)
  ->UseRealTime();
