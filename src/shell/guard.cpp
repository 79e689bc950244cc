/*
 * Turns exceptions from the start and the run into dialog boxes. The wrapper for the early steps
 * reports a failure and throws it on, while the one around the application object ends the failure
 * there and returns normally.
 */
#include "shell/guard.hpp"

#include "core/error.hpp"
#include "core/text.hpp"

namespace shell {

void run_guarded(const std::function<void()>& construct, double start_time, GuardEnv& env) {
    try {
        construct();
    } catch (const core::MissingFileError&) {
        ui::Dialogs& dialogs = env.dialogs();
        bool unpack = dialogs.ask_yes_no(
            "要重新解壓縮材質嗎?",
            "新版本的Vellumry工具可能需要更多新材質，解壓縮新材質通常在第一次啟動Vellumry工具時才執行(不會在更新後再次執行)，"
            "需要重新解壓縮材嗎?");
        if (!unpack) return;
        if (env.extract()) {
            dialogs.info("資訊", "解壓縮成功! 請重新打開Vellumry工具。");
        } else {
            // Nothing was unpacked: saying it worked would send the user round in circles.
            dialogs.error("錯誤", "解壓縮失敗! 找不到 build/assets_info.json 檔案，無法重新建立assets檔案夾。"
                                  "請重新安裝Vellumry工具。");
        }
    } catch (const core::ExitRequest&) {
        // Without this clause the catch-all below would report a requested exit as an error.
        throw;
    } catch (...) {
        std::exception_ptr error = std::current_exception();
        // Measured before any box opens, so waiting on the user does not count. With a start at
        // 100.0, a failure at 104.9 reads as a failed start and one at 105.0 as a run-time error.
        double elapsed = env.now() - start_time;
        const char* pattern = elapsed < 5.0 ? "無法啟動工具主函數。 {}" : "工具在運行時發生錯誤。 {}";
        ui::Dialogs& dialogs = env.dialogs();
        dialogs.error("錯誤", core::fill(pattern, {core::message_of(error)}));
        dialogs.error("Traceback", core::traceback(error));
    }
}

void run_before_window(const std::function<void()>& step, const std::function<ui::Dialogs*()>& dialogs) {
    try {
        step();
    } catch (const core::ExitRequest&) {
        throw;
    } catch (...) {
        std::exception_ptr error = std::current_exception();
        // The box is an addition: whatever becomes of it, the failure ends the start as before.
        try {
            if (ui::Dialogs* shown = dialogs()) shown->error("錯誤", core::message_of(error));
        } catch (...) {
        }
        // The inner handler has ended by now, so this rethrows the step's own exception, even if
        // showing the box threw another.
        throw;
    }
}

} // namespace shell
