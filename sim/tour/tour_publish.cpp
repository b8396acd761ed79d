// Putting a finished tour in place, all or nothing.
#include "korva_sim/tour/tour_publish.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace korva_sim {

namespace {

// One move done, and how it is undone.
struct Move {
    enum class Kind {
        placed,     // the result went to a free name: it goes back to the stage
        exchanged,  // the result and what was at its name swapped: swapped back
        set_aside,  // what was at the name went to the stage as `aside`, then the result in
        taken_out,  // an old picture went to the stage
    };
    Kind kind;
    std::string name;
    std::string aside;
};

// A folder with no support for exchanging names (some network file systems) says so with
// EINVAL; the moves are then made as two renames, what is in the way first set aside.
bool unsupported(int err) {
    return err == EINVAL || err == ENOSYS || err == ENOTSUP;
}

class Transaction {
  public:
    Transaction(int stage, int dir, const std::string& shown)
        : stage_(stage), dir_(dir), shown_(shown) {}
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    // Everything not committed is undone.
    ~Transaction() { undo(); }

    void commit() { done_.clear(); }

    // `name` from the stage into the folder, in place of whatever is there but a folder.
    void place(const std::string& name) {
        for (int attempt = 0; attempt < 8; attempt++) {
            struct stat st {};
            if (::fstatat(dir_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) {
                    fail(name, errno);
                }
                if (::renameat2(stage_, name.c_str(), dir_, name.c_str(), RENAME_NOREPLACE) == 0 ||
                    (unsupported(errno) &&
                     ::renameat(stage_, name.c_str(), dir_, name.c_str()) == 0)) {
                    done_.push_back({Move::Kind::placed, name, {}});
                    return;
                }
                if (errno == EEXIST) {
                    continue;  // something came there meanwhile: look again
                }
                fail(name, errno);
            }
            if (S_ISDIR(st.st_mode)) {
                fail(name, EISDIR);
            }
            if (S_ISREG(st.st_mode)) {
                // The replacement keeps the permissions of the file it replaces.
                ::fchmodat(stage_, name.c_str(), st.st_mode & 07777, 0);
            }
            if (::renameat2(stage_, name.c_str(), dir_, name.c_str(), RENAME_EXCHANGE) == 0) {
                done_.push_back({Move::Kind::exchanged, name, {}});
                // What came out must be what was looked at, not a folder made there meanwhile.
                struct stat out {};
                if (::fstatat(stage_, name.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISDIR(out.st_mode)) {
                    fail(name, EISDIR);
                }
                return;
            }
            if (errno == ENOENT) {
                continue;  // it went away meanwhile
            }
            if (!unsupported(errno)) {
                fail(name, errno);
            }
            const std::string aside = ".old." + name;
            if (::renameat(dir_, name.c_str(), stage_, aside.c_str()) != 0) {
                fail(name, errno);
            }
            done_.push_back({Move::Kind::set_aside, name, aside});
            if (::renameat(stage_, name.c_str(), dir_, name.c_str()) != 0) {
                fail(name, errno);
            }
            return;
        }
        fail(name, EEXIST);
    }

    // An old picture out of the folder into the stage, where nothing has its name.
    void take_out(const std::string& name) {
        if (::renameat2(dir_, name.c_str(), stage_, name.c_str(), RENAME_NOREPLACE) == 0 ||
            (unsupported(errno) && ::renameat(dir_, name.c_str(), stage_, name.c_str()) == 0)) {
            done_.push_back({Move::Kind::taken_out, name, {}});
        } else if (errno != ENOENT) {
            fail(name, errno, "cannot remove the old picture");
        }
    }

  private:
    [[noreturn]] void fail(const std::string& name, int err,
                           const char* what = "cannot move into place") {
        undo();
        throw std::runtime_error(shown_ + "/" + name + ": " + what + ": " + std::strerror(err));
    }

    // The moves done, undone last first; one that cannot be undone (the folder was changed
    // meanwhile) leaves the others to be undone all the same.
    void undo() {
        for (auto it = done_.rbegin(); it != done_.rend(); ++it) {
            const char* name = it->name.c_str();
            switch (it->kind) {
                case Move::Kind::placed:
                    ::renameat(dir_, name, stage_, name);
                    break;
                case Move::Kind::exchanged:
                    ::renameat2(stage_, name, dir_, name, RENAME_EXCHANGE);
                    break;
                case Move::Kind::set_aside:
                    ::renameat(dir_, name, stage_, name);
                    ::renameat(stage_, it->aside.c_str(), dir_, name);
                    break;
                case Move::Kind::taken_out:
                    ::renameat(stage_, name, dir_, name);
                    break;
            }
        }
        done_.clear();
    }

    int stage_;
    int dir_;
    const std::string& shown_;
    std::vector<Move> done_;
};

}  // namespace

void publish_tour(int stage, int dir, const std::string& shown,
                  const std::vector<std::string>& results,
                  const std::vector<std::string>& pictures) {
    // A folder in the way is found before anything moves, and said as for any output.
    for (const std::string& name : results) {
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            throw std::runtime_error(shown + "/" + name +
                                     ": cannot create: " + std::strerror(EISDIR));
        }
    }
    std::vector<std::string> stale;
    for (const std::string& picture : pictures) {
        struct stat st {};
        if (::fstatat(stage, picture.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ||
            ::fstatat(dir, picture.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;  // drawn this time, or not there
        }
        if (S_ISDIR(st.st_mode)) {
            throw std::runtime_error(shown + "/" + picture +
                                     ": cannot remove the old picture: " + std::strerror(EISDIR));
        }
        stale.push_back(picture);
    }
    Transaction moves(stage, dir, shown);
    for (const std::string& name : results) {
        moves.place(name);
    }
    for (const std::string& picture : stale) {
        moves.take_out(picture);
    }
    moves.commit();
}

}  // namespace korva_sim
