// The cache copy's job.
#include "walkers/copy.hpp"

#include "core/log.hpp"
#include "core/text.hpp"
#include "walkers/search_rules.hpp"
#include "walkers/texts.hpp"
#include "walkers/walk.hpp"

namespace walkers {

using platform::tree::CopyStatus;
using platform::tree::Dir;
using platform::tree::Type;

namespace {

std::string shown(const std::string& path) { return core::decode_utf8_lenient(path); }

bool special(Type type) { return type == Type::fifo || type == Type::socket || type == Type::device; }

} // namespace

// The base class is initialised first and reads args before args_ takes them by move.
FCopy::FCopy(std::shared_ptr<JobSink> sink, CopyArgs args)
    : WalkerJob(std::move(sink), args.src_dir, args.calculate_number_of_files, args.print_file_path_info),
      args_(std::move(args)) {}

void FCopy::start_line() { core::log::out("[FCopy] 主線程已啟動!"); }

// Each step runs only while e is still 0, so the first error is the one kept. A failure does not
// end the job here: dest_root_error_ makes each later copy fail with that error and count in
// failures().
void FCopy::prepare() {
    // The destination folder is made here, with the folders above it, before the scan.
    dest_root_ = std::make_shared<Folder>();
    dest_root_->path = args_.dest_dir;
    int e = platform::tree::make_dirs(args_.dest_dir);
    if (e == 0) e = platform::tree::open_dir(args_.dest_dir, dest_root_->dir);
    platform::tree::Info info;
    // Asked of the opened folder rather than of its path, so the identity is that of the folder
    // the copies go into; may_enter compares with it.
    if (e == 0) e = platform::tree::stat_at(dest_root_->dir, ".", false, info);
    if (e == 0) {
        dest_known_ = true;
        dest_device_ = info.device;
        dest_inode_ = info.inode;
    } else {
        dest_root_error_ = e;
        dest_root_->dir.close();
    }
}

void FCopy::copy_failed(const std::string& src_path, const std::string& error) {
    failures_.fetch_add(1);
    core::log::out("[err]" + core::fill("檔案: {} 複製失敗。 錯誤: {}", {shown(src_path), shown(error)}));
}

// A true result means the file was dealt with, failed copies included, so the callers' counts move
// on past it. False is for a special item or a stop.
bool FCopy::win_x_copy(const Dir& src_parent, const std::string& src_name, bool follow_links, const Dir* dst_parent,
                       const std::string& dst_name, const std::string& src_path, const std::string& dst_path,
                       int dst_error, bool link) {
    if (print_file_path_info_) core::log::out(core::fill("複製: {} >> {}", {shown(src_path), shown(dst_path)}));
    if (dst_error != 0 || !dst_parent) {
        // EBADF is used when there is no destination folder but no error was recorded, so that the
        // failure line has an error to name.
        copy_failed(src_path, platform::tree::error_text(dst_error ? dst_error : EBADF, shown(dst_path)));
        return true;
    }
    platform::tree::CopyResult r =
        link ? platform::tree::copy_link_at(src_parent, src_name, *dst_parent, dst_name, shown(src_path), shown(dst_path))
             : platform::tree::copy_file_at(src_parent, src_name, follow_links, *dst_parent, dst_name,
                                            stop_token(), shown(src_path), shown(dst_path));
    switch (r.status) {
    case CopyStatus::copied: return true;
    case CopyStatus::failed: copy_failed(src_path, r.error_text); return true;
    case CopyStatus::special:
        core::log::out("[warn]" + core::fill("略過不是一般檔案的項目: {}", {shown(src_path)}));
        return false;
    case CopyStatus::stopped: return false;
    }
    return true;
}

void FCopy::root_file(Folder& root, const std::string& name) {
    // Asks for links to be followed and passes link as false, whereas worker_entry does the
    // opposite and sends links to copy_link_at.
    bool counted = win_x_copy(root.dir, name, true, dest_root_error_ ? nullptr : &dest_root_->dir, name,
                              join_path(root.path, name), join_path(args_.dest_dir, name), dest_root_error_, false);
    if (!counted) return;
    // A file of the chosen folder moves the bar also when the files were not counted first. A copy's
    // step is handed on at once: one file may take seconds.
    add_progress(1);
    add_test_count();
}

void FCopy::root_other(Folder& root, const std::string& name, unsigned char type) {
    if (special(static_cast<Type>(type)))
        core::log::out("[warn]" + core::fill("略過不是一般檔案的項目: {}", {shown(join_path(root.path, name))}));
}

void FCopy::start_worker_state(WorkerState& worker, Folder& folder) {
    worker.dest_base = join_path(args_.dest_dir, folder.name);
}

// Makes the folder's counterpart and opens it. A folder of depth 1 hangs under dest_root_, a
// deeper one under its parent's dest, so the parent must have been entered before.
void FCopy::enter_folder(WorkerState& worker, Folder& folder) {
    // The folder's counterpart under the destination: dest/S/. for the worker's own folder, dest/S/a/b below.
    auto dest = std::make_shared<Folder>();
    dest->name = folder.name;
    dest->depth = folder.depth;
    std::shared_ptr<Folder> above = folder.depth == 1 ? dest_root_ : folder.parent->dest;
    int above_error = folder.depth == 1 ? dest_root_error_ : folder.parent->dest_error;
    dest->parent = above;
    if (folder.depth == 1) {
        dest->path = join_path(worker.dest_base, ".");
    } else {
        // With worker.path /src/S (6 characters) and folder.path /src/S/a/b, substr(7) leaves a/b,
        // which gives /out/S/a/b under the base /out/S.
        dest->path = join_path(worker.dest_base, std::string_view(folder.path).substr(worker.path.size() + 1));
    }
    // Set before the checks, so that worker_entry has a destination path to name even when the
    // folder could not be made.
    folder.dest = dest;
    // An error above is passed down with the path it arose at: dest_dir for depth 1, else the
    // parent's dest_error_path. No folder is tried below a failed one.
    if (above_error != 0 || !above) {
        folder.dest_error = above_error ? above_error : EBADF;
        folder.dest_error_path = above_error ? folder.parent && folder.depth > 1 ? folder.parent->dest_error_path
                                                                                  : args_.dest_dir
                                             : dest->path;
        return;
    }
    Dir opened;
    const Dir* parent_dir = &above->dir;
    // The parent's handle may be closed by now; a local one then serves this call.
    if (!above->dir.valid()) {
        int e = open_folder_into(*above, false, opened);
        if (e != 0) {
            folder.dest_error = e;
            folder.dest_error_path = dest->path;
            return;
        }
        parent_dir = &opened;
    }
    int e = platform::tree::make_dir_at(*parent_dir, dest->name, dest->path);
    // An existing entry is accepted, as when copying again into the same place; the open below
    // tells whether it can be used as a folder.
    if (e == EEXIST) e = 0;
    if (e == 0) e = platform::tree::open_dir_at(*parent_dir, dest->name, false, dest->dir, dest->path);
    if (e != 0) {
        folder.dest_error = e;
        folder.dest_error_path = dest->path;
    }
}

void FCopy::worker_entry(WorkerState& worker, Folder& folder, const std::string& name, unsigned char type_byte) {
    Type type = static_cast<Type>(type_byte);
    std::string src_path = join_path(folder.path, name);
    if (special(type)) {
        core::log::out("[warn]" + core::fill("略過不是一般檔案的項目: {}", {shown(src_path)}));
        return;
    }
    std::string dst_path = join_path(folder.dest ? folder.dest->path : std::string(), name);
    bool counted = win_x_copy(folder.dir, name, false, folder.dest ? &folder.dest->dir : nullptr, name, src_path,
                              dst_path, folder.dest_error, type == Type::link);
    if (!counted) {
        // False also comes for a special item, so only a requested stop marks the worker as
        // interrupted.
        if (stop_requested()) worker.interrupted.store(true);
        return;
    }
    if (calculate_number_of_files_) add_progress(1);
    add_test_count();
}

// Keeps a destination inside the source, such as /src/out for /src, from being copied into itself.
// While the identity is unknown every folder may be entered.
bool FCopy::may_enter(std::uint64_t device, std::uint64_t inode) const {
    return !(dest_known_ && device == dest_device_ && inode == dest_inode_);
}

// Leaves out the types that root_other and worker_entry pass over, so that the total matches what
// is copied.
bool FCopy::counts(unsigned char type, bool) const { return !special(static_cast<Type>(type)); }

void FCopy::completion_end(double seconds) {
    cleanup();
    sink_->show_box(copy_result_box(seconds, test_count(), failures()));
    sink_->focus();
}

void FCopy::stop_end() {
    core::log::out("[info]正在中止搜索工作...");
    cleanup();
    core::log::out("[info]緩存工作已終止!");
}

} // namespace walkers
