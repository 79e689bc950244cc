#include "walkers/search.hpp"
namespace walkers {
FSearch::FSearch(std::shared_ptr<JobSink> sink, SearchArgs args)
    : WalkerJob(std::move(sink), args.target_search_path, args.calculate_number_of_files, args.print_file_path_info),
      args_(std::move(args)) {}
std::vector<std::string> FSearch::found_book_list() const { return {}; }
void FSearch::before_start() {}
void FSearch::start_line() {}
void FSearch::root_file(Folder&, const std::string&) {}
void FSearch::enter_folder(WorkerState&, Folder&) {}
void FSearch::worker_entry(WorkerState&, Folder&, const std::string&, unsigned char) {}
bool FSearch::counts(unsigned char, bool) const { return true; }
void FSearch::completion_end(double) {}
void FSearch::stop_end() {}
} // namespace walkers
