// Open-file dialog: filter patterns, the error result without a display, and (under a virtual X server)
// the chooser's answers, the untouched numeric locale and a terminal left quiet without a session bus.
#include "FilterPatterns.h"
#include "nfd.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

TEST(FilterPatterns, ExtensionListsBecomeCaselessGlobs)
{
    struct Case {
        const char* extensions;
        std::vector<std::string> patterns;
    };
    const Case cases[] = {
        {"csv", {"*.[cC][sS][vV]"}},
        {"csv,gz", {"*.[cC][sS][vV]", "*.[gG][zZ]"}},
        {" csv , GZ ", {"*.[cC][sS][vV]", "*.[gG][zZ]"}},
        {"csv,,", {"*.[cC][sS][vV]"}},
        {"", {}},
        {".mat", {"*.[mM][aA][tT]"}},
        {"*.bin", {"*.[bB][iI][nN]"}},
        {"*", {"*"}},
        {"hex2", {"*.[hH][eE][xX]2"}},
        {"a[1]", {"*.[aA][[]1[]]"}},
        {"mp4;mkv;m2ts", {"*.[mM][pP]4", "*.[mM][kK][vV]", "*.[mM]2[tT][sS]"}},
        {" mts ; ts,gz;", {"*.[mM][tT][sS]", "*.[tT][sS]", "*.[gG][zZ]"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(filedialog::filterPatterns(c.extensions), c.patterns) << "extensions \"" << c.extensions << "\"";
}

// Runs first in the process: without a display every call fails cleanly and leaves the output alone.
TEST(FileDialogNoDisplay, ReportsAnErrorAndLeavesThePathUntouched)
{
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_EQ(NFD_Init(), NFD_ERROR);
    ASSERT_NE(NFD_GetError(), nullptr);
    EXPECT_NE(std::string(NFD_GetError()).find("display"), std::string::npos);

    char sentinel[] = "unchanged";
    nfdnchar_t* out = sentinel;
    const nfdnfilteritem_t filter{"CSV", "csv"};
    EXPECT_EQ(NFD_OpenDialogN(&out, &filter, 1, nullptr), NFD_ERROR);
    EXPECT_EQ(out, sentinel);
    EXPECT_EQ(NFD_OpenDialogN(nullptr, &filter, 1, nullptr), NFD_ERROR);
    NFD_Quit();
}

namespace {

struct Answer {
    bool accept = false;
    std::string file;
    std::vector<std::string> filterNames;
    bool selecting = false;
    // File names put to the dialog's filter, and those it lets through.
    std::vector<std::string> names{};
    std::vector<std::string> admitted{};
};

// Answers the first dialog on screen from GTK's own loop, the way a person would click.
gboolean answerDialog(gpointer data)
{
    auto* answer = static_cast<Answer*>(data);
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next) {
        if (!GTK_IS_FILE_CHOOSER_DIALOG(l->data) || !gtk_widget_get_visible(GTK_WIDGET(l->data)))
            continue;
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(l->data);
        if (answer->accept) {
            // Selecting a file loads its folder first; the dialog accepts only once the selection shows.
            if (!answer->selecting) {
                answer->selecting = true;
                gtk_file_chooser_set_filename(chooser, answer->file.c_str());
            }
            gchar* now = gtk_file_chooser_get_filename(chooser);
            const bool ready = now && answer->file == now;
            g_free(now);
            if (!ready) {
                g_list_free(tops);
                return G_SOURCE_CONTINUE;
            }
        }
        GSList* filters = gtk_file_chooser_list_filters(chooser);
        for (GSList* f = filters; f; f = f->next)
            answer->filterNames.push_back(gtk_file_filter_get_name(GTK_FILE_FILTER(f->data)));
        g_slist_free(filters);
        for (const std::string& name : answer->names) {
            GtkFileFilterInfo info{};
            info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
            info.display_name = name.c_str();
            if (gtk_file_filter_filter(gtk_file_chooser_get_filter(chooser), &info))
                answer->admitted.push_back(name);
        }
        gtk_dialog_response(GTK_DIALOG(l->data), answer->accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
        g_list_free(tops);
        return G_SOURCE_REMOVE;
    }
    g_list_free(tops);
    return G_SOURCE_CONTINUE; // not shown yet: try again on the next idle turn
}

class FileDialogWithDisplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs an X display (run under xvfb-run)";
        std::setlocale(LC_NUMERIC, "C");
        // GTK would adopt this on start-up if it were allowed to set the locale.
        setenv("LC_ALL", "C.UTF-8", 1);
        // The chooser remembers its settings; keep them in memory instead of a session's dconf.
        setenv("GSETTINGS_BACKEND", "memory", 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        ASSERT_EQ(NFD_Init(), NFD_OKAY) << (NFD_GetError() ? NFD_GetError() : "");
        dir = fs::temp_directory_path() / ("kelm_fd_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        file = dir / "run.csv";
        std::ofstream(file) << "time\n";
    }
    void TearDown() override
    {
        NFD_Quit();
        if (!dir.empty())
            fs::remove_all(dir);
    }
    fs::path dir, file;
};

} // namespace

TEST_F(FileDialogWithDisplay, StartingGtkKeepsTheNumericLocale)
{
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
}

TEST_F(FileDialogWithDisplay, AcceptReturnsTheChosenPathWithOneFilter)
{
    Answer answer{true, file.string(), {}};
    g_idle_add(answerDialog, &answer);
    nfdnchar_t* out = nullptr;
    const nfdnfilteritem_t filter{"Recordings", "csv,gz"};
    ASSERT_EQ(NFD_OpenDialogN(&out, &filter, 1, nullptr), NFD_OKAY);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(fs::path(out), file);
    NFD_FreePathN(out);
    EXPECT_EQ(answer.filterNames, std::vector<std::string>{"Recordings (csv,gz)"});
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
}

TEST_F(FileDialogWithDisplay, CancelLeavesThePathUntouched)
{
    Answer answer{false, "", {}};
    g_idle_add(answerDialog, &answer);
    char sentinel[] = "unchanged";
    nfdnchar_t* out = sentinel;
    const nfdnfilteritem_t filter{"Video", "mp4"};
    EXPECT_EQ(NFD_OpenDialogN(&out, &filter, 1, dir.c_str()), NFD_CANCEL);
    EXPECT_EQ(out, sentinel);
}

// The video panel lists its extensions with semicolons, the recordings' dialog with commas: either way the filter
// the chooser shows lets every listed kind of file through, in either case of letters, and nothing else.
TEST_F(FileDialogWithDisplay, TheFilterLetsThroughEveryListedExtensionWhateverTheSeparator)
{
    Answer answer;
    answer.names = {"lap.mp4", "LAP.MKV",   "cam.ts",    "cam.MTS",      "cam.m2ts",
                    "old.avi", "phone.mov", "notes.txt", "lap.mp4.part", "run.csv"};
    g_idle_add(answerDialog, &answer);
    nfdnchar_t* out = nullptr;
    const nfdnfilteritem_t filter{"Video", "mp4;avi;mov;mkv;ts;mts;m2ts"};
    EXPECT_EQ(NFD_OpenDialogN(&out, &filter, 1, dir.c_str()), NFD_CANCEL);
    EXPECT_EQ(answer.admitted, std::vector<std::string>(answer.names.begin(), answer.names.begin() + 7));
}

// Run by its own ctest entry, under a virtual X server with no session bus and neither GSETTINGS_BACKEND nor
// NO_AT_BRIDGE set, as on a console login or in a container: the toolkit then looks for the bus for every
// setting the chooser remembers and would print a warning each time. A dialog leaves the terminal to the
// program.
TEST(FileDialogWithoutSessionBus, TheToolkitPrintsNothingOfItsOwn)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    for (const char* name : {"GSETTINGS_BACKEND", "NO_AT_BRIDGE", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
        if (std::getenv(name))
            GTEST_SKIP() << name << " is set; the ctest entry filedialog_quiet_without_session_bus runs this";
    testing::internal::CaptureStderr();
    ASSERT_EQ(NFD_Init(), NFD_OKAY);
    Answer answer{false, "", {}};
    g_idle_add(answerDialog, &answer);
    char sentinel[] = "unchanged";
    nfdnchar_t* out = sentinel;
    const nfdnfilteritem_t filter{"Recordings", "csv"};
    const nfdresult_t result = NFD_OpenDialogN(&out, &filter, 1, nullptr);
    NFD_Quit();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, NFD_CANCEL);
    EXPECT_EQ(err, "");
}
