#include <vorlenLogRing.h>
#include <vorlenPseudoStream.h>

#include <benchmark/benchmark.h>

static void EnabledRecord(benchmark::State &state)
{
  vorlen::SetSink([](const vorlen::LogRecord &r) { benchmark::DoNotOptimize(r.text.data()); });
  for (auto _ : state)
    vorlen::PseudoStream(0, __FILE__, __LINE__, __PRETTY_FUNCTION__)("Bench") << "value " << 42 << " " << 0.5;
  vorlen::SetSink(vorlen::LogSink());
}
BENCHMARK(EnabledRecord);

// The same with the workbench's tap: each record also stamped and kept in a ring
// (full, so every record drops the oldest, as in a long run). Threads: writers at once.
static void EnabledRecordIntoTheLogRing(benchmark::State &state)
{
  static std::shared_ptr<vorlen::LogRing> ring;
  if (state.thread_index() == 0)
  {
    ring = std::make_shared<vorlen::LogRing>(10000);
    vorlen::SetSink([](const vorlen::LogRecord &r) { benchmark::DoNotOptimize(r.text.data()); });
    vorlen::SetTap(vorlen::LogRing::TapInto(ring));
  }
  for (auto _ : state)
    vorlen::PseudoStream(1, __FILE__, __LINE__, __PRETTY_FUNCTION__)("Bench") << "value " << 42 << " " << 0.5;
  if (state.thread_index() == 0)
  {
    vorlen::SetTap(vorlen::LogSink());
    vorlen::SetSink(vorlen::LogSink());
  }
}
BENCHMARK(EnabledRecordIntoTheLogRing)->Threads(1)->Threads(8)->UseRealTime();

static void DisabledRecord(benchmark::State &state)
{
  bool verbose = false;
  benchmark::DoNotOptimize(verbose);
  for (auto _ : state)
    vorlen::PseudoStream(0, __FILE__, __LINE__, __PRETTY_FUNCTION__)(verbose) << "value " << 42 << " " << 0.5;
}
BENCHMARK(DisabledRecord);

BENCHMARK_MAIN();
