// The windows' save paths (the conversion window's run, the viewer's save-as
// and the main window's settings buttons) against a disk that fills up, folders
// that are gone or locked, sources that changed after the grid listed them and
// existing outputs that cannot be replaced. Whatever goes wrong, the user sees
// an error that names the file, a failed output leaves nothing behind (no
// partial file, no temporary `.<name>.kelvara-XXXXXX`), an existing file stays
// byte for byte as it was, and the window does not report the file as done.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/pros_window.h"
#include "convert/conversion_engine.h"
#include "convert/run_log.h"
#include "imaging/ie_errors.h"
#include "imaging/reader_util.h"
#include "tests/fixtures/dng_fixture.h"
#include "tests/gui/window_commands_fixture.h"
#include "tests/support/conversion_runs.h"
#include "tests/support/convert_fixtures.h"
#include "tests/support/texts.h"
#include "viewer/view_window.h"
#include "widgets/folder_edit.h"
#include "widgets/translate.h"

namespace {

namespace fs = std::filesystem;
using namespace kelvara::test;

// A file-size soft limit for the whole process while it lives, with SIGXFSZ
// ignored so that a write past it fails with EFBIG instead of killing the test.
// The hard limit stays as it was, so the old soft limit can be put back.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_old);
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &m_oldAction);
        rlimit lim = m_old;
        lim.rlim_cur = m_old.rlim_max == RLIM_INFINITY ? bytes : std::min(bytes, m_old.rlim_max);
        m_set = setrlimit(RLIMIT_FSIZE, &lim) == 0;
    }
    ~TFileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_old);
        sigaction(SIGXFSZ, &m_oldAction, nullptr);
    }
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;
    bool IsSet() const { return m_set; }

private:
    rlimit m_old = {};
    struct sigaction m_oldAction = {};
    bool m_set = false;
};

// Permissions do not stop root. While this lives, the calling thread accesses
// files as nobody: a non-zero file-system uid drops CAP_DAC_OVERRIDE for this
// thread only, and going back to 0 restores it. The windows write on the GUI
// thread, which is the test's thread; the grid's loader threads keep root.
class TUnprivilegedFiles {
public:
    TUnprivilegedFiles() {
        if (geteuid() == 0) m_old = setfsuid(65534);
    }
    ~TUnprivilegedFiles() {
        if (m_old >= 0) setfsuid(uid_t(m_old));
    }
    TUnprivilegedFiles(const TUnprivilegedFiles&) = delete;
    TUnprivilegedFiles& operator=(const TUnprivilegedFiles&) = delete;

private:
    int m_old = -1;
};

// True when a folder with these permissions refuses a new file to the
// unprivileged thread (false when the drop above did not take).
bool refusesNewFiles(const std::string& folder) {
    TUnprivilegedFiles drop;
    const std::string probe = folder + "/.probe";
    const int fd = open(probe.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
    if (fd < 0) return true;
    close(fd);
    unlink(probe.c_str());
    return false;
}

// A folder whose mode is changed for the test and put back afterwards, so
// that the temporary folder can be removed also after a failure.
class TFolderMode {
public:
    TFolderMode(std::string folder, fs::perms mode) : m_folder(std::move(folder)) {
        fs::create_directories(m_folder);
        fs::permissions(m_folder, mode);
    }
    ~TFolderMode() {
        std::error_code ignored;
        fs::permissions(m_folder,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec,
                        ignored);
    }
    const std::string& Path() const { return m_folder; }

private:
    std::string m_folder;
};

// r-x for everybody: nobody but root may add a file.
constexpr fs::perms kLocked = fs::perms::owner_read | fs::perms::owner_exec |
                              fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec;
// Everybody may add files, but only the owner of a file may replace it.
constexpr fs::perms kSticky = fs::perms::all | fs::perms::sticky_bit;

const std::vector<uint8_t> kOldOutput = {'o', 'l', 'd', ' ', 'o', 'u', 't', 'p', 'u', 't'};

// The text of the one error box, which has the error icon and names `path`.
// The one error box among those answered; the viewer's question before it
// replaces an existing file (answered yes) is not an error.
std::string oneErrorNaming(const TModalAnswerer& answers, const std::string& path) {
    std::vector<TModalAnswerer::Box> errors;
    for (int i = 0; i < answers.Count(); ++i)
        if (!answers.At(i).text.endsWith(KTr("%1 파일이 이미 있습니다.\n바꾸시겠습니까?").arg("")))
            errors.push_back(answers.At(i));
    EXPECT_EQ(errors.size(), 1u) << "one error box";
    if (errors.empty()) return {};
    EXPECT_EQ(errors[0].icon, QMessageBox::Critical);
    const std::string text = errors[0].text.toStdString();
    EXPECT_NE(text.find(path), std::string::npos) << text << "\ndoes not name " << path;
    return text;
}

struct TOutputKind {
    const char* label;
    bool jpeg;
    int compression;  // the compression list's index, for TIFF
};
const TOutputKind kOutputKinds[] = {
    {"JPEG", true, 0},           {"TIFF UNCOMPRESSED", false, 0}, {"TIFF LZW", false, 5},
    {"TIFF PACKBITS", false, 8}, {"TIFF DEFLATE", false, 10},
};

const char* extensionOf(const TOutputKind& k) {
    return k.jpeg ? ".jpg" : ".tif";
}

// ---------------------------------------------------------------------------
// The conversion window

class AConversionRunThatFails : public TMainWindowFixture {
protected:
    // A window over the current selection, prepared as its opening does, with
    // the output kind chosen.
    std::unique_ptr<Tpros> window(const TOutputKind& kind) {
        auto w = std::make_unique<Tpros>(*m_window);
        w->Prepare();
        (kind.jpeg ? w->ckRadioBox : w->spSkinCheckRadioBox2)->setChecked(true);
        w->TIFF_UNCOMPRESSED->setCurrentIndex(kind.compression);
        return w;
    }
    // The log without the lines that name a failure ("....Error: "), which
    // errorLinesOf gives.
    // The log without its error lines, and without the block that ends a run
    // an error stopped (an empty line and "변환을 중단했습니다: ...", the counts).
    static QStringList logOf(const Tpros& w) {
        QStringList lines = w.Memo1->toPlainText().split('\n');
        while (!lines.isEmpty() && lines.back().isEmpty()) lines.pop_back();
        lines.removeIf([](const QString& l) { return l.contains("....Error: "); });
        // The end line of a stopped run, in either of its plural forms.
        const char* const stopped =
            "변환을 중단했습니다: %1개 중 %2개 파일 변환, %3개 건너뜀, %4개 실패";
        const auto isStopped = [&](const QString& line) {
            for (const unsigned long long n : {1ull, 2ull})
                if (std::regex_match(line.toStdString(), kelvara::test::TranslatedPattern(
                                                             IETrN(stopped, stopped, n), {})))
                    return true;
            return false;
        };
        for (qsizetype i = 1; i < lines.size(); ++i)
            if (isStopped(lines[i]) && lines[i - 1].isEmpty()) return lines.mid(0, i - 1);
        return lines;
    }
    static QStringList errorLinesOf(const Tpros& w) {
        return w.Memo1->toPlainText().split('\n').filter("....Error: ");
    }
    // Everything but the sources goes, so that the next case starts clean.
    void removeOutputs(const std::set<std::string>& sources) {
        for (const std::string& name : NamesIn(m_dir.Path().string()))
            if (!sources.count(name)) fs::remove_all(ImagePath(name));
    }
};

// The disk fills up in the middle of the second of three outputs. The limit
// falls halfway through it, where large writes fail at once, and just before
// its end, where the failure may surface only when the buffered tail is
// flushed; then an earlier output of that name is in the folder.
TEST_F(AConversionRunThatFails, LeavesNothingHalfWrittenWhenTheDiskFillsUp) {
    const std::set<std::string> sources = {"a.tif", "big.tif", "c.tif"};
    WriteTiffSource(ImagePath("a.tif"), PatternImage(8, 6));
    WriteTiffSource(ImagePath("big.tif"), NoiseImage(128, 128));
    WriteTiffSource(ImagePath("c.tif"), PatternImage(8, 6, 1));
    Browse();
    SelectInOrder({"a.tif", "big.tif", "c.tif"});

    for (const TOutputKind& kind : kOutputKinds) {
        SCOPED_TRACE(kind.label);
        const std::string ext = extensionOf(kind);
        // The sizes of the outputs without a limit, from the engine the window
        // runs, over the same files in the same order.
        TempDir reference;
        TConversionEngine engine;
        const TConversionOptions options = window(kind)->Options();
        std::vector<std::string> copies;
        for (const char* name : {"a.tif", "big.tif"}) {
            fs::copy_file(ImagePath(name), reference.File(name));
            copies.push_back(reference.File(name));
        }
        ASSERT_EQ(kelvara::test::ConvertInOrder(engine, copies, options).counts.converted, 2u);
        const auto bigSize = fs::file_size(reference.File("big_Kv" + ext));
        const auto smallSize = fs::file_size(reference.File("a_Kv" + ext));

        for (const bool nearEnd : {false, true}) {
            const rlim_t limit = nearEnd ? bigSize - 16 : bigSize / 2;
            ASSERT_GT(limit, smallSize);
            SCOPED_TRACE("limit " + std::to_string(limit) + " of " + std::to_string(bigSize) +
                         (nearEnd ? " bytes, replacing an existing output" : " bytes"));
            removeOutputs(sources);
            const std::string bigOut = ImagePath("big_Kv" + ext);
            if (nearEnd) WriteBytes(bigOut, kOldOutput);

            auto w = window(kind);
            TModalAnswerer answers;
            {
                TFileSizeLimit full(limit);
                ASSERT_TRUE(full.IsSet());
                w->spSkinButton1Click();
            }
            const std::string error = oneErrorNaming(answers, bigOut);
            // The log names the failure in the error box's words.
            EXPECT_EQ(errorLinesOf(*w),
                      QStringList{QString::fromStdString("big.tif....Error: " + error)});
            // The run stops at the file it could not write, with its
            // "....Loading" line last: no "....Make" for it, no summary.
            EXPECT_EQ(logOf(*w), QStringList({"a.tif....Loading",
                                              QString::fromStdString("a_Kv" + ext + "....Make"),
                                              "big.tif....Loading"}));
            std::set<std::string> expected = sources;
            expected.insert("a_Kv" + ext);
            if (nearEnd) {
                expected.insert("big_Kv" + ext);
                EXPECT_EQ(ReadBytes(bigOut), kOldOutput) << "the existing output was touched";
            }
            EXPECT_EQ(NamesIn(m_dir.Path().string()), expected);
            EXPECT_EQ(ReadBytes(ImagePath("a_Kv" + ext)), ReadBytes(reference.File("a_Kv" + ext)));
        }
    }
}

// Outputs that cannot be created or replaced: the folder is gone, takes no new
// file, or holds an output of that name that this user may not replace (a
// sticky folder, the file another user's: the new file is written in full and
// only the final rename is refused), or one the user write-protected.
TEST_F(AConversionRunThatFails, NamesAnOutputItCannotCreateOrReplace) {
    const std::set<std::string> sources = {"a.jpg", "b.dng", "c.tif"};
    WriteCameraJpeg(ImagePath("a.jpg"));
    WriteDngFixture(ImagePath("b.dng"));
    WriteTiffSource(ImagePath("c.tif"), PatternImage(8, 6));
    Browse();
    SelectInOrder({"a.jpg", "b.dng", "c.tif"});

    struct Setup {
        std::string folder;      // where the outputs go
        std::string failing;     // the output that cannot be written
        QStringList log;         // the log up to the failure
        std::string error = {};  // the error box, when not "Cannot create file <failing>"
    };
    struct Case {
        const char* label;
        std::optional<fs::perms> mode;  // of the output folder, written to as nobody
        std::function<Setup(Tpros&, const TempDir&)> setUp;
        const char* why;  // the message's reason, one of the program's texts
    };
    const auto chosenFolder = [](Tpros& w, const std::string& folder) {
        w.Folder03->setChecked(true);
        w.UserFolderDir->SetText(QString::fromStdString(folder));
        return Setup{folder, folder + "/a_Kv.jpg", {"a.jpg....Loading"}};
    };
    const Case cases[] = {
        // Checked before the first file: nothing is loaded.
        {"a chosen folder that is gone", std::nullopt,
         [&](Tpros& w, const TempDir& scratch) {
             Setup s = chosenFolder(w, scratch.File("gone"));
             s.failing = s.folder;
             s.log.clear();
             s.error = IETrF("%1 폴더를 열 수 없습니다", s.folder);
             return s;
         },
         ""},
        {"a chosen folder without write permission", kLocked,
         [&](Tpros& w, const TempDir& scratch) {
             fs::create_directory(scratch.File("locked"));
             WriteBytes(scratch.File("locked/a_Kv.jpg"), kOldOutput);
             return chosenFolder(w, scratch.File("locked"));
         },
         "폴더가 읽기 전용입니다"},
        {"an existing output that is write-protected", std::nullopt,
         [this](Tpros&, const TempDir&) {
             WriteBytes(ImagePath("b_Kv.jpg"), kOldOutput);
             fs::permissions(ImagePath("b_Kv.jpg"), fs::perms::owner_read);
             return Setup{m_dir.Path().string(),
                          ImagePath("b_Kv.jpg"),
                          {"a.jpg....Loading", "a_Kv.jpg....Make", "b.dng....Loading"}};
         },
         "파일이 쓰기 금지되어 있습니다"},
        {"an existing output it may not replace", kSticky,
         [this](Tpros&, const TempDir&) {
             WriteBytes(ImagePath("b_Kv.jpg"), kOldOutput);
             return Setup{m_dir.Path().string(),
                          ImagePath("b_Kv.jpg"),
                          {"a.jpg....Loading", "a_Kv.jpg....Make", "b.dng....Loading"}};
         },
         "그 이름의 파일은 다른 사용자의 것입니다"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Without root no other user's file is at hand.
        if (c.mode == kSticky && geteuid() != 0) continue;
        removeOutputs(sources);
        TempDir scratch;
        auto w = window(kOutputKinds[0]);
        const Setup s = c.setUp(*w, scratch);
        const bool exists = fs::exists(s.folder);
        const std::set<std::string> before = exists ? NamesIn(s.folder) : std::set<std::string>{};
        const std::vector<uint8_t> old =
            fs::exists(s.failing) ? ReadBytes(s.failing) : std::vector<uint8_t>{};
        std::optional<TFolderMode> mode;
        if (c.mode) {
            mode.emplace(s.folder, *c.mode);
            if (c.mode == kLocked && !refusesNewFiles(s.folder))
                GTEST_SKIP() << "cannot drop the privilege to write everywhere";
        }

        TModalAnswerer answers;
        {
            std::optional<TUnprivilegedFiles> nobody;
            if (c.mode) nobody.emplace();
            w->spSkinButton1Click();
        }
        const std::string error = oneErrorNaming(answers, s.failing);
        EXPECT_EQ(error, s.error.empty() ? IECannotCreate(s.failing, IETr(c.why)).what() : s.error);
        EXPECT_EQ(logOf(*w), s.log) << "no \"....Make\" and no summary for the failure";
        if (!exists) {
            EXPECT_FALSE(fs::exists(s.folder));
            continue;
        }
        std::set<std::string> expected = before;
        for (const QString& line : s.log)
            if (line.endsWith("....Make")) expected.insert(line.chopped(8).toStdString());
        EXPECT_EQ(NamesIn(s.folder), expected);
        EXPECT_EQ(ReadBytes(s.failing), old) << "the existing output was touched";
    }
}

// Sources that changed after the grid listed them. One replaced by a cut-off
// copy does not decode (a JPEG decodes only by filling in what is missing): it
// is skipped with a line that names it and the rest are converted. One deleted cannot be opened:
// the run stops there, naming it.
TEST_F(AConversionRunThatFails, SkipsACutOffSourceAndNamesADeletedOne) {
    WriteDngFixture(ImagePath("a.dng"));
    WriteDngFixture(ImagePath("cut.dng"));
    WriteTiffSource(ImagePath("cut.tif"), NoiseImage(64, 64));
    WriteJpegSource(ImagePath("cut.jpg"), NoiseImage(64, 64), false);
    WriteTiffSource(ImagePath("d.tif"), PatternImage(8, 6));
    WriteTiffSource(ImagePath("gone.tif"), PatternImage(8, 6, 2));
    // The files are cut short and one is deleted after they were chosen, as
    // another program might between the choice and the run; a grid watching
    // the folder would take them out of the choice first, sooner or later.
    m_grid->WatchFolder = false;
    Browse();
    for (const char* name : {"cut.dng", "cut.tif", "cut.jpg"}) {
        std::vector<uint8_t> b = ReadBytes(ImagePath(name));
        b.resize(b.size() / 2);
        WriteBytes(ImagePath(name), b);
    }
    const std::set<std::string> sources = {"a.dng",   "cut.dng", "cut.tif",
                                           "cut.jpg", "d.tif",   "gone.tif"};

    SelectInOrder({"cut.dng", "a.dng", "cut.tif", "cut.jpg", "d.tif"});
    {
        auto w = window(kOutputKinds[1]);
        TModalAnswerer answers;
        w->spSkinButton1Click();
        EXPECT_EQ(answers.Count(), 0);
        const QStringList log = logOf(*w);
        ASSERT_EQ(log.size(), 13) << log.join('\n').toStdString();
        // In the grid's order, whatever order they were picked in.
        EXPECT_EQ(log.mid(0, 3),
                  QStringList({"a.dng....Loading", "a_Kv.tif....Make", "cut.dng....Loading"}));
        EXPECT_TRUE(log[3].startsWith("cut.dng....Skip: ")) << log[3].toStdString();
        EXPECT_EQ(log[4], "cut.jpg....Loading");
        EXPECT_EQ(log[5], QString("cut.jpg....Skip: ") + IETr(kIEEndsEarly));
        EXPECT_EQ(log[6], "cut.tif....Loading");
        EXPECT_TRUE(log[7].startsWith("cut.tif....Skip: ")) << log[7].toStdString();
        // Three of five were not converted: the run says so, and where the
        // other two went.
        EXPECT_EQ(
            log.mid(8),
            QStringList({"d.tif....Loading", "d_Kv.tif....Make", "",
                         QString::fromStdString(RunLogEndLine({5, 2, 0, 3}, false)),
                         QString::fromStdString(IETrF("저장 폴더: %1", m_dir.Path().string()))}));
        std::set<std::string> expected = sources;
        expected.insert({"a_Kv.tif", "d_Kv.tif"});
        EXPECT_EQ(NamesIn(m_dir.Path().string()), expected);
        EXPECT_EQ(LoadImage(ImagePath("d_Kv.tif")).Width(), 8);
    }

    removeOutputs(sources);
    SelectInOrder({"d.tif", "gone.tif", "a.dng"});
    fs::remove(ImagePath("gone.tif"));
    auto w = window(kOutputKinds[0]);
    TModalAnswerer answers;
    w->spSkinButton1Click();
    EXPECT_EQ(oneErrorNaming(answers, ImagePath("gone.tif")),
              IECannotOpen(ImagePath("gone.tif")).what());
    EXPECT_EQ(logOf(*w), QStringList({"a.dng....Loading", "a_Kv.jpg....Make", "d.tif....Loading",
                                      "d_Kv.jpg....Make", "gone.tif....Loading"}));
    EXPECT_EQ(NamesIn(m_dir.Path().string()),
              (std::set<std::string>{"a.dng", "a_Kv.jpg", "cut.dng", "cut.tif", "cut.jpg", "d.tif",
                                     "d_Kv.jpg"}));
}

// ---------------------------------------------------------------------------
// The viewer

class AViewerSaveThatFails : public TMainWindowFixture {
protected:
    void SetUp() override {
        TMainWindowFixture::SetUp();
        WriteTiffSource(ImagePath("noise.tif"), NoiseImage(128, 128));
        Browse();
        ClickEntry("noise.tif");
        m_viewer = std::make_unique<TFView>(*m_window);
        m_viewer->Open(ImagePath("noise.tif"));
        m_viewer->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_viewer.get()));
    }
    void TearDown() override {
        m_viewer.reset();
        TMainWindowFixture::TearDown();
    }
    void choose(const TOutputKind& kind) {
        (kind.jpeg ? m_viewer->ckRadioBox : m_viewer->spSkinCheckRadioBox2)->setChecked(true);
        m_window->TIFF_UNCOMPRESSED->setCurrentIndex(kind.compression);
    }
    // Presses "Save as..." and types `path` into the dialog; `during` lives
    // from just before the press to its end.
    void save(const std::string& path, const std::function<std::shared_ptr<void>()>& during = {}) {
        TWhenModal<QFileDialog> answer([&](QFileDialog& d) {
            kelvara::test::TypeSaveName(d, QString::fromStdString(path));
            static_cast<QDialog&>(d).accept();
        });
        {
            const std::shared_ptr<void> fault = during ? during() : nullptr;
            QTest::mouseClick(m_viewer->BtSave, Qt::LeftButton);
        }
        EXPECT_TRUE(answer.Ran());
    }

    std::unique_ptr<TFView> m_viewer;
};

TEST_F(AViewerSaveThatFails, LeavesNothingHalfWrittenWhenTheDiskFillsUp) {
    for (const TOutputKind& kind : kOutputKinds) {
        SCOPED_TRACE(kind.label);
        choose(kind);
        const std::string name = std::string("shot") + extensionOf(kind);
        TempDir reference;
        save(reference.File(name));
        ASSERT_TRUE(fs::exists(reference.File(name)));
        const auto size = fs::file_size(reference.File(name));

        for (const bool nearEnd : {false, true}) {
            const rlim_t limit = nearEnd ? size - 16 : size / 2;
            SCOPED_TRACE("limit " + std::to_string(limit) + " of " + std::to_string(size) +
                         (nearEnd ? " bytes, replacing an existing file" : " bytes"));
            TempDir out;
            const std::string target = out.File(name);
            if (nearEnd) WriteBytes(target, kOldOutput);
            TModalAnswerer answers(QMessageBox::Yes);
            bool limited = false;
            save(target, [&] {
                auto full = std::make_shared<TFileSizeLimit>(limit);
                limited = full->IsSet();
                return full;
            });
            ASSERT_TRUE(limited);
            oneErrorNaming(answers, target);
            EXPECT_TRUE(m_viewer->isVisible());
            if (nearEnd) {
                EXPECT_EQ(NamesIn(out.Path().string()), std::set<std::string>{name});
                EXPECT_EQ(ReadBytes(target), kOldOutput) << "the existing file was touched";
            } else {
                EXPECT_TRUE(NamesIn(out.Path().string()).empty());
            }
        }
    }
}

// A folder that takes no new file, and an existing file this user may not
// replace (sticky folder, another user's file): the viewer writes the new file
// in full, and only the rename over the old one is refused.
TEST_F(AViewerSaveThatFails, NamesAFileItCannotCreateOrReplace) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to stand for another user";
    for (const fs::perms mode : {kLocked, kSticky}) {
        SCOPED_TRACE(mode == kLocked ? "locked folder" : "sticky folder");
        for (const TOutputKind& kind : {kOutputKinds[0], kOutputKinds[2]}) {
            SCOPED_TRACE(kind.label);
            choose(kind);
            TempDir out;
            const std::string name = std::string("shot") + extensionOf(kind);
            const std::string target = out.File(name);
            WriteBytes(target, kOldOutput);
            TFolderMode folder(out.Path().string(), mode);
            if (mode == kLocked && !refusesNewFiles(folder.Path()))
                GTEST_SKIP() << "cannot drop the privilege to write everywhere";
            TModalAnswerer answers(QMessageBox::Yes);
            save(target, [] { return std::make_shared<TUnprivilegedFiles>(); });
            EXPECT_EQ(oneErrorNaming(answers, target),
                      IECannotCreate(
                          target, IETr(mode == kLocked ? "폴더가 읽기 전용입니다"
                                                       : "그 이름의 파일은 다른 사용자의 것입니다"))
                          .what());
            EXPECT_EQ(NamesIn(folder.Path()), std::set<std::string>{name});
            EXPECT_EQ(ReadBytes(target), kOldOutput) << "the existing file was touched";
        }
    }
}

// ---------------------------------------------------------------------------
// The settings file

class ASettingsSaveThatFails : public TMainWindowFixture {};

// Each of the four save buttons, against a disk that fills up halfway through
// the file, a folder that takes no new file and a settings file this user may
// not replace: one error naming the file per press, and the file as it was.
TEST_F(ASettingsSaveThatFails, KeepsTheOldFileAndNamesIt) {
    // Other programs' keys make the file large enough to fill the disk halfway.
    std::string text = "[JPGSet]\nQuality=80\n[Other]\n";
    for (int i = 0; text.size() < 64 * 1024; ++i)
        text += "Key" + std::to_string(i) + "=a value that is kept as it is\n";
    const std::vector<uint8_t> old(text.begin(), text.end());
    const std::string folder = m_settingsDir.Path().string();
    const std::string name = fs::path(SettingsPath()).filename().string();

    struct Case {
        const char* label;
        fs::perms mode;
        std::function<std::shared_ptr<void>()> fault;
    };
    const rlim_t half = old.size() / 2;
    const Case cases[] = {
        {"the disk fills up", fs::perms::owner_all,
         [half] { return std::make_shared<TFileSizeLimit>(half); }},
        {"a folder without write permission", kLocked,
         [] { return std::make_shared<TUnprivilegedFiles>(); }},
        {"a file it may not replace", kSticky,
         [] { return std::make_shared<TUnprivilegedFiles>(); }},
    };
    QPushButton* buttons[] = {m_window->spSkinButton1, m_window->folderSetup, m_window->JPG_save,
                              m_window->EXIF_OP_SAVE};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.mode != fs::perms::owner_all && geteuid() != 0) continue;
        WriteBytes(SettingsPath(), old);
        TFolderMode mode(folder, c.mode);
        if (c.mode == kLocked && !refusesNewFiles(folder))
            GTEST_SKIP() << "cannot drop the privilege to write everywhere";
        for (QPushButton* button : buttons) {
            SCOPED_TRACE(button->objectName().toStdString());
            TModalAnswerer answers;
            {
                const std::shared_ptr<void> fault = c.fault();
                QTest::mouseClick(button, Qt::LeftButton);
            }
            EXPECT_EQ(oneErrorNaming(answers, SettingsPath()),
                      IETrF("Unable to write to %1", SettingsPath()));
            EXPECT_EQ(NamesIn(folder), std::set<std::string>{name});
            EXPECT_EQ(ReadBytes(SettingsPath()), old) << "the settings file was touched";
        }
    }
}

}  // namespace
