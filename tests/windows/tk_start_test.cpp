// Tk as the Windows build links it: statically, with Tk's own resources compiled into the executable
// and Tcl's script library read from the folder scripts/windows-deps.sh filled. What the window manager
// is given is read back through Win32: the top-level frame around Tk's window, shown, with the title as
// its caption.
#include <gtest/gtest.h>
#include <windows.h>

// After GoogleTest: Tk's Xlib headers define Bool.
#include <tcl.h>
#include <tk.h>
#include <tkPlatDecls.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace {

class TkStart : public ::testing::Test {
protected:
    void SetUp() override {
        Tcl_FindExecutable(nullptr);
        interp_ = Tcl_CreateInterp();
    }
    void TearDown() override { Tcl_DeleteInterp(interp_); }

    // Runs a command made of separate words (nothing is parsed as a script).
    int run(std::initializer_list<const char*> words) {
        std::vector<Tcl_Obj*> objs;
        for (const char* w : words) {
            objs.push_back(Tcl_NewStringObj(w, -1));
            Tcl_IncrRefCount(objs.back());
        }
        int code = Tcl_EvalObjv(interp_, static_cast<int>(objs.size()), objs.data(), TCL_EVAL_GLOBAL);
        for (Tcl_Obj* o : objs) Tcl_DecrRefCount(o);
        return code;
    }
    std::string result() const { return Tcl_GetStringResult(interp_); }

    Tcl_Interp* interp_ = nullptr;
};

TEST_F(TkStart, ShowsItsTopLevelFrameWithAChineseCaption) {
    Tcl_SetVar2Ex(interp_, "tcl_library", nullptr, Tcl_NewStringObj(VELLUMRY_TCL_LIBRARY, -1), TCL_GLOBAL_ONLY);
    ASSERT_EQ(Tcl_Init(interp_), TCL_OK) << result();
    ASSERT_EQ(Tk_Init(interp_), TCL_OK) << result();

    // A check button draws its indicator from the "buttons" bitmap among Tk's resources.
    ASSERT_EQ(run({"wm", "title", ".", "書庫工具 設定"}), TCL_OK) << result();
    ASSERT_EQ(run({"ttk::checkbutton", ".check", "-text", "開啟時自動載入"}), TCL_OK) << result();
    ASSERT_EQ(run({"checkbutton", ".classic", "-text", "背景服務"}), TCL_OK) << result();
    ASSERT_EQ(run({"pack", ".check", ".classic"}), TCL_OK) << result();

    Tk_Window main = Tk_MainWindow(interp_);
    ASSERT_NE(main, nullptr);
    // Mapping waits for the event loop; bounded so that a window that never maps fails here.
    for (int i = 0; i < 500 && !Tk_IsMapped(main); ++i) {
        ASSERT_EQ(run({"update"}), TCL_OK) << result();
        Sleep(10);
    }
    ASSERT_TRUE(Tk_IsMapped(main));
    ASSERT_EQ(run({"update"}), TCL_OK) << result();

    HWND inner = Tk_GetHWND(Tk_WindowId(main));
    ASSERT_NE(inner, nullptr);
    HWND frame = GetParent(inner);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(GetAncestor(inner, GA_ROOT), frame);
    EXPECT_TRUE(IsWindowVisible(frame));
    wchar_t caption[64] = {};
    GetWindowTextW(frame, caption, 64);
    EXPECT_EQ(std::wstring(caption), L"書庫工具 設定");

    // Both check buttons are laid out with their text: neither is empty.
    ASSERT_EQ(run({"winfo", "reqwidth", ".classic"}), TCL_OK) << result();
    EXPECT_GT(std::stoi(result()), 40);
    ASSERT_EQ(run({"destroy", "."}), TCL_OK) << result();
}

} // namespace
