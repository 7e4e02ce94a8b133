// Readings of this process's threads for the throughput benchmarks: the processor time and
// the waits of each thread (from /proc/self/task), and what they added between two readings.
#pragma once

#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

namespace zelk::bench {

// A figure of each thread of this process, by thread id: `read` takes it from the thread's
// file `name` in /proc/self/task/<id>/ (nothing when it cannot).
std::map<long, double> PerThread(const char* name,
                                 const std::function<std::optional<double>(std::ifstream&)>& read);

// The processor time each thread has used so far, in nanoseconds.
std::map<long, double> ThreadCpuNs();

// The times each thread has given up its processor to wait so far (its voluntary context
// switches).
std::map<long, double> ThreadWaits();

// What all threads but `skip` added between two readings (threads that ended in between are
// missed).
double Added(const std::map<long, double>& before, const std::map<long, double>& after,
             long skip);

// The most processor time one thread used between two ThreadCpuNs readings.
double BusiestThreadNs(const std::map<long, double>& before, const std::map<long, double>& after);

// A clock's time in nanoseconds (CLOCK_PROCESS_CPUTIME_ID, CLOCK_THREAD_CPUTIME_ID, ...).
double CpuNs(clockid_t clock);
inline double ThisThreadCpuNs() { return CpuNs(CLOCK_THREAD_CPUTIME_ID); }

}  // namespace zelk::bench
