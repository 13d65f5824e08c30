#pragma once
// Writing files into a folder so that a kill at any moment leaves, under the file's name, nothing or
// the whole file, never part of one: the bytes go into a temp file of ours beside it, created by
// descriptor relative to the folder's, flushed to the disk, then renamed into place, and the folder
// flushed so the rename lasts too. Our temp files carry their name pattern and are locked while
// their writer lives: one whose writer was killed is removed by the next write into that folder.
// Folders are descriptors (O_PATH is enough), names single components: nothing goes through a link.
#include <sys/types.h>

#include <string>
#include <string_view>

namespace qv {

// The longest name Linux file systems take (NAME_MAX), in bytes.
constexpr std::size_t kNameMaxBytes = 255;

// The text cut to at most `limit` bytes, never inside a UTF-8 character.
std::string cutToBytes(std::string_view text, std::size_t limit);

// A descriptor closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor();
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release();

private:
    int fd_;
};

// 0 once every byte is written to the descriptor, else the errno value of the failure.
int writeAll(int fd, std::string_view bytes);

// A temp file of ours written whole, not yet in place; it holds its lock until it is closed.
struct TempFile {
    Descriptor file;
    std::string name;
};

// Writes the bytes into a new temp file in the folder, named after `forName` and flushed: 0, or the
// errno value of the failure (nothing is then left behind).
int writeTemp(int folder, std::string_view forName, std::string_view bytes, TempFile& temp);

// Gives the temp file the name, never over another file (not even a link to nowhere): 0, EEXIST
// when the name is taken, or another errno value. On a file system without RENAME_NOREPLACE a
// hard link and the temp's removal do the same.
int placeTemp(int folder, TempFile& temp, const std::string& name);

// Gives the temp file the name in place of the file there now, in one step: 0 or errno.
int placeTempOver(int folder, TempFile& temp, const std::string& name);

// Removes a temp file that was not placed.
void discardTemp(int folder, TempFile& temp);

// Renames `from` to `to` in the folder, never over another file: 0, EEXIST or another errno value.
int renameWithoutReplacing(int folder, const std::string& from, const std::string& to);

// Flushes the folder's entries (renames, new names) to the disk. Best effort: the file is in place
// by then, and a folder that cannot be opened for reading or a file system without the flush must
// not make a written file count as unwritten.
void syncFolder(int folder);

// Removes the temp files of ours in the folder whose writer is gone.
void removeStaleTemps(int folder);

// True for a name of our temp files' pattern.
bool isTempName(std::string_view name);

}  // namespace qv
