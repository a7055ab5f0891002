/*
 * rates.h - the console report of a benchmark run, keeping what the
 * run measured per benchmark so main can print ratios within the run.
 */
#ifndef BENCH_RATES_H
#define BENCH_RATES_H

#include <benchmark/benchmark.h>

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
			std::string name = r.benchmark_name();
			time[name] = r.GetAdjustedRealTime();
			for (const auto &c : r.counters)
				counter[name][c.first] = c.second;
			auto it = r.counters.find("bytes_per_second");
			if (it != r.counters.end())
				rate[name] = it->second;
		}
	}
};

}  // namespace bench

#endif
