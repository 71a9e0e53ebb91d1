// The one table `make bench` prints: the micro-benchmark rows read from the
// benchmark binary's CSV output, then the figures of the load run.
#pragma once

#include <string>
#include <vector>

struct TableRow {
    std::string figure;
    std::string value;
    std::string target;   // empty: no target
    std::string verdict;  // "ok", "MISS" or empty
};

// Nearest-rank percentile (p in 0..100) of the values; 0 for none.
double percentile(std::vector<double> values, double p);

// Rows for every benchmark in a Google Benchmark CSV file; one row saying
// what went wrong when it cannot be read.
std::vector<TableRow> micro_rows(const std::string& csv_path);

// A row with a target: `value` below (or at, when `inclusive`) `limit`.
TableRow target_row(std::string figure, double value, const char* format, double limit, bool inclusive,
                    std::string target);

void print_table(const std::vector<TableRow>& rows);
