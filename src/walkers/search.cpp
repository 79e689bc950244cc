// The quick search's job.
#include "walkers/search.hpp"

#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/file_tree.hpp"
#include "walkers/texts.hpp"
#include "walkers/walk.hpp"

namespace walkers {

using platform::tree::Type;

namespace {

// Filled by position, so the order must match FilterDict's fields: file_name_msn becomes
// must_same_as_filter_name.
FilterDict filter_of(const SearchArgs& args) {
    return {args.file_name_msn, args.must_be_executable, args.compare_from_end_to_start, args.custom_ext_name};
}

} // namespace

// The base is initialised first and reads args before it is moved into args_. filter_dict_ is then
// built from args_, not from the emptied args, which relies on args_ being declared before it.
FSearch::FSearch(std::shared_ptr<JobSink> sink, SearchArgs args)
    : WalkerJob(std::move(sink), args.target_search_path, args.calculate_number_of_files, args.print_file_path_info),
      args_(std::move(args)), filter_dict_(filter_of(args_)) {}

// Copies under the lock because examine() may be appending from several pool threads at the time.
std::vector<std::string> FSearch::found_book_list() const {
    std::lock_guard lock(found_mutex_);
    return found_book_list_;
}

void FSearch::before_start() {
    for (const auto& line : settings_lines(args_.filter_list, args_.file_must_be_executable, filter_dict_))
        core::log::out(core::decode_utf8_lenient(line));
}

void FSearch::start_line() { core::log::out("[FSearch] 主搜索線程已啟動!"); }

// Adds the path once per hit, not once per file: with the entries "Foo" and "Foo B", a prefix
// search puts "Foo Bar.exe" in the list twice. An empty full_path means the caller has not built
// it, so files that do not match cost no path building when per-file lines are off.
void FSearch::examine(const std::string& name, const std::string& folder, std::string& full_path,
                      bool in_subfolder) {
    int found = match_count(name, args_.filter_list, filter_dict_, in_subfolder);
    if (found == 0) return;
    if (full_path.empty()) full_path = join_path(folder, name);
    if (!core::is_valid_utf8(full_path)) {
        // A name that is no UTF-8 text can be neither shown as a row nor saved as a book.
        core::log::out("[warn]" + core::fill("檔案名稱不是UTF-8文字，未加入找到的書籍: {}",
                                             {core::decode_utf8_lenient(full_path)}));
        return;
    }
    // Taken only for the append; the name rules above work on constant data and need no lock.
    std::lock_guard lock(found_mutex_);
    for (int i = 0; i < found; ++i) found_book_list_.push_back(full_path);
}

// Passes false for in_subfolder, so entries such as "*.mp4" do not act as extension patterns for
// files directly in the chosen folder.
void FSearch::root_file(Folder& root, const std::string& name) {
    std::string full_path;
    if (print_file_path_info_) {
        full_path = join_path(root.path, name);
        core::log::out(core::decode_utf8_lenient(full_path));
    }
    add_test_count();
    examine(name, root.path, full_path, false);
    if (calculate_number_of_files_) post_progress_step();
}

void FSearch::enter_folder(WorkerState&, Folder&) {}

void FSearch::worker_entry(WorkerState&, Folder& folder, const std::string& name, unsigned char type) {
    // A link to a folder below the chosen folder is neither walked nor examined.
    if (static_cast<Type>(type) == Type::link) {
        platform::tree::Info info;
        // Both conditions must hold to skip the entry: a link whose target cannot be read makes
        // stat_at() fail and is still counted and examined by its own name.
        if (platform::tree::stat_at(folder.dir, name, true, info) == 0 && info.type == Type::folder) return;
    }
    add_test_count();
    std::string full_path;
    if (print_file_path_info_) {
        full_path = join_path(folder.path, name);
        core::log::out(core::decode_utf8_lenient(full_path));
    }
    if (calculate_number_of_files_) post_progress_step();
    examine(name, folder.path, full_path, true);
}

bool FSearch::counts(unsigned char, bool) const { return true; }

void FSearch::add_all_found_book_to_listbox() { sink_->publish_found(found_book_list()); }

// The list is published before the box is shown, so the results are handed over before the user is
// told of the end; cleanup() comes last, after the final use of the sink here.
void FSearch::completion_end(double) {
    add_all_found_book_to_listbox();
    sink_->show_box(search_result_box(elapsed_seconds(), test_count()));
    sink_->focus();
    cleanup();
}

// A stopped search does not publish its paths, so what was found up to then stays in the job.
void FSearch::stop_end() {
    core::log::out("[info]正在中止搜索工作...");
    core::log::out("[info]搜索工作已終止!");
    cleanup();
}

} // namespace walkers
