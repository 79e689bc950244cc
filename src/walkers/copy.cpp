#include "walkers/copy.hpp"
namespace walkers {
FCopy::FCopy(std::shared_ptr<JobSink> sink, CopyArgs args)
    : WalkerJob(std::move(sink), args.src_dir, args.calculate_number_of_files, args.print_file_path_info),
      args_(std::move(args)) {}
void FCopy::start_line() {}
void FCopy::prepare() {}
void FCopy::root_file(Folder&, const std::string&) {}
void FCopy::enter_folder(WorkerState&, Folder&) {}
void FCopy::worker_entry(WorkerState&, Folder&, const std::string&, unsigned char) {}
bool FCopy::may_enter(std::uint64_t, std::uint64_t) const { return true; }
bool FCopy::counts(unsigned char, bool) const { return true; }
void FCopy::completion_end(double) {}
void FCopy::stop_end() {}
} // namespace walkers
