// Readings of the threads of this process (or of another one, by its id) for the throughput
// benchmarks: the processor time, the time spent ready to run but waiting for a processor, and
// the waits of each thread (from /proc/<pid>/task), and what they added between two readings.
#pragma once

#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

namespace zelk::bench {

// A figure of each thread of process `pid` (0: this process), by thread id: `read` takes it
// from the thread's file `name` in /proc/<pid>/task/<id>/ (nothing when it cannot).
std::map<long, double> PerThread(const char* name,
                                 const std::function<std::optional<double>(std::ifstream&)>& read,
                                 long pid = 0);

// The processor time each thread has used so far, in nanoseconds.
std::map<long, double> ThreadCpuNs(long pid = 0);

// The time each thread has spent so far ready to run but waiting for a processor, in
// nanoseconds: what a loaded machine adds to its work.
std::map<long, double> ThreadRunDelayNs(long pid = 0);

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
