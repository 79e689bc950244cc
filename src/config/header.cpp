/*
 * Holds the template of a new config.ini with LF line ends and converts it to CR LF on request.
 */
#include "config/header.hpp"

#include "config/lines.hpp"

namespace config {

// Each line must begin with "#", or the parser would take it for a setting.
const std::string_view data =
    "###Vellumry工具專用設定檔###\n"
    "# 此設定檔可用來新增書籍至App內的列表，或是修改工具的主題\n"
    "# '#' 是註釋(要應用設定檔的某一行請把'#' 刪除\n"
    "# 如果能在圖形介面(App內)完成的操作最好避開修改設定檔# (3.1beta6修改了設定檔讀取器讀取方式。因設定檔而造成的錯誤已大幅下降)\n"
    "### 使用方法 ###\n"
    "# Add>{書籍名稱}~{可執行檔路徑}\n"
    "# 新增完記得把 '#' 刪掉\n"
    "# > 設定主介面背景 <\n"
    "# SetBackground>{背景路徑}\n"
    "# > 設定主介面背景顏色 <\n"
    "# SetBackgroundColor>{HTML顏色}\n"
    "# > 設定主介面按鍵列顏色 <\n"
    "# SetToolBar>{HTML顏色}\n"
    "# > 設定主介面選項顏色 <\n"
    "# SetMainOptionsColor>{HTML顏色}\n"
    "# ======================================\n";

std::string data_on_disk() { return to_crlf(data); }

} // namespace config
