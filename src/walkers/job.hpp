#pragma once
// The walker job shared by the quick search (FSearch) and the cache copy (FCopy): the job handles
// what lies directly in the chosen folder itself and makes one worker of every immediate subfolder.
// A worker stays one worker for everything observable (its started/finished/stopped lines, the worker
// counters, its stop), while the folders of its tree are walked by the shared Pool. The job waits for
// its workers, then ends by completion (result box) or by its stop request.
//
// Jobs are shared-owned (std::make_shared): the holder, the pool's tasks and the window may keep one.
// A job runs once, on the thread that calls run() (the JobHolder's job thread; tests call it directly).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "walkers/sink.hpp"

namespace walkers {

class Pool;
struct Folder;
struct WorkerState;
struct PreCount;

class WalkerJob : public std::enable_shared_from_this<WalkerJob> {
public:
    virtual ~WalkerJob();
    WalkerJob(const WalkerJob&) = delete;
    WalkerJob& operator=(const WalkerJob&) = delete;

    // The job's own stop request (a stop button, the cache window's close, a "yes" to the running-job
    // question). Reaches this job and every worker of it, never a later job. Thread-safe, never blocks.
    void request_stop();
    bool stop_requested() const;
    // The end of the run: the stop request, and the pre-count and the scan of the chosen folder (which
    // a stop request does not cut short) end at their next entry.
    void abandon();

    // Runs the whole job on the calling thread and returns when the job has taken one of its ends.
    // Workers still stopping may run on the pool for a moment after that. Call once.
    void run(Pool& pool);
    // True once run() was entered (or the job was handed to a JobHolder's thread); true from then until
    // run() has returned; true once it has returned.
    bool started() const { return started_.load() || launched_.load(); }
    bool running() const { return started() && !ended_.load(); }
    bool ended() const { return ended_.load(); }
    // Blocks until run() has returned or `deadline` has passed (true when it has returned).
    bool wait_ended_until(std::chrono::steady_clock::time_point deadline) const;

    // The counters, readable at any time.
    std::int64_t number_of_files() const { return number_of_files_.load(); }
    std::int64_t number_of_worker_threads() const { return number_of_worker_threads_.load(); }
    std::int64_t count_of_worker_finished_work() const { return count_of_worker_finished_work_.load(); }
    std::int64_t test_count() const { return test_count_.load(); }

    // The job's class name in console lines ("FSearch", "FCopy") and its workers' ("ChildSearchWorker",
    // "ChildCopyWorker").
    virtual const char* job_name() const = 0;
    virtual const char* worker_name() const = 0;

protected:
    WalkerJob(std::shared_ptr<JobSink> sink, std::string root, bool calculate_number_of_files,
              bool print_file_path_info);

    // ---- what the two jobs do differently (all on the job thread unless said otherwise) ----
    // Lines before the common start (the search's settings lines).
    virtual void before_start() {}
    // The start line ("[FSearch] 主搜索線程已啟動!" before the stop clear, "[FCopy] 主線程已啟動!" after it).
    virtual void start_line() = 0;
    virtual bool start_line_after_clear() const = 0;
    virtual const char* busy_status() const = 0; // "正在搜索中..." / "緩存中..."
    // Called once after the start line, before the progress set-up and the pre-count (the copy creates
    // its destination here, so that neither walks into it).
    virtual void prepare() {}
    // A file directly in the chosen folder (the job thread); `name` is its name in `root`.
    virtual void root_file(Folder& root, const std::string& name) = 0;
    // Any other entry directly in the chosen folder that is neither a file nor a folder to walk (the job
    // thread); `type` is what it counts as (a platform::tree::Type). Passed over by default.
    virtual void root_other(Folder&, const std::string&, unsigned char) {}
    // Every folder a worker reaches and lists, before its entries (on a pool thread).
    virtual void enter_folder(WorkerState& worker, Folder& folder) = 0;
    // An entry of a worker's folder that is not a folder to walk (on a pool thread), after the stop
    // test. `type` is a platform::tree::Type.
    virtual void worker_entry(WorkerState& worker, Folder& folder, const std::string& name, unsigned char type) = 0;
    // A folder of a worker that could not be opened or listed: "[err]" line (the copy counts a failure).
    virtual void folder_error(WorkerState& worker, Folder& folder, int error);
    // Called once per worker before its first folder (the copy names its destination).
    virtual void start_worker_state(WorkerState&, Folder&) {}
    // Whether the walk goes into the folder with this identity (the copy never enters its destination).
    virtual bool may_enter(std::uint64_t device, std::uint64_t inode) const;
    // Whether a link met below the chosen folder is looked through (the search passes over links to
    // folders; the copy copies every link as a link).
    virtual bool resolves_links() const = 0;
    // Whether the walk counts an entry of this type that is not a folder to walk (the pre-count).
    virtual bool counts(unsigned char type, bool in_root) const = 0;
    // The two ends.
    virtual void completion_end(double seconds) = 0;
    virtual void stop_end() = 0;
    // The chosen folder could not be listed: "[err]" line, clean-up, error box.
    void unlistable_end(const std::string& error);

    // ---- shared services of the job ----
    void post_progress_step();   // one coalesced step (any thread; handed on per folder, 64 files or 100 ms)
    static void hand_on_steps(); // hands on the calling thread's gathered steps
    void add_progress(std::int64_t steps); // handed on at once (one pending post per job)
    void flush_progress();       // posts what is pending; before the end posts
    void cleanup();              // "[info]清理中...", bar resets, marquee restart
    void add_test_count() { test_count_.fetch_add(1); }
    double elapsed_seconds() const;
    std::stop_token stop_token() const { return stop_.get_token(); }

    std::shared_ptr<JobSink> sink_;
    const std::string root_;
    const bool calculate_number_of_files_;
    const bool print_file_path_info_;

private:
    friend struct WorkerState;
    friend class Walk;
    friend class JobHolder;
    void start_worker(const std::shared_ptr<Folder>& root, const std::string& name);
    void worker_finished();
    std::int64_t pre_count();
    void count_folder(const std::shared_ptr<PreCount>& state, const std::shared_ptr<Folder>& folder);
    void submit_count(const std::shared_ptr<PreCount>& state, std::shared_ptr<Folder> folder);

    std::stop_source stop_;
    std::atomic<bool> abandoned_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> launched_{false};
    std::atomic<bool> ended_{false};
    mutable std::mutex end_mutex_;
    mutable std::condition_variable end_cv_;

    std::atomic<std::int64_t> number_of_files_{0};
    std::atomic<std::int64_t> number_of_worker_threads_{0};
    std::atomic<std::int64_t> count_of_worker_finished_work_{0};
    std::atomic<std::int64_t> test_count_{0};

    // Wakes the waiting loop: the last worker and a stop request notify it.
    std::mutex wait_mutex_;
    std::condition_variable_any wait_cv_;

    struct Progress;
    std::shared_ptr<Progress> progress_;
    Pool* pool_ = nullptr;
    std::chrono::steady_clock::time_point start_time_;
};

} // namespace walkers
