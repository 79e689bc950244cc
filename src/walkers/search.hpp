#pragma once
// The quick search's job: the walker job of job.hpp deciding for every examined file, by the window's
// filter list and switches, whether it is found. At a completed end it publishes the found paths.
#include <mutex>
#include <string>
#include <vector>

#include "walkers/job.hpp"
#include "walkers/search_rules.hpp"

namespace walkers {

// What the quick-search window hands over at a start, in the order of the job's parameters.
struct SearchArgs {
    bool file_must_be_executable = true;
    bool calculate_number_of_files = false;
    bool print_file_path_info = false;
    std::string target_search_path;     // the chosen folder, whole, as the folder dialog gave it
    std::vector<std::string> filter_list; // a copy of the filter-name rows at the start
    bool file_name_msn = false;
    bool must_be_executable = true;
    bool compare_from_end_to_start = false;
    std::string custom_ext_name;        // as typed; empty: none
};

class FSearch final : public WalkerJob {
public:
    // Use std::make_shared. Starts nothing.
    FSearch(std::shared_ptr<JobSink> sink, SearchArgs args);

    const char* job_name() const override { return "FSearch"; }
    const char* worker_name() const override { return "ChildSearchWorker"; }

    const SearchArgs& args() const { return args_; }
    const FilterDict& filter_dict() const { return filter_dict_; }
    // A copy of the found paths so far (final once the job has ended by completion).
    std::vector<std::string> found_book_list() const;

private:
    void before_start() override;
    void start_line() override;
    bool start_line_after_clear() const override { return false; }
    const char* busy_status() const override { return "正在搜索中..."; }
    void root_file(Folder& root, const std::string& name) override;
    void enter_folder(WorkerState& worker, Folder& folder) override;
    void worker_entry(WorkerState& worker, Folder& folder, const std::string& name, unsigned char type) override;
    bool resolves_links() const override { return true; }
    bool counts(unsigned char type, bool in_root) const override;
    void completion_end(double seconds) override;
    void stop_end() override;

    // The name rules; `full_path` is formed when empty and needed.
    void examine(const std::string& name, const std::string& folder, std::string& full_path, bool in_subfolder);
    void add_all_found_book_to_listbox();

    const SearchArgs args_;
    const FilterDict filter_dict_;
    mutable std::mutex found_mutex_;
    std::vector<std::string> found_book_list_;
};

} // namespace walkers
