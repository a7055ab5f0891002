/*
 * bench_util.h - what the benchmarks share: a report that keeps what
 * the run measured, so ratios within one run can be printed after it,
 * and HOURSTOR.DAT records.
 */
#ifndef BENCH_BENCH_UTIL_H
#define BENCH_BENCH_UTIL_H

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace bench {

class RateReporter : public benchmark::ConsoleReporter {
public:
	std::map<std::string, double> rate;	/* bytes per second */
	std::map<std::string, double> time;	/* per iteration, in the run's unit */
	std::map<std::string, std::map<std::string, double>> counter;

	void ReportRuns(const std::vector<Run> &runs) override
	{
		ConsoleReporter::ReportRuns(runs);
		for (const Run &r : runs) {
			/* with repetitions, the median stands for the benchmark */
			std::string name = r.benchmark_name();
			if (r.run_type == Run::RT_Aggregate) {
				if (r.aggregate_name != "median")
					continue;
				name = r.run_name.str();
			}
			time[name] = r.GetAdjustedRealTime();
			for (const auto &c : r.counters)
				counter[name][c.first] = c.second;
			auto it = r.counters.find("bytes_per_second");
			if (it != r.counters.end())
				rate[name] = it->second;
		}
	}
};

/* Runs the registered benchmarks with the report, then `after` with
 * it; the exit status for main. */
inline int
run_all(int argc, char **argv, const std::function<void(RateReporter &)> &after)
{
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	RateReporter rep;
	benchmark::RunSpecifiedBenchmarks(&rep);
	after(rep);
	benchmark::Shutdown();
	return 0;
}

/* One 83-byte account record. */
inline std::string
rec(const std::string &name, int16_t balance)
{
	std::string r(83, '\0');
	r.replace(0, name.size(), name);
	r[81] = (char)(balance & 0xFF);
	r[82] = (char)((uint16_t)balance >> 8);
	return r;
}

}  // namespace bench

#endif
