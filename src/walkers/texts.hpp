#pragma once
// The texts of a job's end: the elapsed time and the result boxes.
#include <cstdint>
#include <string>

#include "walkers/sink.hpp"

namespace walkers {

struct Elapsed {
    std::int64_t hours = 0;
    std::int64_t minutes = 0;
    std::int64_t seconds = 0;
};
// Whole hours, minutes and seconds of `seconds` (3725.9 -> 1, 2, 5).
Elapsed split_elapsed(double seconds);
// At least two digits: "01", "00", "100".
std::string two_digits(std::int64_t n);
// "{hours}小時:{minutes}分:{seconds}秒", each with at least two digits.
std::string elapsed_text(double seconds);

// "搜索成功! \n總共耗時 ..小時:..分:..秒\n共搜索 N 個檔案。", information box "資訊".
Box search_result_box(double seconds, std::int64_t test_count);
// "緩存成功! ..." (information "資訊"), or with failures the warning "警告" beginning
// "緩存完成，但 {failures} 個檔案複製失敗! ".
Box copy_result_box(double seconds, std::int64_t test_count, std::int64_t failures);
// The error box of a chosen folder that cannot be listed: "錯誤", "無法讀取指定的路徑!\n{path}\n錯誤: {error}".
Box unlistable_box(const std::string& path, const std::string& error);

} // namespace walkers
