// File fingerprints: digests against known values, and the exact failure texts the page receives.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/fingerprint.h"
#include "without_root.h"

namespace {

namespace fs = std::filesystem;

// Runs qv::fingerprintOfFile and qv::fingerprintRegularFile against real files, folders, pipes,
// sockets and devices. The first takes a path and gives a command result whose value is the hex
// digest or a failure object; the second also takes an expected stamp, a cancel check and a
// link-following flag, and gives a status with a text. Tests that need files build them in their
// own TempDir. Where closing matters, openDescriptorCount is read just before and just after the
// call, so anything a test holds open itself must be opened before the first count and closed
// after the second.
class TempDir {
public:
    TempDir() {
        // mkdtemp rewrites the six X characters in place, so it needs a writable, NUL-terminated
        // buffer rather than a literal.
        std::string pattern = (fs::temp_directory_path() / "qv-fingerprint-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        // The error_code overloads keep a failed cleanup from throwing, which would end the
        // process if it left a destructor.
        std::error_code ignored;
        // A test may have narrowed the rights on the folder, and removing its entries needs the
        // owner's write and search rights back.
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path_, ignored);
    }
    // The name may contain folders, as in "scelta/atti/doc.txt", but they must exist already. The
    // stream is a temporary, so the content is flushed and closed before the path is returned.
    fs::path file(const std::string& name, const std::string& content) const {
        const fs::path path = path_ / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Byte i holds i mod 256, so 131072 bytes are 512 full runs of 0 to 255. Zero bytes and values
// above 127 are included, which a reader that treats content as text would get wrong.
std::string patternBytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 256);
    return bytes;
}

// The iterator holds a descriptor of its own while it walks the folder, and counts that one too.
// It adds one to each reading, so comparing two counts still shows only what the code between them
// left open.
int openDescriptorCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

struct DigestCase {
    // Becomes the suffix of the test's name, where GoogleTest accepts only letters, digits and
    // underscores, without duplicates within a suite.
    const char* label;
    std::string content;
    const char* expected;
};

class FingerprintDigest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(FingerprintDigest, MatchesTheKnownDigest) {
    TempDir dir;
    const auto path = dir.file("doc.bin", GetParam().content);
    const qv::FileFingerprint result = qv::fingerprintRegularFile(path.string());
    ASSERT_EQ(result.status, qv::FingerprintStatus::Done) << result.text;
    EXPECT_EQ(result.text, GetParam().expected);
}

// Expected values come from FIPS 180-4's examples and from Python's hashlib, not from OpenSSL.
INSTANTIATE_TEST_SUITE_P(
    Contents, FingerprintDigest,
    ::testing::Values(DigestCase{"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
                      DigestCase{"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
                      DigestCase{"two_whole_chunks", std::string(131072, 'a'),
                                 "b44ffb72fcc259676bd80495fef1b44b808ca8f1ffe1b1706a4d7911b0e31f11"},
                      DigestCase{"two_whole_chunks_all_byte_values", patternBytes(131072),
                                 "59f410ae5e17962412e2aed4f815918f634932f2abf084f00bb638c4db017850"},
                      DigestCase{"million_a_partial_last_chunk", std::string(1000000, 'a'),
                                 "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}),
    [](const auto& info) { return std::string(info.param.label); });

// 4 GiB of zeros (a hole) followed by "qv!": a length that does not fit in 32 bits.
TEST(FingerprintLargeFile, SparseFileBeyondFourGiBIsHashedInFull) {
    TempDir dir;
    const fs::path path = dir.path() / "large.bin";
    const off_t fourGiB = off_t{1} << 32;
    {
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, fourGiB), 0);
        ASSERT_EQ(::pwrite(fd, "qv!", 3, fourGiB), 3);
        ::close(fd);
    }
    const qv::FileFingerprint result = qv::fingerprintRegularFile(path.string());
    ASSERT_EQ(result.status, qv::FingerprintStatus::Done) << result.text;
    EXPECT_EQ(result.text, "12608e5761d2406c56c36e0ebacbaaec25661dd3ede5184ec392d29de85ee132");
}

TEST(FingerprintPaths, RelativePathIsTakenFromTheCurrentFolder) {
    TempDir dir;
    dir.file("rel.txt", "abc");
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    const qv::FileFingerprint result = qv::fingerprintRegularFile("rel.txt");
    fs::current_path(previous);
    ASSERT_EQ(result.status, qv::FingerprintStatus::Done) << result.text;
    EXPECT_EQ(result.text, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(FingerprintPaths, PathLongerThanTheClassicLimitIsAccepted) {
    TempDir dir;
    fs::path deep = dir.path();
    for (int i = 0; i < 6; ++i) deep /= std::string(60, static_cast<char>('a' + i));
    fs::create_directories(deep);
    const fs::path file = deep / "doc.txt";
    std::ofstream(file) << "abc";
    ASSERT_GT(file.string().size(), 260u);
    const qv::FileFingerprint result = qv::fingerprintRegularFile(file.string());
    ASSERT_EQ(result.status, qv::FingerprintStatus::Done) << result.text;
    EXPECT_EQ(result.text, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

struct OpenFailureCase {
    const char* label;
    std::string relativePath;
    const char* expected;
};

class FingerprintOpenFailure : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(FingerprintOpenFailure, AnswersTheOpeningFailure) {
    TempDir dir;
    dir.file("plain.txt", "abc");
    fs::create_directory(dir.path() / "folder");
    const std::string path = GetParam().relativePath.empty() ? "" : (dir.path() / GetParam().relativePath).string();
    const int before = openDescriptorCount();
    const qv::FileFingerprint result = qv::fingerprintRegularFile(path);
    EXPECT_EQ(result.status, qv::FingerprintStatus::Failed);
    EXPECT_EQ(result.text, GetParam().expected);
    EXPECT_EQ(openDescriptorCount(), before) << "a descriptor was left open";
}

// The number in each text is the Linux errno behind the message. The embedded NUL case passes its
// length explicitly, 9 + 1 + 4 = 14, because a string built from the bare literal would end at the
// NUL.
INSTANTIATE_TEST_SUITE_P(
    Paths, FingerprintOpenFailure,
    ::testing::Values(
        OpenFailureCase{"folder", "folder", "Impossibile aprire il file: Is a directory (os error 21)"},
        OpenFailureCase{"missing", "absent.txt", "Impossibile aprire il file: No such file or directory (os error 2)"},
        OpenFailureCase{"empty_path", "", "Impossibile aprire il file: No such file or directory (os error 2)"},
        OpenFailureCase{"through_a_file", "plain.txt/inner",
                        "Impossibile aprire il file: Not a directory (os error 20)"},
        OpenFailureCase{"name_too_long", std::string(300, 'n'),
                        "Impossibile aprire il file: File name too long (os error 36)"},
        // A NUL would cut the path to "plain.txt", a real file: it must not be hashed instead.
        OpenFailureCase{"embedded_nul", std::string("plain.txt\0.pdf", 14),
                        "Impossibile aprire il file: Invalid argument (os error 22)"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(FingerprintOpenFailureAccess, UnreadableFileAnswersPermissionDenied) {
    TempDir dir;
    const auto path = dir.file("secret.txt", "abc");
    fs::permissions(path, fs::perms::none);
    fs::permissions(dir.path(), fs::perms::all, fs::perm_options::add);
    const std::string answer = answerWithoutRoot([&] { return qv::fingerprintRegularFile(path.string()).text; });
    EXPECT_EQ(answer, "Impossibile aprire il file: Permission denied (os error 13)");
}

// /proc/self/mem opens like a file but reading address 0 (never mapped) fails with EIO,
// the same kind of failure as a device error on a disk.
TEST(FingerprintReadFailure, DeviceErrorAnswersTheReadingFailureAndCloses) {
    const int before = openDescriptorCount();
    const qv::FileFingerprint result = qv::fingerprintRegularFile("/proc/self/mem");
    EXPECT_EQ(result.status, qv::FingerprintStatus::Failed);
    EXPECT_EQ(result.text, "Errore di lettura: Input/output error (os error 5)");
    EXPECT_EQ(openDescriptorCount(), before) << "the file was not closed after the failed read";
}

constexpr const char* kNotRegular = "Impossibile aprire il file: non è un file regolare (dispositivo, pipe o socket)";

// What is not a regular file is refused before it is read: a pipe would give the digest of nothing
// or block, a device such as /dev/zero would be read for ever.
TEST(FingerprintNotRegular, DevicesPipesAndSocketsAreRefusedAtOnce) {
    TempDir dir;
    const fs::path fifo = dir.path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path busyFifo = dir.path() / "busy-pipe";
    ASSERT_EQ(::mkfifo(busyFifo.c_str(), 0600), 0);
    // A writer that holds the pipe open without writing.
    const int reader = ::open(busyFifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int writer = ::open(busyFifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const fs::path socketPath = dir.path() / "socket";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    fs::create_symlink("/dev/zero", dir.path() / "link-to-zero");

    const int before = openDescriptorCount();
    for (const fs::path& path :
         {fifo, busyFifo, socketPath, fs::path("/dev/zero"), fs::path("/dev/null"), dir.path() / "link-to-zero"}) {
        const qv::FileFingerprint result = qv::fingerprintRegularFile(path.string());
        EXPECT_EQ(result.status, qv::FingerprintStatus::Failed) << path;
        EXPECT_EQ(result.text, kNotRegular) << path;
    }
    EXPECT_EQ(openDescriptorCount(), before) << "a descriptor was left open";
    ::close(listener);
    ::close(writer);
    ::close(reader);
}

// Milliseconds are truncated, not rounded: 1700000000 s and 250999999 ns give 1700000000250. The
// code under test must derive the same number, or an untouched file would count as changed.
qv::FileStamp stampOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return {info.st_size, info.st_mtim.tv_sec * 1000 + info.st_mtim.tv_nsec / 1000000};
}

// The page's File describes the file as it was when chosen; a different file is not hashed.
TEST(FingerprintStamp, OnlyTheDescribedFileIsHashed) {
    TempDir dir;
    const auto path = dir.file("doc.txt", "abc");
    const qv::FileStamp stamp = stampOf(path);
    const qv::FileFingerprint same = qv::fingerprintRegularFile(path.string(), stamp);
    EXPECT_EQ(same.status, qv::FingerprintStatus::Done);
    EXPECT_EQ(same.text, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Each half of the stamp is wrong on its own: here 4 bytes are expected instead of 3, with the
    // right date, and below the size is right but the date is a second early.
    EXPECT_EQ(qv::fingerprintRegularFile(path.string(), qv::FileStamp{stamp.size + 1, stamp.modifiedMs}).status,
              qv::FingerprintStatus::Changed);
    EXPECT_EQ(qv::fingerprintRegularFile(path.string(), qv::FileStamp{stamp.size, stamp.modifiedMs - 1000}).status,
              qv::FingerprintStatus::Changed);
}

TEST(FingerprintCancel, RaisedFlagStopsTheReading) {
    TempDir dir;
    const auto path = dir.file("doc.txt", std::string(200000, 'x'));
    // Raised before the call, so the outcome does not depend on timing between threads.
    const std::atomic<bool> cancelled{true};
    EXPECT_EQ(qv::fingerprintRegularFile(path.string(), std::nullopt, [&cancelled] { return cancelled.load(); }).status,
              qv::FingerprintStatus::Cancelled);
}

TEST(FingerprintDescriptors, SuccessClosesTheFile) {
    TempDir dir;
    const auto path = dir.file("doc.txt", "abc");
    const int before = openDescriptorCount();
    ASSERT_EQ(qv::fingerprintRegularFile(path.string()).status, qv::FingerprintStatus::Done);
    EXPECT_EQ(openDescriptorCount(), before);
}

// A file reached through a chosen folder is read only where the checked path led: a folder above it
// swapped for a link after the check leads nowhere, and the folder opened on the way is closed.
TEST(FingerprintThroughFolder, NeverReadsThroughAFolderSwappedForALink) {
    TempDir dir;
    fs::create_directories(dir.path() / "scelta" / "atti");
    fs::create_directories(dir.path() / "altrove");
    const auto inside = dir.file("scelta/atti/doc.txt", "dentro");
    dir.file("altrove/doc.txt", "fuori");
    const std::string checked = inside.string();
    // The last argument, false, turns off link following. This first run shows that the path can
    // be read that way while real folders lie on it.
    const auto insideFingerprint = qv::fingerprintRegularFile(checked, std::nullopt, nullptr, false);
    ASSERT_EQ(insideFingerprint.status, qv::FingerprintStatus::Done);

    // The same path text now passes through a link to "altrove", where a doc.txt also exists, so
    // following the link would succeed and give the wrong file's digest.
    fs::rename(dir.path() / "scelta" / "atti", dir.path() / "scelta" / "atti-prima");
    fs::create_directory_symlink(dir.path() / "altrove", dir.path() / "scelta" / "atti");
    const int before = openDescriptorCount();
    const auto swapped = qv::fingerprintRegularFile(checked, std::nullopt, nullptr, false);
    // ENOTDIR: the link met where a folder was expected is opened as itself, not followed.
    EXPECT_EQ(swapped.status, qv::FingerprintStatus::Failed);
    // Only the errno part is looked for, so the wording before it can change without breaking this
    // check.
    EXPECT_NE(swapped.text.find("(os error 20)"), std::string::npos) << swapped.text;
    EXPECT_EQ(openDescriptorCount(), before);

    // A path the user named is theirs: its links are followed as before.
    EXPECT_EQ(qv::fingerprintRegularFile(checked).status, qv::FingerprintStatus::Done);
}

// A folder opened once, without links, reads each of its files by name: a link in a file's
// place is refused, a file changed since its listing is not hashed, and a folder swapped for a
// link after it was opened is not followed: its files are read from the folder opened.
TEST(FingerprintInFolder, ReadsByNameInTheFolderOpened) {
    TempDir dir;
    fs::create_directories(dir.path() / "scelta");
    fs::create_directories(dir.path() / "altrove");
    const auto document = dir.file("scelta/doc.txt", "abc");
    const auto changed = dir.file("scelta/cambiato.txt", "abc");
    dir.file("altrove/doc.txt", "fuori");
    fs::create_symlink(dir.path() / "altrove" / "doc.txt", dir.path() / "scelta" / "collegamento.txt");
    const int folder = ::open((dir.path() / "scelta").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const qv::FileStamp stamp = stampOf(document);
    const qv::FileStamp changedStamp{stampOf(changed).size + 1, stampOf(changed).modifiedMs};

    fs::rename(dir.path() / "scelta", dir.path() / "spostata");
    fs::create_directory_symlink(dir.path() / "altrove", dir.path() / "scelta");
    const qv::FileFingerprint read = qv::fingerprintInFolder(folder, "doc.txt", stamp);
    EXPECT_EQ(read.status, qv::FingerprintStatus::Done);
    EXPECT_EQ(read.text, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const qv::FileFingerprint link = qv::fingerprintInFolder(folder, "collegamento.txt", std::nullopt);
    EXPECT_EQ(link.status, qv::FingerprintStatus::Failed);
    EXPECT_NE(link.text.find("(os error 40)"), std::string::npos) << link.text;
    EXPECT_EQ(qv::fingerprintInFolder(folder, "cambiato.txt", changedStamp).status, qv::FingerprintStatus::Changed);
    ::close(folder);
}

}  // namespace
