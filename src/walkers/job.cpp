// The walker job: the run in its fixed order, the workers on the shared pool, the waiting loop, the
// coalesced progress and the pre-count.
#include "walkers/job.hpp"

#include <vector>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "walkers/pool.hpp"
#include "walkers/search_rules.hpp"
#include "walkers/texts.hpp"
#include "walkers/walk.hpp"

namespace walkers {

using platform::tree::Dir;
using platform::tree::Entry;
using platform::tree::Info;
using platform::tree::Type;

namespace {


// The entries of a folder, with unknown types looked up (without following links).
int list_typed(Folder& folder, std::vector<Entry>& entries) {
    int e = platform::tree::list_dir(folder.dir, entries, folder.path);
    for (auto& entry : entries) {
        if (entry.type != Type::unknown) continue;
        Info info;
        if (platform::tree::stat_at(folder.dir, entry.name, false, info) == 0) entry.type = info.type;
    }
    return e;
}

// What a link directly in the chosen folder counts as: what it points to (nothing when it leads nowhere).
Type resolved(const Dir& dir, const std::string& name, Info* info = nullptr) {
    Info i;
    if (platform::tree::stat_at(dir, name, true, i) != 0) return Type::unknown;
    if (info) *info = i;
    return i.type;
}

// What an entry directly in the chosen folder is to the walk (and so to the pre-count): a link counts
// as what it points to; a folder the walk must not enter counts as nothing (unknown).
template <class MayEnter>
Type root_entry_type(const Dir& dir, const Entry& entry, MayEnter may_enter) {
    Type type = entry.type;
    Info info;
    bool known = false;
    if (type == Type::link) {
        type = resolved(dir, entry.name, &info);
        known = true;
    }
    if (type == Type::folder) {
        if (!known && platform::tree::stat_at(dir, entry.name, true, info) == 0) known = true;
        if (known && !may_enter(info.device, info.inode)) return Type::unknown;
    }
    return type;
}

} // namespace

namespace {
void release_chain(std::shared_ptr<Folder> folder) {
    // Only the last owner ends a folder; it takes the folder's own links first, so that ending it
    // goes no deeper.
    std::vector<std::shared_ptr<Folder>> pending;
    if (folder) pending.push_back(std::move(folder));
    while (!pending.empty()) {
        std::shared_ptr<Folder> f = std::move(pending.back());
        pending.pop_back();
        if (f.use_count() != 1) continue; // others still hold it: the last of them ends it
        if (f->parent) pending.push_back(std::move(f->parent));
        if (f->dest) pending.push_back(std::move(f->dest));
    }
}
} // namespace

Folder::~Folder() {
    release_chain(std::move(parent));
    release_chain(std::move(dest));
}

int open_folder(Folder& folder, bool follow) { return open_folder_into(folder, follow, folder.dir); }

int open_folder_into(const Folder& folder, bool follow, Dir& out) {
    std::vector<const Folder*> chain{&folder};
    const Folder* base = folder.parent.get();
    while (base && !base->dir.valid()) {
        chain.push_back(base);
        base = base->parent.get();
    }
    if (!base) return EBADF;
    const Dir* from = &base->dir;
    Dir step;
    for (size_t i = chain.size(); i-- > 0;) {
        Dir next;
        bool last = i == 0;
        int e = platform::tree::open_dir_at(*from, chain[i]->name, last && follow, next, chain[i]->path);
        if (e != 0) return e;
        if (last) {
            out = std::move(next);
        } else {
            step = std::move(next);
            from = &step;
        }
    }
    return 0;
}

// ---- progress ----

struct WalkerJob::Progress {
    std::atomic<std::int64_t> pending{0};
    std::atomic<bool> posted{false};
    std::atomic<bool> closed{false};    // the job has ended: no new steps
    std::atomic<bool> ui_closed{false}; // the closing step has run: later steps add nothing
};

namespace {

// The steps of the calling thread, handed on in one piece per folder, per 64 files or once the first
// of them has waited 100 ms, so that threads do not meet on the job's counter for every file and the
// bar still moves inside a long folder.
struct StepBatch {
    WalkerJob* job = nullptr;
    std::int64_t steps = 0;
    std::chrono::steady_clock::time_point first;
};
constexpr std::chrono::milliseconds step_wait{100};
thread_local StepBatch step_batch;

} // namespace

void WalkerJob::post_progress_step() {
    if (step_batch.job != this) {
        hand_on_steps();
        step_batch.job = this;
    }
    auto now = std::chrono::steady_clock::now();
    if (step_batch.steps++ == 0) step_batch.first = now;
    if (step_batch.steps >= 64 || now - step_batch.first >= step_wait) hand_on_steps();
}

void WalkerJob::hand_on_steps() {
    StepBatch b = step_batch;
    step_batch = {};
    if (b.job && b.steps) b.job->add_progress(b.steps);
}

void WalkerJob::add_progress(std::int64_t steps) {
    Progress& p = *progress_;
    if (p.closed.load(std::memory_order_relaxed)) return;
    p.pending.fetch_add(steps, std::memory_order_relaxed);
    if (p.posted.exchange(true)) return;
    sink_->progress_add([state = progress_] {
        state->posted.store(false);
        std::int64_t n = state->pending.exchange(0);
        return state->ui_closed.load() ? 0.0 : static_cast<double>(n);
    });
}

void WalkerJob::flush_progress() {
    progress_->closed.store(true);
    // What is still pending goes in one last step, posted before the end's own posts; a step that a
    // stopping worker posts later adds nothing.
    sink_->progress_add([state = progress_] {
        std::int64_t n = state->pending.exchange(0);
        bool late = state->ui_closed.exchange(true);
        return late ? 0.0 : static_cast<double>(n);
    });
}

// ---- the job ----

WalkerJob::WalkerJob(std::shared_ptr<JobSink> sink, std::string root, bool calculate_number_of_files,
                     bool print_file_path_info)
    : sink_(std::move(sink)), root_(std::move(root)), calculate_number_of_files_(calculate_number_of_files),
      print_file_path_info_(print_file_path_info), progress_(std::make_shared<Progress>()) {}

WalkerJob::~WalkerJob() = default;

void WalkerJob::request_stop() {
    stop_.request_stop();
    std::lock_guard lock(wait_mutex_);
    wait_cv_.notify_all();
}

bool WalkerJob::stop_requested() const { return stop_.stop_requested(); }

void WalkerJob::abandon() {
    abandoned_.store(true);
    request_stop();
}

bool WalkerJob::wait_ended_until(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(end_mutex_);
    return end_cv_.wait_until(lock, deadline, [&] { return ended_.load(); });
}

bool WalkerJob::may_enter(std::uint64_t, std::uint64_t) const { return true; }

double WalkerJob::elapsed_seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_time_).count();
}

void WalkerJob::cleanup() {
    core::log::out("[info]清理中...");
    sink_->bar_reset();
    sink_->restart_marquee();
}

void WalkerJob::unlistable_end(const std::string& error) {
    core::log::out("[err]" + core::fill("無法讀取指定的路徑: {} 錯誤: {}", {core::decode_utf8_lenient(root_), error}));
    flush_progress();
    cleanup();
    sink_->show_box(unlistable_box(core::decode_utf8_lenient(root_), error));
}

void WalkerJob::run(Pool& pool) {
    struct Ended {
        WalkerJob* job;
        ~Ended() {
            std::lock_guard lock(job->end_mutex_);
            job->ended_.store(true);
            job->end_cv_.notify_all();
        }
    };
    if (started_.exchange(true)) return;
    Ended ended{this};
    pool_ = &pool;

    before_start();
    start_time_ = std::chrono::steady_clock::now();
    if (!start_line_after_clear()) start_line();
    sink_->stop_marquee();
    if (start_line_after_clear()) start_line();
    prepare();

    if (calculate_number_of_files_) {
        sink_->set_status("計算數量中...");
        number_of_files_.store(pre_count());
        sink_->set_status(busy_status());
        sink_->bar_counting(static_cast<double>(number_of_files_.load()));
    } else {
        sink_->set_status(busy_status());
        sink_->bar_animate(10);
    }

    // The scan of the chosen folder: its files here, one worker per folder.
    auto root = std::make_shared<Folder>();
    root->path = root_;
    std::vector<Entry> entries;
    int e = platform::tree::open_dir(root_, root->dir);
    if (e == 0) e = list_typed(*root, entries);
    if (e != 0) {
        unlistable_end(platform::tree::error_text(e, core::decode_utf8_lenient(root_)));
        return;
    }
    for (const auto& entry : entries) {
        if (abandoned_.load()) break;
        Type type = root_entry_type(root->dir, entry, [this](auto device, auto inode) { return may_enter(device, inode); });
        if (type == Type::file)
            root_file(*root, entry.name);
        else if (type == Type::folder)
            start_worker(root, entry.name);
        else
            root_other(*root, entry.name, static_cast<unsigned char>(type));
    }
    hand_on_steps();
    core::log::out(std::string("[") + job_name() + "]開啟子線程數:  " +
                   std::to_string(number_of_worker_threads_.load()));

    // Waiting: the counters first, then the stop request; woken by the last worker and by a stop.
    // An abandoned job (the end of the run) ends as stopped, whatever its counters say.
    for (;;) {
        if (number_of_worker_threads_.load() == count_of_worker_finished_work_.load() && !abandoned_.load()) {
            flush_progress();
            completion_end(elapsed_seconds());
            return;
        }
        if (stop_.stop_requested()) {
            flush_progress();
            stop_end();
            return;
        }
        std::unique_lock lock(wait_mutex_);
        wait_cv_.wait_for(lock, std::chrono::seconds(1), [&] {
            return number_of_worker_threads_.load() == count_of_worker_finished_work_.load() ||
                   stop_.stop_requested();
        });
    }
}

// ---- workers ----

class Walk {
public:
    // One folder of a worker: its entries, then its folders as new tasks.
    static void folder(const std::shared_ptr<WorkerState>& worker, const std::shared_ptr<Folder>& folder);
    static void submit(const std::shared_ptr<WorkerState>& worker, std::shared_ptr<Folder> folder);
    static void done(const std::shared_ptr<WorkerState>& worker);
};

void Walk::submit(const std::shared_ptr<WorkerState>& worker, std::shared_ptr<Folder> folder) {
    worker->pending.fetch_add(1);
    worker->job->pool_->submit([worker, folder = std::move(folder)] {
        try {
            Walk::folder(worker, folder);
        } catch (...) {
            core::log::out("[err]" + core::decode_utf8_lenient(folder->path) + ": " +
                           core::describe(std::current_exception()));
        }
        WalkerJob::hand_on_steps();
        Walk::done(worker);
    });
}

void Walk::done(const std::shared_ptr<WorkerState>& worker) {
    if (worker->pending.fetch_sub(1) != 1 || worker->stopped.load()) return;
    WalkerJob& job = *worker->job;
    // The line first, so that it stands before the job's end lines.
    core::log::out("Worker " + worker->description + " finished work!");
    job.worker_finished();
}

void Walk::folder(const std::shared_ptr<WorkerState>& worker, const std::shared_ptr<Folder>& folder) {
    WalkerJob& job = *worker->job;
    if (worker->stopped.load()) return;
    if (folder->depth == 1)
        core::log::out("Worker " + worker->description + " started. Walk in directory " +
                       core::decode_utf8_lenient(folder->path));
    // A link directly in the chosen folder is its own worker's folder; deeper links are never followed.
    int e = open_folder(*folder, folder->depth == 1);
    std::vector<Entry> entries;
    if (e == 0 && folder->depth > 1) {
        Info self;
        if (platform::tree::stat_at(folder->dir, ".", false, self) == 0 && !job.may_enter(self.device, self.inode))
            return;
    }
    if (e == 0) e = list_typed(*folder, entries);
    if (e != 0) {
        job.folder_error(*worker, *folder, e);
        folder->dir.close();
        return;
    }
    job.enter_folder(*worker, *folder);
    std::vector<std::string> folders;
    for (const auto& entry : entries) {
        if (entry.type == Type::folder) {
            folders.push_back(entry.name);
            continue;
        }
        if (job.stop_.stop_requested() || worker->stopped.load()) {
            if (!worker->stopped.exchange(true)) core::log::out("Worker " + worker->description + " stopped.");
            return;
        }
        job.worker_entry(*worker, *folder, entry.name, static_cast<unsigned char>(entry.type));
        if (worker->interrupted.load()) {
            if (!worker->stopped.exchange(true)) core::log::out("Worker " + worker->description + " stopped.");
            return;
        }
    }
    if (!folder->keeps_descriptor()) {
        folder->dir.close();
        if (folder->dest && !folder->dest->keeps_descriptor()) folder->dest->dir.close();
    }
    for (auto& name : folders) {
        auto child = std::make_shared<Folder>();
        child->parent = folder;
        child->path = join_path(folder->path, name);
        child->name = std::move(name);
        child->depth = folder->depth + 1;
        submit(worker, std::move(child));
    }
}

void WalkerJob::start_worker(const std::shared_ptr<Folder>& root, const std::string& name) {
    auto worker = std::make_shared<WorkerState>();
    worker->job = shared_from_this();
    std::int64_t n = number_of_worker_threads_.load() + 1;
    worker->description = std::string(worker_name()) + "(Thread-" + std::to_string(n) + ")";
    auto folder = std::make_shared<Folder>();
    folder->parent = root;
    folder->name = name;
    folder->path = join_path(root->path, name);
    folder->depth = 1;
    worker->path = folder->path;
    start_worker_state(*worker, *folder);
    Walk::submit(worker, std::move(folder));
    number_of_worker_threads_.fetch_add(1);
}

void WalkerJob::worker_finished() {
    count_of_worker_finished_work_.fetch_add(1);
    std::lock_guard lock(wait_mutex_);
    wait_cv_.notify_all();
}

void WalkerJob::folder_error(WorkerState&, Folder& folder, int error) {
    core::log::out("[err]" + core::fill("無法讀取資料夾: {} 錯誤: {}",
                                        {core::decode_utf8_lenient(folder.path),
                                         platform::tree::error_text(error, core::decode_utf8_lenient(folder.path))}));
}

// ---- the pre-count: the same walk, counting what the walk would examine ----

// The pre-count's folders go to the pool as the walk's do; the job thread waits for the last one.
struct PreCount {
    std::atomic<std::int64_t> count{0};
    std::atomic<std::int64_t> pending{0};
    std::mutex mutex;
    std::condition_variable cv;
};

void WalkerJob::count_folder(const std::shared_ptr<PreCount>& state, const std::shared_ptr<Folder>& folder) {
    struct Done {
        const std::shared_ptr<PreCount>& state;
        ~Done() {
            if (state->pending.fetch_sub(1) == 1) {
                std::lock_guard lock(state->mutex);
                state->cv.notify_all();
            }
        }
    } done{state};
    if (abandoned_.load() || open_folder(*folder, folder->depth == 1) != 0) return;
    if (folder->depth > 1) {
        Info self;
        if (platform::tree::stat_at(folder->dir, ".", false, self) == 0 && !may_enter(self.device, self.inode)) return;
    }
    std::vector<Entry> entries;
    if (list_typed(*folder, entries) != 0) return;
    std::int64_t count = 0;
    std::vector<std::string> folders;
    for (const auto& entry : entries) {
        if (entry.type == Type::folder) {
            folders.push_back(entry.name);
        } else {
            if (entry.type == Type::link && resolves_links() && resolved(folder->dir, entry.name) == Type::folder)
                continue;
            if (counts(static_cast<unsigned char>(entry.type), false)) ++count;
        }
    }
    state->count.fetch_add(count);
    if (!folder->keeps_descriptor()) folder->dir.close();
    for (auto& name : folders) {
        auto f = std::make_shared<Folder>();
        f->parent = folder;
        f->path = join_path(folder->path, name);
        f->name = std::move(name);
        f->depth = folder->depth + 1;
        submit_count(state, std::move(f));
    }
}

void WalkerJob::submit_count(const std::shared_ptr<PreCount>& state, std::shared_ptr<Folder> folder) {
    state->pending.fetch_add(1);
    pool_->submit([self = shared_from_this(), state, folder = std::move(folder)] {
        self->count_folder(state, folder);
    });
}

std::int64_t WalkerJob::pre_count() {
    auto root = std::make_shared<Folder>();
    root->path = root_;
    std::vector<Entry> entries;
    if (platform::tree::open_dir(root_, root->dir) != 0 || list_typed(*root, entries) != 0) return 0;
    auto state = std::make_shared<PreCount>();
    state->pending.store(1); // the chosen folder itself, until its entries are handed out
    std::int64_t count = 0;
    for (const auto& entry : entries) {
        Type type = root_entry_type(root->dir, entry, [this](auto device, auto inode) { return may_enter(device, inode); });
        if (type == Type::file) {
            if (counts(static_cast<unsigned char>(type), true)) ++count;
        } else if (type == Type::folder) {
            auto f = std::make_shared<Folder>();
            f->parent = root;
            f->name = entry.name;
            f->path = join_path(root->path, entry.name);
            f->depth = 1;
            submit_count(state, std::move(f));
        }
    }
    state->count.fetch_add(count);
    std::unique_lock lock(state->mutex);
    state->pending.fetch_sub(1);
    // Bounded waits: a pool stopped at the end of the run drops its tasks, and the job is abandoned then.
    while (state->pending.load() != 0 && !abandoned_.load())
        state->cv.wait_for(lock, std::chrono::milliseconds(100));
    return state->count.load();
}

} // namespace walkers
