// The walker job (first cut: the interface only).
#include "walkers/job.hpp"

namespace walkers {
struct WalkerJob::Progress {};
WalkerJob::WalkerJob(std::shared_ptr<JobSink> sink, std::string root, bool calculate_number_of_files,
                     bool print_file_path_info)
    : sink_(std::move(sink)), root_(std::move(root)), calculate_number_of_files_(calculate_number_of_files),
      print_file_path_info_(print_file_path_info) {}
WalkerJob::~WalkerJob() = default;
void WalkerJob::request_stop() { stop_.request_stop(); }
bool WalkerJob::stop_requested() const { return stop_.stop_requested(); }
void WalkerJob::run(Pool&) { started_ = true; ended_ = true; }
bool WalkerJob::wait_ended_until(std::chrono::steady_clock::time_point) const { return ended_.load(); }
bool WalkerJob::may_enter(std::uint64_t, std::uint64_t) const { return true; }
} // namespace walkers
