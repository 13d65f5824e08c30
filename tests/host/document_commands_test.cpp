// Reading and writing the user's documents for the page: only chosen paths, on workers, in order.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/command_routes.h"
#include "scratch_folder.h"
#include "sha256sum.h"
#include "window_queue.h"
#include "without_root.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The hash the tests expect for a file holding the three bytes abc, in the lowercase hex form the
// host answers with; having it here saves a sha256sum run wherever that content is used.
constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

class DocumentCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = makeScratchFolder("documents");
        downloads_ = root_ / "home" / "Scaricati";
    }
    void TearDown() override {
        qv::endCommandWork(state_);
        removeScratchFolder(root_);
    }
    fs::path file(const std::string& relative, const std::string& content) {
        return writeBelow(root_, relative, content);
    }
    // A file of that size that holds no data: reading it takes long, storing it nothing.
    fs::path hole(const std::string& relative, off_t size) {
        const fs::path path = root_ / relative;
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0) << path;
        EXPECT_EQ(::ftruncate(fd, size), 0) << path;
        ::close(fd);
        return path;
    }
    // The handle of a path the user chose.
    std::string choose(const fs::path& path) { return state_.chosen.choose(path.string()); }
    // The handle of a file or folder below a chosen folder as listings found it, level by level:
    // the last with the size and date the system gives now.
    std::string listed(const std::string& folder, const fs::path& relative) {
        std::string handle = folder;
        fs::path at = fs::path(state_.chosen.find(folder)->path);
        for (auto part = relative.begin(); part != relative.end(); ++part) {
            at /= *part;
            struct stat info {};
            std::optional<qv::FileStamp> stamp;
            if (std::next(part) == relative.end() && ::lstat(at.c_str(), &info) == 0)
                stamp = qv::FileStamp{info.st_size, info.st_mtim.tv_sec * 1000 + info.st_mtim.tv_nsec / 1000000};
            handle = state_.chosen.entryOf(handle, part->string(), stamp);
        }
        return handle;
    }
    // Calls a command; the answer arrives through the window's queue only.
    std::optional<qv::CommandResult> call(const std::string& name, const json& args) {
        std::optional<qv::CommandResult> answer;
        EXPECT_TRUE(qv::dispatchCommand(state_, name, args, [&answer](qv::CommandResult r) { answer = std::move(r); }));
        window_.runUntil([&answer] { return answer.has_value(); });
        return answer;
    }
    // Every outcome of a batch, polling as the page does; counts the answers it took.
    std::vector<json> outcomes(const json& documents, int* answers = nullptr) {
        const auto started = call("fingerprint_start", {{"documents", documents}});
        EXPECT_TRUE(started && started->ok);
        std::vector<json> all;
        for (bool done = false; !done;) {
            const auto next = call("fingerprint_results", {{"batch", started->value["batch"]}});
            if (!next || !next->ok) {
                ADD_FAILURE() << "no answer";
                break;
            }
            for (const auto& outcome : next->value["results"]) all.push_back(outcome);
            done = next->value["done"].get<bool>();
            if (answers) ++*answers;
        }
        return all;
    }

    // A saved file's bytes, or "missing" when there is no regular file (a link counts as none).
    static std::string contentOf(const fs::path& path) {
        // symlink_status looks at the path itself, not at a link's target. An empty file gives an
        // empty string, which stays distinct from "missing".
        if (!fs::is_regular_file(fs::symlink_status(path))) return "missing";
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Every path below the test folder that is not inside the downloads folder.
    std::vector<fs::path> outsideDownloads() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::recursive_directory_iterator(root_)) {
            // The comparison is on the text of the paths. With downloads_ at root/home/Scaricati,
            // root/home gives "..", root/altrove.ots gives "../../altrove.ots", the downloads
            // folder itself gives "." and a file in it gives its name. So home is always reported
            // once it exists, and tests expect exactly that one entry.
            const auto relative = entry.path().lexically_relative(downloads_);
            if (relative.empty() || *relative.begin() == "..") found.push_back(entry.path());
        }
        return found;
    }
    // Folds the three endings into one JSON value, so a test can compare with a single EXPECT_EQ:
    // the command's value on success, the value under "failed" on refusal, or a plain text when no
    // answer came.
    json saveDownload(const std::string& fileName, const std::string& bytes) {
        const auto answer = call("save_download", {{"fileName", fileName}, {"content", base64(bytes)}});
        if (!answer) return "no answer";
        return answer->ok ? answer->value : json{{"failed", answer->value}};
    }
    // Standard base64 with padding, as the page's btoa writes it.
    static std::string base64(const std::string& bytes) {
        static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string text;
        // Takes three bytes at a time into a 24-bit group and writes it as four digits of six
        // bits. For "x" (0x78) alone, the group is 0x780000, the first two digits are 30 and 0,
        // and the text is "eA==".
        for (std::size_t i = 0; i < bytes.size(); i += 3) {
            // The cast comes first because a plain char may be negative, and its sign bits would
            // then spill over the whole group.
            std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
            if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
            if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
            // A group of n bytes gives n + 1 digits and the rest is "=": two digits for one byte,
            // three for two, four for three or more left.
            for (std::size_t k = 0; k < 4; ++k)
                text += k <= bytes.size() - i ? kDigits[(group >> (18 - 6 * k)) & 63] : '=';
        }
        return text;
    }

    fs::path root_;
    fs::path downloads_;
    WindowQueue window_;
    // window_ is declared before state_ because the pool takes window_.post() while it is built,
    // and members are destroyed in reverse, so the pool goes before the queue it posts to. The
    // lambda reads downloads_ when it is called, which matters because SetUp fills it in only
    // after this line has run.
    qv::CommandState state_{.documents = std::make_unique<qv::DocumentCommands>([this] { return downloads_.string(); }),
                            .pool{2, window_.post()}};
};

// The wording the host is expected to give for a file it cannot open; the second half comes from
// the host's own description of the errno value, so tests name the error code and not its text.
std::string openFailure(int code) { return "Impossibile aprire il file: " + qv::osErrorDescription(code); }

// Mixes files that can be read with ones that cannot, so that each failure must take its own place
// in the list without ending the batch or shifting its neighbours.
TEST_F(DocumentCommandsTest, BatchReadsChosenFilesAndFilesOfChosenFoldersInListOrder) {
    const auto letter = file("lettera.pdf", "abc");
    const auto deep = file("pratica/atti/2024/ricorso.pdf", std::string(300000, 'r'));
    const auto note = file("pratica/nota.txt", "");
    // Opening a pipe for reading normally waits until someone opens it for writing. Nobody does
    // here, so a reader that waited would hold its worker; the expected outcome is an error
    // instead.
    ASSERT_EQ(::mkfifo((root_ / "pratica" / "pipe").c_str(), 0600), 0);
    const std::string letterHandle = choose(letter);
    const std::string folder = choose(root_ / "pratica");
    const fs::path changed = file("pratica/cambiato.txt", "prima");
    const fs::path touched = file("pratica/ritoccato.txt", "stessa misura");
    const fs::path gone = file("pratica/manca.txt", "x");

    // The handles are made before the files are touched below, so the stamps inside them describe
    // the files as they were. The entry for "atti" is a folder and must answer EISDIR, not a hash.
    const json documents = json::array({
        letterHandle, listed(folder, "atti/2024/ricorso.pdf"), listed(folder, "nota.txt"), listed(folder, "pipe"),
        listed(folder, "cambiato.txt"), listed(folder, "ritoccato.txt"), listed(folder, "manca.txt"),
        listed(folder, "atti"),
        choose(changed),  // chosen by itself: read as it is when its turn comes
    });
    file("pratica/cambiato.txt", "dopo la scelta");  // a different size from the listing's
    file("pratica/ritoccato.txt", "stessa MISURA");  // the same size, another modification time
    // Both contents have the same length and may be written within the same millisecond, so the
    // date is pushed five seconds on to make sure the stamp no longer fits.
    fs::last_write_time(touched, fs::last_write_time(touched) + std::chrono::seconds(5));
    // A listed file that is gone is expected to answer the error of opening it, not "changed".
    fs::remove(gone);
    const auto all = outcomes(documents);
    // cambiato.txt is in the list twice with different outcomes: through the folder its stamp says
    // 5 bytes and the file now has 14, so it is "changed"; chosen by itself it carries no stamp
    // and is hashed with its 14 bytes.
    const std::vector<json> expected = {
        {{"hash", kAbc}, {"path", letter.string()}, {"size", 3}},
        {{"hash", digestOf(deep)}, {"path", deep.string()}, {"size", 300000}},
        {{"hash", digestOf(note)}, {"path", note.string()}, {"size", 0}},
        {{"error", "Impossibile aprire il file: non è un file regolare (dispositivo, pipe o socket)"}},
        {{"changed", true}},
        {{"changed", true}},
        {{"error", openFailure(ENOENT)}},
        {{"error", openFailure(EISDIR)}},
        {{"hash", digestOf(changed)}, {"path", changed.string()}, {"size", 14}},
    };
    EXPECT_EQ(all, expected);
}

// A word the host did not hand out names nothing: the batch is refused before anything is read.
TEST_F(DocumentCommandsTest, ABatchNamingAnythingButAHandleIsRefused) {
    const auto chosenFile = file("pratica/doc.txt", "abc");
    const auto other = file("altro/doc.txt", "abc");
    const std::string folder = choose(root_ / "pratica");
    // Real paths, a handle with a path or a name added to it, an empty word, and one shaped like a
    // handle but not handed out. The file named by the first of them does exist, so the refusal is
    // not about something missing.
    const std::string forged[] = {
        other.string(), "/etc/hostname", folder + "/../altro/doc.txt", folder + "/doc.txt", "", "d999"};
    for (const std::string& word : forged) {
        // A good handle goes first, so the refusal shows that one bad word brings down the whole
        // batch and does not become one failed outcome among others.
        const auto answer = call("fingerprint_start", {{"documents", json::array({listed(folder, "doc.txt"), word})}});
        ASSERT_TRUE(answer) << word;
        EXPECT_FALSE(answer->ok) << word;
        EXPECT_EQ(answer->value, qv::failure("not-chosen", "Documento non scelto in questa finestra: " + word).value);
    }
}

// Links inside a chosen folder, to a file of the same folder or to one elsewhere, are never read
// by the host; a folder swapped for a link after the choice leads nowhere. The file a link leads
// to is read when reached itself.
TEST_F(DocumentCommandsTest, FilesOfAFolderAreNotReadThroughLinks) {
    // The files hold the same "abc", so one read through a link by mistake would come back with
    // the hash kAbc where an error is expected.
    const auto real = file("pratica/vero.txt", "abc");
    const auto outside = file("altro/segreto.txt", "abc");
    file("pratica/sotto/atto.txt", "abc");
    fs::create_symlink(real, root_ / "pratica" / "collegamento.txt");
    fs::create_symlink(outside, root_ / "pratica" / "fuori.txt");
    const std::string folder = choose(root_ / "pratica");
    // The handle for "sotto/atto.txt" is made while "sotto" is still a real folder; the exchange
    // follows.
    const json documents = json::array({listed(folder, "collegamento.txt"), listed(folder, "fuori.txt"),
                                        listed(folder, "vero.txt"), listed(folder, "sotto/atto.txt")});
    fs::rename(root_ / "pratica" / "sotto", root_ / "spostata");
    fs::create_directory_symlink(root_ / "altro", root_ / "pratica" / "sotto");
    // A file of the listed name waits behind the link, so a host that followed it would find
    // something there and not fail for lack of a file.
    file("altro/atto.txt", "abc");
    // The error tells where the link was met: ELOOP when the last part of the path is a link,
    // ENOTDIR when a folder on the way is one.
    const std::vector<json> expected = {
        {{"error", openFailure(ELOOP)}},
        {{"error", openFailure(ELOOP)}},
        {{"hash", kAbc}, {"path", real.string()}, {"size", 3}},
        {{"error", openFailure(ENOTDIR)}},  // a folder on the way walked without following links
    };
    EXPECT_EQ(outcomes(documents), expected);
}

// Two chosen folders of the same name holding files that look alike: each handle reads its own.
TEST_F(DocumentCommandsTest, TwoChosenFoldersOfTheSameNameAreToldApart) {
    const auto first = file("a/pratica/doc.txt", "uno");
    const auto second = file("b/pratica/doc.txt", "due");
    // Name, size (3 bytes) and date are now equal, so the stamp cannot tell the two files apart
    // and only the handle's own chain of folders can.
    fs::last_write_time(second, fs::last_write_time(first));
    const std::string a = choose(root_ / "a" / "pratica");
    const std::string b = choose(root_ / "b" / "pratica");
    // Asked in the opposite order to the choosing, so outcomes given in order of choice would be
    // noticed too.
    const auto all = outcomes(json::array({listed(b, "doc.txt"), listed(a, "doc.txt")}));
    EXPECT_EQ(all, (std::vector<json>{{{"hash", digestOf(second)}, {"path", second.string()}, {"size", 3}},
                                      {{"hash", digestOf(first)}, {"path", first.string()}, {"size", 3}}}));
}

TEST_F(DocumentCommandsTest, LongListArrivesInStepsAndInOrder) {
    std::vector<fs::path> paths;
    // Each file holds its own number, so the digests differ and an outcome at the wrong place
    // cannot pass for the right one.
    for (int i = 0; i < 2500; ++i)
        paths.push_back(file("cartella/doc-" + std::to_string(i) + ".txt", std::to_string(i)));
    const std::string folder = choose(root_ / "cartella");
    json documents = json::array();
    std::vector<std::string> expected;
    for (const auto& path : paths) {
        documents.push_back(listed(folder, path.filename()));
        expected.push_back(digestOf(path));
    }
    int answers = 0;
    const auto all = outcomes(documents, &answers);
    ASSERT_EQ(all.size(), expected.size());
    // An outcome without a hash, such as an error, gives an empty string here and fails the
    // comparison. ASSERT ends the test at the first wrong place, which keeps one shift from
    // printing thousands of failures.
    for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i].value("hash", ""), expected[i]) << i;
    // 2500 outcomes at 1000 an answer need at least 1000 + 1000 + 500. There may be more answers
    // than that, since one may carry just what is ready.
    EXPECT_GE(answers, 3) << "one answer carries at most 1000 outcomes";
}

// A 16 GiB hole reads in seconds; cancelling must end the reading and the wait at once.
TEST_F(DocumentCommandsTest, CancellingTheBatchStopsTheWorkUnderWay) {
    const fs::path big = root_ / "grande.bin";
    {
        const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // The number is made an off_t before the shift, as 16 * 2^30 does not fit in a 32-bit int.
        ASSERT_EQ(::ftruncate(fd, off_t{16} << 30), 0);
        ::close(fd);
    }
    const std::string handle = choose(big);
    // The same document twice, so that there is reading to do for both workers.
    const auto started = call("fingerprint_start", {{"documents", json::array({handle, handle})}});
    ASSERT_TRUE(started && started->ok);
    const json batch = started->value["batch"];
    std::optional<qv::CommandResult> pending;
    // Sent directly and not through call(), which would wait here for an answer that is meant to
    // stay open until the cancelling.
    qv::dispatchCommand(state_, "fingerprint_results", {{"batch", batch}},
                        [&pending](qv::CommandResult r) { pending = std::move(r); });
    // Gives the workers time to be in the middle of reading, so that the cancelling meets work
    // under way and not work still waiting its turn.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto before = std::chrono::steady_clock::now();
    const auto cancelled = call("fingerprint_cancel", {{"batch", batch}});
    ASSERT_TRUE(cancelled && cancelled->ok);
    // The queue has run only until the cancelling itself was answered, so the waiting call must
    // have been answered by then at the latest.
    ASSERT_TRUE(pending) << "the waiting call was not answered";
    // A cancelled batch hands out no outcomes for its unread documents; done with an empty list is
    // what lets a polling page stop.
    EXPECT_EQ(pending->value, (json{{"results", json::array()}, {"done", true}}));
    qv::endCommandWork(state_);  // joins the workers: only quick once their reading stopped
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
}

// A page loaded anew cannot collect what the earlier one asked for. Holes of a tebibyte each keep
// both workers reading for many minutes unless the reading ends: the new page's small file is
// hashed only once it has.
TEST_F(DocumentCommandsTest, PageLoadedAnewEndsTheEarlierPagesBatches) {
    std::vector<fs::path> holes;
    // One hole for each of the pool's two workers, so that none is left free for the small file
    // until a reading ends.
    for (const char* name : {"uno.bin", "due.bin"}) {
        holes.push_back(root_ / name);
        const int fd = ::open(holes.back().c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t{1} << 40), 0);
        ::close(fd);
    }
    const auto small = file("piccolo.txt", "abc");
    const auto started = call("fingerprint_start", {{"documents", json::array({choose(holes[0]), choose(holes[1])})}});
    ASSERT_TRUE(started && started->ok);
    const json batch = started->value["batch"];
    std::optional<qv::CommandResult> pending;
    qv::dispatchCommand(state_, "fingerprint_results", {{"batch", batch}},
                        [&pending](qv::CommandResult r) { pending = std::move(r); });

    // Has to settle the waiting call before it returns: the queue is not run between this line and
    // the check of pending.
    qv::pageLoadStarted(state_);

    ASSERT_TRUE(pending) << "the earlier page's waiting call was left unanswered";
    EXPECT_EQ(pending->value, (json{{"results", json::array()}, {"done", true}}));
    // Asking again for the old batch is no error; it answers like a batch that has ended, with
    // nothing in it.
    const auto later = call("fingerprint_results", {{"batch", batch}});
    ASSERT_TRUE(later && later->ok);
    EXPECT_EQ(later->value, (json{{"results", json::array()}, {"done", true}}));
    // The proof that the reading stopped: this batch needs a worker, and both had been given a
    // hole.
    EXPECT_EQ(outcomes(json::array({choose(small)})),
              (std::vector<json>{{{"hash", kAbc}, {"path", small.string()}, {"size", 3}}}));
}

// Takes the place of the folder dialog, so that a choose_folder call that got as far as opening
// one would return at once and leave an answer to be noticed, without waiting for a user.
std::string cancelledDialog() { return {}; }

// The page loaded anew numbers its calls from one again: an answer meant for the earlier page would
// settle one of its own, so none reaches it, whether the work behind it had ended, was under way or
// had not started, and the earlier page's folder dialog does not open. Holes of a tebibyte keep both
// workers reading for many minutes unless the reading ends: the new page's small file is
// fingerprinted only once it has.
TEST_F(DocumentCommandsTest, PageLoadedAnewGetsNoneOfTheEarlierPagesAnswers) {
    // Set before any call is made, so that the choose_folder call below cannot reach a real
    // dialog.
    state_.askFolder = &cancelledDialog;
    const fs::path folder = file("pratica/atto.pdf", "abc").parent_path();
    const fs::path holes[] = {hole("uno.bin", off_t{1} << 40), hole("due.bin", off_t{1} << 40)};
    const fs::path small = file("piccolo.txt", "abc");
    const std::string folderHandle = choose(folder);
    // The start is answered before the page changes, through call(); what must stay unanswered are
    // the calls made after it, while the holes keep the workers busy.
    const auto started = call("fingerprint_start", {{"documents", json::array({choose(holes[0]), choose(holes[1])})}});
    ASSERT_TRUE(started && started->ok);
    const std::pair<const char*, json> earlierCalls[] = {
        {"list_folder", {{"folder", folderHandle}}},
        {"list_folder", {{"folder", folderHandle}}},
        {"choose_folder", json::object()},
    };
    std::vector<std::string> earlierAnswers;
    for (const auto& [name, args] : earlierCalls) {
        // The init capture gives the lambda its own copy of the name's pointer, because the loop's
        // binding is gone when an answer comes. earlierAnswers is held by reference and outlives
        // the work, which ends before the test does.
        ASSERT_TRUE(qv::dispatchCommand(state_, name, args, [&earlierAnswers, name = name](qv::CommandResult r) {
            earlierAnswers.push_back(std::string(name) + " " + r.value.dump());
        }));
    }

    // Nothing has run the window's queue since the three calls were made, so an answer already
    // posted there has to be held back as well as those of work yet to run.
    qv::pageLoadStarted(state_);

    EXPECT_EQ(outcomes(json::array({choose(small)})),
              (std::vector<json>{{{"hash", kAbc}, {"path", small.string()}, {"size", 3}}}))
        << "the earlier page's reading still holds the workers";
    // Once the workers have ended, no more answers can be posted, so the emptying of the queue
    // that follows is the last word.
    qv::endCommandWork(state_);
    // The condition is never true and the time is zero, so this handles what is waiting in the
    // queue and then returns.
    window_.runUntil([] { return false; }, std::chrono::milliseconds(0));  // all that was handed back
    // Compared as a list and not just by size, so that a failure prints which call was answered
    // and with what.
    EXPECT_EQ(earlierAnswers, std::vector<std::string>());
}

TEST_F(DocumentCommandsTest, CancellingOneItemEndsItAndTheRestGoesOn) {
    const fs::path big = root_ / "grande.bin";
    {
        const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t{16} << 30), 0);
        ::close(fd);
    }
    const auto small = file("piccolo.txt", "abc");
    // The large file stands first: outcomes are handed out in list order, so the small file's hash
    // waits behind it even when it is ready.
    const auto started = call("fingerprint_start", {{"documents", json::array({choose(big), choose(small)})}});
    ASSERT_TRUE(started && started->ok);
    const json batch = started->value["batch"];
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto before = std::chrono::steady_clock::now();
    // With an index the cancelling concerns that one place of the list, counted from zero; without
    // one, as in the test of the whole batch, it ends everything.
    ASSERT_TRUE(call("fingerprint_cancel", {{"batch", batch}, {"index", 0}}));
    std::vector<json> all;
    // Counts outcomes and does not wait for done, since they may come in one answer or in two.
    while (all.size() < 2) {
        const auto next = call("fingerprint_results", {{"batch", batch}});
        ASSERT_TRUE(next && next->ok);
        for (const auto& outcome : next->value["results"]) all.push_back(outcome);
    }
    // Reading the large file to its end would hold up the first outcome, and with it the second,
    // so the time shows that the reading was cut short.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    // The cancelled document keeps its place with an outcome of its own, so the page can still
    // match outcomes to documents by position.
    EXPECT_EQ(all[0], (json{{"cancelled", true}}));
    EXPECT_EQ(all[1], (json{{"hash", kAbc}, {"path", small.string()}, {"size", 3}}));
}

TEST_F(DocumentCommandsTest, DownloadIsWrittenWholeOnAWorkerUnderAFreeNameInAFolderMadeWhenMissing) {
    std::string everyByte;
    // An int counts here because a char cannot reach 256, and the loop would not end.
    for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);

    bool answeredInline = false;
    // Sent directly so that the flag can be looked at before the queue has run; call() would
    // already have waited for the answer.
    qv::dispatchCommand(state_, "save_download", {{"fileName", "lettera.txt"}, {"content", base64("x")}},
                        [&answeredInline](qv::CommandResult) { answeredInline = true; });
    EXPECT_FALSE(answeredInline) << "the file was written on the window's thread";
    // The lambda refers to a local flag, so the answer is waited for here; this also lets the file
    // be finished before the folder is removed below.
    window_.runUntil([&answeredInline] { return answeredInline; });

    // Sizes whose encoding ends in "==", "=" and no padding, and an empty file.
    for (const std::string& bytes : {everyByte, everyByte + "a", everyByte + "ab", std::string()}) {
        // Frees the name again and makes the host create the folder anew for each size.
        fs::remove_all(downloads_);
        EXPECT_EQ(saveDownload("atto.pdf.ots", bytes), (json{{"fileName", "atto.pdf.ots"}}));
        EXPECT_EQ(contentOf(downloads_ / "atto.pdf.ots"), bytes) << bytes.size() << " bytes";
    }

    // The name itself and the next free names taken by a link out of the folder, a file and a
    // link to nowhere: none is written through or replaced.
    fs::remove_all(downloads_);
    fs::create_directories(downloads_);
    std::ofstream(root_ / "altrove.ots") << "originale";
    fs::create_symlink(root_ / "altrove.ots", downloads_ / "atto.pdf.ots");
    std::ofstream(downloads_ / "atto.pdf (1).ots") << "prova precedente";
    fs::create_symlink(root_ / "nessuno.ots", downloads_ / "atto.pdf (2).ots");
    // The plain name, (1) and (2) are taken, so this gets (3), and the same request once more gets
    // (4).
    EXPECT_EQ(saveDownload("atto.pdf.ots", "nuova"), (json{{"fileName", "atto.pdf (3).ots"}}));
    EXPECT_EQ(saveDownload("atto.pdf.ots", "ancora"), (json{{"fileName", "atto.pdf (4).ots"}}));
    EXPECT_EQ(contentOf(root_ / "altrove.ots"), "originale");
    // symlink_status is given so that exists() sees whatever stands at the target's place, even
    // another link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "nessuno.ots"))) << "a dangling link was written through";
    EXPECT_EQ(contentOf(downloads_ / "atto.pdf (1).ots"), "prova precedente");
    EXPECT_EQ(contentOf(downloads_ / "atto.pdf (3).ots"), "nuova");
    EXPECT_EQ(contentOf(downloads_ / "atto.pdf (4).ots"), "ancora");

    // A certificate is numbered before its own extension.
    EXPECT_EQ(saveDownload("atto.pdf_Certificato.pdf", "%PDF-1"), (json{{"fileName", "atto.pdf_Certificato.pdf"}}));
    EXPECT_EQ(saveDownload("atto.pdf_Certificato.pdf", "%PDF-2"), (json{{"fileName", "atto.pdf_Certificato (1).pdf"}}));
    EXPECT_EQ(contentOf(downloads_ / "atto.pdf_Certificato (1).pdf"), "%PDF-2");
}

TEST_F(DocumentCommandsTest, HostileDownloadNamesLandInsideTheFolderUnderAVisibleName) {
    // Longer than the 255 bytes a file name may have on common Linux file systems, so the host has
    // to shorten it. The ending is kept: 251 letters and ".ots" make 255, and the inner ".pdf"
    // falls away with the cut.
    const std::string longStem(300, 'a');
    // 400 bytes in 200 characters. Before ".pdf" there is room for 251 bytes, but that would split
    // a character, so 125 whole ones are kept: 250 + 4 = 254.
    std::string longAccented;
    for (int i = 0; i < 200; ++i) longAccented += "\u00e8";  // two bytes each
    struct Case {
        std::string asked;
        std::string written;
    };
    // Separators and control characters become an underscore each, one for a character and not for
    // a byte. Dots are replaced only at the start: "../x" gives "___x", while in "..\\..\\x.ots"
    // the second pair of dots stays. The explicit length of 10 keeps the zero byte in the name.
    // Ordinary spaces, apostrophes and accents are left alone.
    const Case cases[] = {
        {"../x", "___x"},
        {"a/b", "a_b"},
        {"/etc/passwd", "_etc_passwd"},
        {"..\\..\\x.ots", "___.._x.ots"},
        {"..", "__"},
        {".", "_"},
        {".bashrc.ots", "_bashrc.ots"},
        {"\n", "_"},
        {std::string("a\0b\x7f\tc.ots", 10), "a_b__c.ots"},
        {"", "senza nome"},
        {"fattura\u202Efdp.exe", "fattura_fdp.exe"},  // would show as "fatturaexe.pdf"
        {"nota\xC2\x85spese.pdf", "nota_spese.pdf"},  // U+0085, a C1 control
        {"contratto firmato.pdf.ots", "contratto firmato.pdf.ots"},
        {"perizia dell'ing. Rossi €.docx.ots", "perizia dell'ing. Rossi €.docx.ots"},
        {longStem + ".pdf.ots", std::string(251, 'a') + ".ots"},
        {longAccented + ".pdf", longAccented.substr(0, 250) + ".pdf"},  // never half a character
    };
    for (const auto& c : cases) {
        fs::remove_all(downloads_);
        EXPECT_EQ(saveDownload(c.asked, "prova"), (json{{"fileName", c.written}})) << c.asked;
        EXPECT_EQ(contentOf(downloads_ / c.written), "prova") << c.asked;
        // Counts what is in the folder, so a second file, such as a leftover from the writing,
        // would be noticed.
        EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(downloads_), {}).size(), 1u) << c.asked;
        // The home folder is the one thing expected outside the downloads folder, so a name that
        // climbed out of it would add an entry here.
        EXPECT_EQ(outsideDownloads(), (std::vector<fs::path>{root_ / "home"})) << c.asked;
    }
    // A name at the system's limit stays within it once numbered.
    saveDownload(longStem + ".pdf.ots", "prima");
    // The number takes its room from the stem: 247 letters, " (1)" and ".ots" make 247 + 4 + 4 =
    // 255.
    const auto numbered = saveDownload(longStem + ".pdf.ots", "seconda");
    EXPECT_EQ(numbered, (json{{"fileName", std::string(247, 'a') + " (1).ots"}}));
}

TEST_F(DocumentCommandsTest, DownloadAtMostTheLimitIsWrittenAndALargerOneRefused) {
    struct Case {
        std::size_t size;
        bool written;
    };
    // The limit itself is still allowed; a single byte more is refused.
    for (const Case c : {Case{qv::kDownloadMaxBytes, true}, Case{qv::kDownloadMaxBytes + 1, false}}) {
        fs::remove_all(downloads_);
        const auto answer = saveDownload("grande.pdf", std::string(c.size, 'g'));
        if (c.written) {
            EXPECT_EQ(answer, (json{{"fileName", "grande.pdf"}}));
            EXPECT_EQ(fs::file_size(downloads_ / "grande.pdf"), c.size);
        } else {
            EXPECT_EQ(answer, (json{{"failed", qv::failure("too-large",
                                                           "Impossibile salvare il file nella cartella dei download: "
                                                           "File too large (os error 27)")
                                                   .value}}));
            // The refusal must leave no file behind, not even a part of one.
            EXPECT_FALSE(fs::exists(downloads_ / "grande.pdf"));
        }
    }
    // Text far beyond the limit is refused before it is decoded, at once.
    std::vector<qv::CommandResult> answers;
    // The text is well formed, its length a multiple of four and without padding, so it can be
    // refused for its size alone. It decodes to more than the limit whatever the remainder: a
    // limit of 10 would give 10 / 3 * 4 + 8 = 20 characters, which are 15 bytes.
    qv::dispatchCommand(state_, "save_download",
                        {{"fileName", "enorme.pdf"}, {"content", std::string(qv::kDownloadMaxBytes / 3 * 4 + 8, 'A')}},
                        [&answers](qv::CommandResult r) { answers.push_back(std::move(r)); });
    // The queue has not been run, so the one answer must have come before dispatchCommand
    // returned.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].ok);
    EXPECT_EQ(answers[0].value,
              qv::failure("too-large",
                          "Impossibile salvare il file nella cartella dei download: File too large (os "
                          "error 27)")
                  .value);
}

TEST_F(DocumentCommandsTest, DownloadsFolderThatCannotBeWrittenAnswersTheFailure) {
    // Whatever the umask: the child may look into the folders, not write in them.
    constexpr auto lookAndRead = fs::perms::others_exec | fs::perms::others_read;
    const fs::path readOnly = root_ / "sola-lettura";
    // The folder for the first case is made here; "Download", in the second, stays missing so that
    // the failure comes from making it.
    fs::create_directories(readOnly / "Scaricati");
    // Each level needs the right to enter, the outermost too since mkdtemp keeps it to its owner;
    // otherwise the refusal would come from a level above the one under test.
    fs::permissions(root_, lookAndRead, fs::perm_options::add);
    fs::permissions(readOnly, lookAndRead, fs::perm_options::add);
    fs::permissions(readOnly / "Scaricati", lookAndRead, fs::perm_options::add);
    struct Case {
        const char* what;
        fs::path folder;
        std::string answer;
    };
    // The first two give the same error from different steps, the writing of the file and the
    // making of the folder. An unknown folder answers as one that does not exist, and is not taken
    // for the current folder.
    const Case cases[] = {
        {"a folder that cannot be written", readOnly / "Scaricati",
         "failed Impossibile salvare il file nella cartella dei download: Permission denied (os error 13)"},
        {"a missing folder that cannot be made", readOnly / "Download",
         "failed Impossibile salvare il file nella cartella dei download: Permission denied (os error 13)"},
        {"no folder known", "",
         "failed Impossibile salvare il file nella cartella dei download: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        const std::string answer = answerWithoutRoot([&] {
            // Takes the folder and the raw bytes directly, so neither base64 nor the state's own
            // downloads folder plays a part.
            const auto result = qv::saveDownloadInto(c.folder.string(), "atto.pdf.ots", "prova");
            return (result.ok ? "ok " : "failed ") +
                   (result.ok ? result.value.dump() : result.value["message"].get<std::string>());
        });
        EXPECT_EQ(answer, c.answer) << c.what;
    }
    EXPECT_FALSE(fs::exists(readOnly / "Scaricati" / "atto.pdf.ots"));
    // The failed attempt must not leave an empty folder either.
    EXPECT_FALSE(fs::exists(readOnly / "Download"));
}

TEST_F(DocumentCommandsTest, MalformedArgumentsAreRefusedOnceAtOnce) {
    struct Case {
        const char* command;
        json args;
        const char* key;
    };
    const Case cases[] = {
        {"fingerprint_start", json{{"documents", "x"}}, "documents"},
        {"fingerprint_start", json{{"files", json::array({"d1"})}}, "documents"},
        {"fingerprint_start", json{{"documents", json::array({{{"name", "a"}, {"relativePath", ""}}})}}, "documents"},
        {"fingerprint_start", json{{"documents", json::array({1})}}, "documents"},
        {"fingerprint_results", json::object(), "batch"},
        {"fingerprint_cancel", json{{"batch", "1"}}, "batch"},
        {"save_download", json{{"content", "AAAA"}}, "fileName"},
        {"save_download", json{{"fileName", 7}, {"content", "AAAA"}}, "fileName"},
        {"save_download", json{{"fileName", "a.ots"}}, "content"},
        {"save_download", json{{"fileName", "a.ots"}, {"content", "QUJ"}}, "content"},
        {"save_download", json{{"fileName", "a.ots"}, {"content", "QQ=A"}}, "content"},
        {"save_download", json{{"fileName", "a.ots"}, {"content", "Q==="}}, "content"},
        {"save_download", json{{"fileName", "a.ots"}, {"content", "QR=="}}, "content"},
        {"save_download", json{{"fileName", "a.ots"}, {"content", "QU JD"}}, "content"},
    };
    for (const auto& c : cases) {
        std::vector<qv::CommandResult> answers;
        EXPECT_TRUE(
            qv::dispatchCommand(state_, c.command, c.args, [&answers](qv::CommandResult r) { answers.push_back(r); }));
        ASSERT_EQ(answers.size(), 1u) << c.command << " " << c.args;
        EXPECT_FALSE(answers[0].ok);
        EXPECT_EQ(answers[0].value, qv::invalidArguments(c.command, c.key).value);
    }
}

}  // namespace

namespace {

// The report the window prints: saved into Downloads like any download once the printing gave a
// document, never when it gave nothing; a page without a window does not take the name.
TEST_F(DocumentCommandsTest, ReportPrintedByTheWindowIsSavedIntoDownloadsOnlyWhenThereIsADocument) {
    // No printPage is set yet, so dispatchCommand gives false: the name is not taken, which is
    // different from taking it and answering a failure.
    EXPECT_FALSE(qv::dispatchCommand(state_, "save_report_pdf", {{"fileName", "x.pdf"}}, [](qv::CommandResult) {}));
    std::string printed;
    // Hands over whatever printed holds at the moment of the call, at once and on the same thread;
    // the loop changes printed to choose the next document.
    state_.printPage = [&printed](std::function<void(std::string)> done) { done(printed); };
    // The first two ask for the same name, so the second is numbered before its extension; the
    // third shows that names are cleaned as for any download; the last prints nothing and must
    // answer a failure.
    const struct {
        const char* asked;
        std::string pdf;
        json expected;
    } cases[] = {
        {"atto.pdf - rapporto di verifica.pdf",
         "%PDF-1.4 rapporto",
         {{"fileName", "atto.pdf - rapporto di verifica.pdf"}}},
        {"atto.pdf - rapporto di verifica.pdf",
         "%PDF-1.4 di nuovo",
         {{"fileName", "atto.pdf - rapporto di verifica (1).pdf"}}},
        {"../fuori.pdf", "%PDF-1.4", {{"fileName", "___fuori.pdf"}}},
        {"vuoto.pdf", "", qv::failure("print-failed", "Impossibile creare il PDF del rapporto di verifica.").value},
    };
    for (const auto& c : cases) {
        printed = c.pdf;
        const auto answer = call("save_report_pdf", {{"fileName", c.asked}});
        ASSERT_TRUE(answer) << c.asked;
        const json& outcome = answer->value;
        EXPECT_EQ(outcome, c.expected) << c.asked;
        // Only a saved report has a file name in its answer; for the failure, expected["fileName"]
        // would not exist.
        if (answer->ok) {
            EXPECT_EQ(contentOf(downloads_ / c.expected["fileName"].get<std::string>()), c.pdf);
        }
    }
    EXPECT_FALSE(fs::exists(downloads_ / "vuoto.pdf"));
    // Also covers the name that began with "../": it left nothing beside the downloads folder.
    EXPECT_EQ(outsideDownloads(), (std::vector<fs::path>{root_ / "home"}));
    // With printing available the name is taken, and a file name that is not text is then refused
    // like any other bad argument.
    const auto refused = call("save_report_pdf", {{"fileName", 3}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->value, qv::invalidArguments("save_report_pdf", "fileName").value);
}

}  // namespace
