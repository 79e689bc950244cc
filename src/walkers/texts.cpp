// The texts of a job's end.
#include "walkers/texts.hpp"

#include <cmath>

#include "core/text.hpp"

namespace walkers {

Elapsed split_elapsed(double seconds) {
    // The negated test also catches NaN, which compares false with everything and must not reach
    // the integer casts below; it counts as 0, as a negative time does.
    if (!(seconds > 0)) seconds = 0;
    Elapsed e;
    e.hours = static_cast<std::int64_t>(std::floor(seconds / 3600));
    // Each step takes away the larger unit before the next is cut: 7384.5 gives 2 hours with 184.5
    // left, then 3 minutes with 4.5 left, so 4 seconds. Fractions are dropped, not rounded.
    double rest = seconds - 3600.0 * static_cast<double>(e.hours);
    e.minutes = static_cast<std::int64_t>(std::floor(rest / 60));
    e.seconds = static_cast<std::int64_t>(std::floor(rest - 60.0 * static_cast<double>(e.minutes)));
    return e;
}

std::string two_digits(std::int64_t n) {
    std::string s = std::to_string(n);
    return s.size() < 2 ? "0" + s : s;
}

std::string elapsed_text(double seconds) {
    Elapsed e = split_elapsed(seconds);
    return two_digits(e.hours) + "小時:" + two_digits(e.minutes) + "分:" + two_digits(e.seconds) + "秒";
}

Box search_result_box(double seconds, std::int64_t test_count) {
    return {BoxKind::info, "資訊",
            "搜索成功! \n總共耗時 " + elapsed_text(seconds) + "\n共搜索 " + std::to_string(test_count) + " 個檔案。"};
}

Box copy_result_box(double seconds, std::int64_t test_count, std::int64_t failures) {
    // Both outcomes share this tail. The count is printed as given, with the failures not taken
    // off it.
    std::string rest = "\n總共耗時 " + elapsed_text(seconds) + "\n共緩存 " + std::to_string(test_count) + " 個檔案。";
    if (failures > 0)
        return {BoxKind::warning, "警告", "緩存完成，但 " + std::to_string(failures) + " 個檔案複製失敗! " + rest};
    return {BoxKind::info, "資訊", "緩存成功! " + rest};
}

Box unlistable_box(const std::string& path, const std::string& error) {
    return {BoxKind::error, "錯誤", core::fill("無法讀取指定的路徑!\n{}\n錯誤: {}", {path, error})};
}

} // namespace walkers
