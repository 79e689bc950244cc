#pragma once
// The cache copy's job: the walker job of job.hpp copying the contents of `src_dir` into `dest_dir`
// (a subfolder S of the source becomes dest_dir/S) through win_x_copy: a temporary in the destination
// folder, then into place, so that no partial file is ever left.
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/file_tree.hpp"
#include "walkers/job.hpp"

namespace walkers {

// What the cache window hands over at a start.
struct CopyArgs {
    std::string src_dir;
    std::string dest_dir;
    bool print_file_path_info = false;
    bool calculate_number_of_files = false;
};

class FCopy final : public WalkerJob {
public:
    // Use std::make_shared. Starts nothing.
    FCopy(std::shared_ptr<JobSink> sink, CopyArgs args);

    const char* job_name() const override { return "FCopy"; }
    const char* worker_name() const override { return "ChildCopyWorker"; }

    const CopyArgs& args() const { return args_; }
    // Failed copies of files so far (a source folder that could not be read is logged, not counted).
    std::int64_t failures() const { return failures_.load(); }

private:
    void start_line() override;
    bool start_line_after_clear() const override { return true; }
    const char* busy_status() const override { return "緩存中..."; }
    void prepare() override;
    void root_file(Folder& root, const std::string& name) override;
    void root_other(Folder& root, const std::string& name, unsigned char type) override;
    void enter_folder(WorkerState& worker, Folder& folder) override;
    void worker_entry(WorkerState& worker, Folder& folder, const std::string& name, unsigned char type) override;
    bool may_enter(std::uint64_t device, std::uint64_t inode) const override;
    bool resolves_links() const override { return false; }
    bool counts(unsigned char type, bool in_root) const override;
    void start_worker_state(WorkerState& worker, Folder& folder) override;
    // One file: the per-file line, the copy, the failure line. False when the file was passed over.
    bool win_x_copy(const platform::tree::Dir& src_parent, const std::string& src_name, bool follow_links,
                    const platform::tree::Dir* dst_parent, const std::string& dst_name, const std::string& src_path,
                    const std::string& dst_path, int dst_error, bool link);
    void copy_failed(const std::string& src_path, const std::string& error);
    void completion_end(double seconds) override;
    void stop_end() override;

    const CopyArgs args_;
    std::atomic<std::int64_t> failures_{0};
    // The destination folder's identity, never walked into.
    std::uint64_t dest_device_ = 0;
    std::uint64_t dest_inode_ = 0;
    bool dest_known_ = false;
    std::shared_ptr<Folder> dest_root_;
    int dest_root_error_ = 0;
};

} // namespace walkers
